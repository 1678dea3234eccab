// SPDX-License-Identifier: MIT
// Figures of the FTDI cable (not a test): USB transfers and bytes of whole
// runs on an FT232R model behind the real libftdi and libusb, beside the
// modem-line transfers the same runs make through the tty of ftdi_sio (the
// tests' fake device layer counting them). Run under umockdev-wrapper by
// the figures target.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchmarks/spawn.h"

#include "bus/iic.h"
#include "ft232r/ft232r_model.h"
#include "port/port_select.h"
#include "util/context.h"

extern char** environ;

namespace {

// The environment of this process, with the port variables given.
std::vector<std::string> with(const std::vector<std::string>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("IIC_", 0) != 0) env.push_back(entry);
  }
  env.insert(env.end(), vars.begin(), vars.end());
  return env;
}

// Modem-line changes and reads through the tty: one USB control transfer
// each on ftdi_sio.
long tty_transfers(const std::vector<std::string>& args, const std::string& chips, const std::string& dir) {
  std::string device = dir + "/ttyUSB0", log = dir + "/calls.log";
  std::remove(log.c_str());
  std::ofstream(device).close();
  std::vector<std::string> a = args;
  for (std::string& s : a) {
    if (s == "PORT") s = device;
  }
  spawn(a, {"IIC_PORT=" + device, "FAKEDEV_PATH=" + device, "FAKEDEV_KIND=tty", "FAKEDEV_BENCH=sim:" + chips,
            "FAKEDEV_LOG=" + log, std::string("LD_PRELOAD=") + FAKEDEV_LIBRARY,
            "ASAN_OPTIONS=verify_asan_link_order=0"});
  std::ifstream in(log);
  long transfers = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ioctl TIOCM", 0) == 0) ++transfers;
  }
  return transfers;
}

// Bytes on the bus (address bytes included), from the bench's transcript.
long bus_bytes(const std::string& transcript) {
  std::istringstream in(transcript);
  long n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("S ", 0) != 0) continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w != "S" && w != "P" && w != "Sr") ++n;
    }
  }
  return n;
}

constexpr int bytes = 100;
const std::string cable = "ftdi:s:0x0403:0x6001:PLLT0001";

struct PerByte {
  double out_transfers, in_transfers, out_bytes, in_bytes;
};

PerByte per_byte(const Ft232rCounts& a, const Ft232rCounts& b) {
  return {double(b.bulk_out - a.bulk_out) / bytes, double(b.bulk_in - a.bulk_in) / bytes,
          double(b.bytes_out - a.bytes_out) / bytes, double(b.bytes_in - a.bytes_in) / bytes};
}

// The C API's bytes on the cable, in a process of their own that gives the
// cable back when it ends: bulk transfers and bytes per byte written and
// per byte read. The model answers in this process; the child stops at each
// mark until the counts are taken here.
void c_api_figures(const std::string& chips) {
  Ft232rOptions o;
  o.bench = "sim:ser@0x2f8," + chips;
  Ft232r model(o);
  int marks[2], goes[2];
  if (pipe(marks) != 0 || pipe(goes) != 0) return;
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    auto mark = [&] {
      char c = 'm';
      if (write(marks[1], &c, 1) != 1 || read(goes[0], &c, 1) != 1) std::_Exit(1);
    };
    port_select(context_process(), cable.c_str());
    init_iic(0);
    iic_start();
    mark();
    for (int i = 0; i < bytes; ++i) iic_send_byte(0x32);
    mark();
    iic_stop();
    iic_start();
    iic_send_byte(0xC3);  // the chip sends its status byte for as long as it is acknowledged
    mark();
    for (int i = 0; i < bytes; ++i) iic_read_byte(1);
    mark();
    iic_read_byte(0);
    iic_stop();
    deinit_iic();
    std::exit(0);  // the teardown gives the cable back
  }
  close(marks[1]);
  close(goes[0]);
  Ft232rCounts at[4];
  int taken = 0;
  for (char c; taken < 4 && read(marks[0], &c, 1) == 1; ++taken) {
    at[taken] = model.counts();
    if (write(goes[1], &c, 1) != 1) break;
  }
  close(marks[0]);
  close(goes[1]);
  waitpid(child, nullptr, 0);
  if (taken < 4) return;
  PerByte w = per_byte(at[0], at[1]), r = per_byte(at[2], at[3]);
  std::printf("the C API's bytes (busser): bulk out, bulk in, bytes out, bytes in per byte\n");
  std::printf("  written %5.2f %5.2f %6.1f %6.1f\n", w.out_transfers, w.in_transfers, w.out_bytes, w.in_bytes);
  std::printf("  read    %5.2f %5.2f %6.1f %6.1f\n\n", r.out_transfers, r.in_transfers, r.out_bytes, r.in_bytes);
}

}  // namespace

