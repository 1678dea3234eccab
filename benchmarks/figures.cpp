// Prints the bus figures of one adapter module on the bench: port accesses
// per byte written and read at each delay count, what that means in bytes
// per second on a real port (about 1 us an access), the port accesses of a
// whole run of each program, and the bench's own speed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bus/iic.h"
#include "port/port_select.h"
#include "sim/bench.h"

extern char** environ;

namespace {

constexpr double access_seconds = 1e-6;  // one access to an ISA-speed port
constexpr int bytes = 200;

struct PerByte {
  double written;
  double read;
};

PerByte measure(const char* spec, int delay) {
  port_select(spec);
  set_port_delay(delay);
  init_iic(0);
  iic_start();
  uint64_t t0 = bench::ticks();
  for (int i = 0; i < bytes; ++i) iic_send_byte(0x32);
  uint64_t t1 = bench::ticks();
  iic_stop();
  iic_start();
  iic_send_byte(0xC3);  // the chip sends its status byte for as long as it is acknowledged
  uint64_t t2 = bench::ticks();
  for (int i = 0; i < bytes; ++i) iic_read_byte(1);
  uint64_t t3 = bench::ticks();
  iic_read_byte(0);
  iic_stop();
  return {double(t1 - t0) / bytes, double(t3 - t2) / bytes};
}

// Port accesses of a whole run of a program, from the bench's transcript.
long run_accesses(const char* program, const char* spec) {
  std::string trace = "/tmp/plltune-figures-" + std::to_string(getpid()) + ".txt";
  std::string port = std::string("IIC_PORT=") + spec;
  std::string trace_var = "IIC_TRACE=" + trace;
  char* argv[] = {const_cast<char*>(program), nullptr};
  char* envp[] = {port.data(), trace_var.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  long accesses = -1;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, envp) == 0) {
    int status;
    waitpid(pid, &status, 0);
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("end: ", 0) == 0) accesses = std::stol(line.substr(5));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  std::remove(trace.c_str());
  return accesses;
}

}  // namespace

int main() {
  const char* spec = ADAPTER_BENCH;
  std::printf("%s module (bench %s)\n\n", MODULE_NAME, spec);
  std::printf("delay  accesses/byte written  accesses/byte read  bytes/s written at 1 us  bytes/s read\n");
  for (int delay : {0, 5, 12}) {
    PerByte p = measure(spec, delay);
    std::printf("%5d  %21.1f  %18.1f  %23.0f  %12.0f\n", delay, p.written, p.read,
                1.0 / (p.written * access_seconds), 1.0 / (p.read * access_seconds));
  }

  std::printf("\nwhole runs, at the programs' own delay counts (tune5055 12, tune3302 5),\n"
              "the chip locking on the second status read (no poll)\n");
  for (const char* program : {TUNE5055, TUNE3302}) {
    long accesses = run_accesses(program, "sim:lock=1");
    std::string name = program;
    name = name.substr(name.rfind('/') + 1);
    std::printf("%-14s %8ld port accesses, %6.2f ms of bus time at 1 us\n", name.c_str(), accesses,
                accesses * access_seconds * 1e3);
  }

  port_select(spec);
  set_port_delay(0);
  init_iic(0);
  iic_start();
  uint64_t t0 = bench::ticks();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100000; ++i) iic_send_byte(0x55);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\nbench speed: %.1f million port accesses per second\n", double(bench::ticks() - t0) / seconds / 1e6);
  return 0;
}
