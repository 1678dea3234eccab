// SPDX-License-Identifier: MIT
// Prints the bus figures of one adapter module on the bench: port accesses
// per byte written and read at each delay count, what that means in bytes
// per second on a real port (about 1 us an access), the port accesses of a
// whole run of each program, and the bench's own speed. With the tests'
// fake device layer built, also the system calls the device backend (tty or
// ppdev) makes, and what they cost on a USB adapter.
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchmarks/spawn.h"

#include "bus/iic.h"
#include "port/port_select.h"
#include "sim/bench.h"
#include "util/context.h"

extern char** environ;

namespace {

constexpr double access_seconds = 1e-6;  // one access to an ISA-speed port
constexpr int bytes = 200;

struct PerByte {
  double written;
  double read;
};

PerByte measure(const char* spec, int delay) {
  port_select(context_process(), spec);
  set_port_delay(delay);
  init_iic(0);
  iic_start();
  uint64_t t0 = bench::ticks(context_process());
  for (int i = 0; i < bytes; ++i) iic_send_byte(0x32);
  uint64_t t1 = bench::ticks(context_process());
  iic_stop();
  iic_start();
  iic_send_byte(0xC3);  // the chip sends its status byte for as long as it is acknowledged
  uint64_t t2 = bench::ticks(context_process());
  for (int i = 0; i < bytes; ++i) iic_read_byte(1);
  uint64_t t3 = bench::ticks(context_process());
  iic_read_byte(0);
  iic_stop();
  return {double(t1 - t0) / bytes, double(t3 - t2) / bytes};
}

struct Scratch {
  std::string dir;
  Scratch() {
    char pattern[] = "/tmp/plltune-figures-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

// Port accesses of a whole run of a program, from the bench's transcript.
long run_accesses(const char* program, const char* spec) {
  Scratch scratch;
  std::string trace = scratch.dir + "/trace.txt";
  spawn({program}, {std::string("IIC_PORT=") + spec, "IIC_TRACE=" + trace});
  std::ifstream in(trace);
  long accesses = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("end: ", 0) == 0) accesses = std::stol(line.substr(5));
  }
  return accesses;
}

#ifdef FAKEDEV_LIBRARY
const char* device_kind() { return std::strcmp(MODULE_NAME, "busser") == 0 ? "tty" : "ppdev"; }

void serve_device(const std::string& path) {
  setenv("FAKEDEV_PATH", path.c_str(), 1);
  setenv("FAKEDEV_KIND", device_kind(), 1);
  setenv("FAKEDEV_BENCH", ADAPTER_BENCH, 1);
  std::ofstream(path).close();
}

PerByte measure_calls(const std::string& path, int delay) {
  serve_device(path);
  port_select(context_process(), path.c_str());
  set_port_delay(delay);
  init_iic(0);
  iic_start();
  uint64_t c0 = port_system_calls();
  for (int i = 0; i < bytes; ++i) iic_send_byte(0x32);
  uint64_t c1 = port_system_calls();
  iic_stop();
  iic_start();
  iic_send_byte(0xC3);
  uint64_t c2 = port_system_calls();
  for (int i = 0; i < bytes; ++i) iic_read_byte(1);
  uint64_t c3 = port_system_calls();
  iic_read_byte(0);
  iic_stop();
  deinit_iic();
  return {double(c1 - c0) / bytes, double(c3 - c2) / bytes};
}

struct RunCalls {
  long calls = 0;      // every call on the device
  long gets = 0;       // TIOCMGET: one USB control transfer on ftdi_sio and cp210x
  long sets = 0;       // TIOCMBIS, TIOCMBIC, TIOCMSET: one on every USB-serial driver
  long settles = 0;    // input reads right after an output change
};

RunCalls run_calls(const char* program, const std::string& dir) {
  std::string device = dir + "/dev0";
  std::string log = dir + "/calls.log";
  std::remove(log.c_str());
  std::ofstream(device).close();
  spawn({program}, {"IIC_PORT=" + device, "FAKEDEV_PATH=" + device, std::string("FAKEDEV_KIND=") + device_kind(),
                  "FAKEDEV_BENCH=sim:lock=1", "FAKEDEV_LOG=" + log, std::string("LD_PRELOAD=") + FAKEDEV_LIBRARY,
                  "ASAN_OPTIONS=verify_asan_link_order=0"});
  RunCalls r;
  std::ifstream in(log);
  bool changed = false;
  for (std::string line; std::getline(in, line);) {
    ++r.calls;
    if (line.rfind("ioctl TIOCMGET", 0) == 0) {
      ++r.gets;
      if (changed) ++r.settles;
      changed = false;
    } else if (line.rfind("ioctl TIOCMB", 0) == 0 || line.rfind("ioctl TIOCMSET", 0) == 0) {
      ++r.sets;
      changed = true;
    }
  }
  return r;
}

void device_figures() {
  Scratch scratch;
  std::printf("\n%s backend (the tests' fake device layer in place of the kernel)\n", device_kind());
  std::printf("delay  system calls/byte written  system calls/byte read\n");
  for (int delay : {0, 12}) {
    PerByte p = measure_calls(scratch.dir + "/dev0", delay);
    std::printf("%5d  %25.1f  %22.1f\n", delay, p.written, p.read);
  }
  std::printf("a delay read and a read of the output register make no system call\n\n");
  std::printf("whole runs, the chip locking on the second status read\n");
  for (const char* program : {TUNE5055, TUNE3302}) {
    RunCalls r = run_calls(program, scratch.dir);
    std::string name = program;
    name = name.substr(name.rfind('/') + 1);
    std::printf("%-14s %6ld system calls", name.c_str(), r.calls);
    if (std::strcmp(device_kind(), "tty") == 0) {
      // At 1 ms a USB control transfer: ftdi_sio and cp210x ask the chip at
      // every TIOCMGET; pl2303 and ch341 answer it from a copy, but wait the
      // settle time (2 ms) before an input read that follows a change.
      std::printf(", %5ld modem-line transfers: %6.3f s on ftdi_sio/cp210x, %6.3f s on pl2303/ch341",
                  r.gets + r.sets, (r.gets + r.sets) * 1e-3, r.sets * 1e-3 + r.settles * 2e-3);
    }
    std::printf("\n");
  }
  port_select(context_process(), ADAPTER_BENCH);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef FAKEDEV_LIBRARY
  // The fake device layer must be in place before the program starts.
  const char* preload = std::getenv("LD_PRELOAD");
  if (argc > 0 && (preload == nullptr || std::strstr(preload, FAKEDEV_LIBRARY) == nullptr)) {
    setenv("LD_PRELOAD", FAKEDEV_LIBRARY, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    execv("/proc/self/exe", argv);
  }
#else
  (void)argc;
  (void)argv;
#endif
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

  port_select(context_process(), spec);
  set_port_delay(0);
  init_iic(0);
  iic_start();
  uint64_t t0 = bench::ticks(context_process());
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100000; ++i) iic_send_byte(0x55);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\nbench speed: %.1f million port accesses per second\n",
              double(bench::ticks(context_process()) - t0) / seconds / 1e6);
#ifdef FAKEDEV_LIBRARY
  device_figures();
#endif
  return 0;
}