int main() {
  if (!in_umockdev()) {
    std::fprintf(stderr, "ftdi figures: run under umockdev-wrapper\n");
    return 1;
  }
  char pattern[] = "/tmp/plltune-figures-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string dir = pattern;
  struct Run {
    const char* name;
    std::vector<std::string> args;  // PORT: the port value
    const char* chips;
  };
  const Run runs[] = {
      {"tune5055", {TUNE5055}, "tsa5055@0xc2,lock=1"},
      {"tune3302", {TUNE3302}, "sda3302@0xc2,lock=1"},
      {"plltune tune", {PLLTUNE, "tune", "tsa5511", "100M", "-p", "PORT"}, "tsa5511@0xc2"},
      {"plltune status", {PLLTUNE, "status", "tsa5511", "-p", "PORT"}, "tsa5511@0xc2"},
      {"plltune scan", {PLLTUNE, "scan", "-p", "PORT"}, "tsa5511@0xc2"},
  };
  std::printf("FTDI cable (an FT232R model behind libftdi and libusb), against the tty of ftdi_sio;\n"
              "the chip locking on the second status read; time at 1 ms per USB transfer, and the bus time\n"
              "of the states written at the rate the baud rate divisor sets (16 states a baud cycle)\n\n");
  c_api_figures("tsa5055@0xc2");
  std::printf("%-14s %9s %8s %9s %9s %10s %9s %9s  %14s %8s\n", "run", "bulk out", "bulk in", "bytes out", "bytes in",
              "bus bytes", "time", "bus time", "tty transfers", "time");
  for (const Run& r : runs) {
    Ft232rOptions o;
    o.bench = std::string("sim:ser@0x2f8,") + r.chips;
    o.trace = dir + "/bus.txt";
    Ft232rCounts c;
    long bytes = 0;
    {
      Ft232r model(o);
      std::vector<std::string> args = r.args;
      for (std::string& s : args) {
        if (s == "PORT") s = cable;
      }
      spawn(args, with({"IIC_PORT=" + cable}));
      c = model.counts();
      bytes = bus_bytes(model.transcript());
    }
    long tty = tty_transfers(r.args, r.chips, dir);
    long bulk = c.bulk_out + c.bulk_in;
    double rate = c.divisor > 0 ? 16 * 3e6 / c.divisor : 0;  // bus states per second
    std::printf("%-14s %9ld %8ld %9ld %9ld %10ld %7.3f s %7.3f s  %14ld %6.3f s  (%.1f times fewer)\n", r.name,
                c.bulk_out, c.bulk_in, c.bytes_out, c.bytes_in, bytes, bulk / 1000.0,
                rate > 0 ? double(c.bytes_out) / rate : 0.0, tty, tty / 1000.0,
                bulk > 0 ? double(tty) / double(bulk) : 0.0);
    if (bytes > 0) {
      std::printf("%-14s %9.2f %8.2f %9.1f %9.1f  per byte on the bus; %ld control transfers at the opening\n", "",
                  double(c.bulk_out) / bytes, double(c.bulk_in) / bytes, double(c.bytes_out) / bytes,
                  double(c.bytes_in) / bytes, c.control);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
