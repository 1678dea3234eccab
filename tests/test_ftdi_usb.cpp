// SPDX-License-Identifier: MIT
// The programs on an FTDI cable through the real libftdi and libusb: an
// FT232R model answers the cable's USB requests (umockdev), with the bench's
// serial adapter and chips on its pins. What the chips received, the
// programs' output byte for byte against the same runs on the bench, the
// USB transfers made, and the kernel's driver given back on every end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bus/iic.h"
#include <umockdev.h>

#include "ft232r/ft232r_model.h"
#include "port/port_select.h"
#include "run_program.h"
#include "util/context.h"

namespace {

const std::string serial = "ftdi:s:0x0403:0x6001:PLLT0001";
const std::string model_tty = "ftdi:/dev/" + Ft232rOptions{}.tty;  // the cable by its tty

// The lines of a transcript without its count of port accesses.
std::string without_end(const std::string& transcript) {
  std::istringstream in(transcript);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind("end:", 0) != 0) out += line + "\n";
  }
  return out;
}

// Output with the words that name the bus made the same on the bench and
// on the cable, and without check's line on the cable's clock, which the
// bench has not.
std::string bus_named(const std::string& out) {
  static const std::regex names(
      "(the )?serial adapter at 0x2f8 \\(bench\\)|(the |serial adapter on the )FTDI cable [^ ]+ \\(ftdi:[^)]*\\)");
  static const std::regex clock("cable clock: [^\n]*\n");
  return std::regex_replace(std::regex_replace(out, clock, ""), names, "<the bus>");
}

class FtdiCable : public testing::Test {
 protected:
  void SetUp() override {
    if (!in_umockdev()) GTEST_SKIP() << "needs umockdev-wrapper";
  }
  // A program on the cable: IIC_PORT names it (plltune takes -p as well).
  ProgramRun run(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {},
                 ProgramOptions options = {}) {
    options.args = std::move(args);
    options.env = std::move(env);
    bool named = false;
    for (const std::string& e : options.env) named = named || e.rfind("IIC_PORT=", 0) == 0;
    if (!named) options.env.push_back("IIC_PORT=" + serial);
    return run_program(program, options);
  }
  ProgramRun on_bench(const std::string& program, std::vector<std::string> args, const std::string& bench,
                      const std::string& trace) {
    return run_program(program, {std::move(args), {"IIC_PORT=" + bench, "IIC_TRACE=" + trace}});
  }
  ScratchDir dir;
};

// The same command on the cable and on the bench: the same output, status
// and bytes on the bus, whichever way the cable is named.
TEST_F(FtdiCable, ProgramsAsOnTheBench) {
  // A link to the cable's tty, as /dev/serial/by-id has one.
  std::string link = dir.file("usb-FTDI_FT232R_USB_UART_PLLT0001-if00-port0");
  ASSERT_EQ(symlink(("/dev/" + Ft232rOptions{}.tty).c_str(), link.c_str()), 0);
  const std::string by_id = "ftdi:" + link;
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;  // the port is added
    const char* chips;              // on the bench, behind the serial adapter
    std::string port;               // how the cable is named
    bool ttl;
    long most_bulk;                 // USB bulk transfers at most
  };
  // A tune: the lines' idle check, the write and the status reads until
  // lock (the bench locks on the third), a round trip each.
  const Case cases[] = {
      {"plltune tune by serial number", PLLTUNE, {"tune", "tsa5511", "100M"}, "tsa5511@0xc2", serial, false, 10},
      {"plltune tune, the only cable", PLLTUNE, {"tune", "tsa5511", "100M"}, "tsa5511@0xc2", "ftdi:", false, 10},
      {"plltune tune by bus and device, ttl", PLLTUNE, {"tune", "tsa5511", "100M"}, "tsa5511@0xc2",
       "ftdi:d:1/5,ttl", true, 10},
      // A tty path is only a name: the cable's backend looks it up in sysfs
      // (the testbed's, where the model put it) and never opens it.
      {"plltune tune by its tty", PLLTUNE, {"tune", "tsa5511", "100M"}, "tsa5511@0xc2", model_tty,
       false, 10},
      {"plltune tune by a link to its tty", PLLTUNE, {"tune", "tsa5511", "100M"}, "tsa5511@0xc2", by_id,
       false, 10},
      {"plltune status", PLLTUNE, {"status", "tsa5055"}, "tsa5055@0xc2", serial, false, 4},
      {"plltune tune to an address nobody answers", PLLTUNE, {"tune", "tsa5511", "100M", "-a", "0xc4"},
       "tsa5511@0xc2", serial, false, 6},
      {"plltune check", PLLTUNE, {"check"}, "tsa5511@0xc2", serial, false, 140},  // 32 to time the clock
      {"plltune check, ttl", PLLTUNE, {"check"}, "tsa5511@0xc2", "ftdi:d:1/5,ttl", true, 140},
      {"plltune check, SDA stuck low", PLLTUNE, {"check"}, "tsa5511@0xc2,stuck=sda", serial, false, 140},
      {"plltune scan", PLLTUNE, {"scan"}, "tsa5511@0xc2,sda3302@0xc6", serial, false, 80},
      {"tune5055", TUNE5055, {}, "tsa5055@0xc2", serial, false, 1000},
      {"tune5055 by its tty", TUNE5055, {}, "tsa5055@0xc2", model_tty, false, 1000},
      {"tune3302", TUNE3302, {"-f", "500000000"}, "sda3302@0xc2,lock=1", serial, false, 1000},
  };
  for (const Case& c : cases) {
    bool plltune = std::string(c.program) == PLLTUNE;
    std::string bench = std::string("sim:ser@0x2f8,") + c.chips;
    Ft232rOptions o;
    o.bench = bench;
    o.ttl = c.ttl;
    o.trace = dir.file("cable-bus.txt");
    std::vector<std::string> args = c.args;
    std::vector<std::string> bench_args = c.args;
    std::vector<std::string> env = {"IIC_TRACE=" + dir.file("cable-program.txt"),
                                    "IIC_VCD=" + dir.file("cable-program.vcd")};
    if (plltune) {
      args.insert(args.end(), {"-p", c.port});
      bench_args.insert(bench_args.end(), {"-p", bench});
      env.push_back("IIC_PORT=sim:deny");
    } else {
      env.push_back("IIC_PORT=" + c.port);
    }
    Ft232rCounts counts;
    std::string cable_bus;
    ProgramRun cable;
    {
      Ft232r model(o);
      cable = run(c.program, args, env);
      counts = model.counts();
    }
    cable_bus = read_file(o.trace);  // finished with the model
    ProgramRun reference = on_bench(c.program, bench_args, bench, dir.file("bench.txt"));
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bus_named(cable.out), bus_named(reference.out));
    EXPECT_NE(cable.out, "");
    EXPECT_EQ(cable.err, reference.err);
    EXPECT_EQ(cable.status, reference.status);
    // What the chips saw on the bus, and what the program made of the pins
    // it sampled.
    std::string bench_transcript = without_end(read_file(dir.file("bench.txt")));
    EXPECT_EQ(without_end(cable_bus), bench_transcript);
    EXPECT_EQ(bus_lines(read_file(dir.file("cable-program.txt"))), bus_lines(bench_transcript));
    // The waveform of the samples has a rise of SCL for each bit and
    // acknowledge of every byte.
    std::string vcd = read_file(dir.file("cable-program.vcd"));
    std::istringstream words(bus_lines(bench_transcript));
    long bytes = 0, rises = 0;
    for (std::string w; words >> w;) bytes += w != "S" && w != "P" && w != "Sr" && w != "...";
    std::istringstream lines(vcd);
    for (std::string l; std::getline(lines, l);) rises += l == "1!";
    EXPECT_EQ(vcd.rfind("$timescale 1 us $end\n", 0), 0u);
    EXPECT_GE(rises, 9 * bytes);
    EXPECT_LE(counts.bulk_out + counts.bulk_in, c.most_bulk);
    EXPECT_LE(counts.most_unread, 128) << "the chip's buffer is never filled past a window";
    EXPECT_EQ(counts.bitmode, 0) << "the chip is left in UART mode";
    EXPECT_TRUE(counts.driver_attached);
    EXPECT_EQ(counts.detaches, 1);
    EXPECT_EQ(counts.attaches, 1);
  }
}

// The cable's troubles: one line, the status a user can act on, and
// ftdi_sio given back wherever it was taken.
TEST_F(FtdiCable, Refusals) {
  struct Case {
    const char* what;
    const char* program;
    std::string port;
    bool claimed;
    long unplug_after;
    std::string err;
    int status;
    bool detached;  // ftdi_sio was taken
    bool gone;      // the cable went away: nothing to attach a driver to
    bool two = false;  // two cables present
  };
  const std::string no_cable = "ftdi:s:0x0403:0x6001:OTHER";
  const std::string no_cable_hint =
      " (an FTDI chip's USB ids are 0403:6001 and the like: lsusb shows what is plugged in, plltune ports the cables "
      "by serial number; a cable seen there but refused needs the udev rule 70-plltune-usb.rules)";
  const Case cases[] = {
      {"no such cable", PLLTUNE, no_cable, false, -1,
       "plltune: " + no_cable + ": no FTDI cable at s:0x0403:0x6001:OTHER" + no_cable_hint + "\n", 2, false, false},
      {"no such cable, tune5055", TUNE5055, no_cable, false, -1,
       "tune5055: IIC_PORT: " + no_cable + ": no FTDI cable at s:0x0403:0x6001:OTHER" + no_cable_hint + "\n", 2, false, false},
      {"two cables, none named", PLLTUNE, "ftdi:", false, -1,
       "plltune: ftdi: 2 FTDI cables; name one: d:1/5 d:1/6\n", 2, false, false, true},
      {"the parallel adapter's program", TUNE5055_LPT, serial, false, -1,
       "tune5055-lpt: IIC_PORT: ftdi: drives the serial adapter, not the parallel one: use the program without -lpt\n",
       2, false, false},
      {"busy", PLLTUNE, serial, true, -1, "plltune: " + serial + ": busy: another program holds the cable\n", 2, false, false},
      {"unplugged during the run", PLLTUNE, serial, false, 1,
       "plltune: " + serial + ": the cable stopped answering (read: usb bulk read failed); was it unplugged?\n", 1,
       true, true},
      {"unplugged during the run, tune5055", TUNE5055, serial, false, 5,
       "tune5055: IIC_PORT: " + serial +
           ": the cable stopped answering (read: usb bulk read failed); was it unplugged?\n",
       1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ft232rOptions o;
    o.bench = "sim:ser@0x2f8,tsa5511@0xc2";
    o.claimed = c.claimed;
    o.unplug_after = c.unplug_after;
    o.second_cable = c.two;
    Ft232r model(o);
    bool plltune = std::string(c.program) == PLLTUNE;
    ProgramRun r = plltune ? run(c.program, {"tune", "tsa5511", "100M", "-p", c.port}, {"IIC_PORT=sim:deny"})
                           : run(c.program, {}, {"IIC_PORT=" + c.port});
    EXPECT_EQ(r.err, c.err) << r.out;
    EXPECT_EQ(r.status, c.status);
    Ft232rCounts counts = model.counts();
    EXPECT_TRUE(counts.driver_attached || c.gone);
    EXPECT_EQ(counts.detaches, c.detached ? 1 : 0);
  }
}

// Without write access to the cable's USB device node: one line naming the
// node and the rule that grants it.
TEST_F(FtdiCable, NoAccessNamesTheNodeAndTheRule) {
  Ft232r model;
  model.node_for_root_only();
  ProgramRun r = run_unprivileged(TUNE5055, {"IIC_PORT=" + serial});
  EXPECT_EQ(r.err, "tune5055: IIC_PORT: " + serial + ": no write access to " + model.node() +
                       ", the cable's USB device node: install the udev rule "
                       "/usr/lib/udev/rules.d/70-plltune-usb.rules (group plugdev) and join plugdev\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(model.counts().driver_attached);
}

// The C API mixed: line functions after the byte functions see the lines
// as the stream left them (the model answers in this process, the bus
// module runs in a child of its own, which gives the cable back at its end).
TEST_F(FtdiCable, LineFunctionsAfterTheByteFunctions) {
  Ft232r model;
  pid_t child = fork();
  if (child == 0) {
    port_select(context_process(), serial.c_str());
    init_iic(0);
    iic_start();  // held back until the lines are touched: SDA, then SCL low
    sda_high();   // SDA released; SCL stays low
    int after_start = read_scl() == 0 && read_sda() == 1;
    iic_send_byte(0xC2);
    iic_stop();  // the bus idle
    sda_low();   // a start by hand: SCL stays high
    int after_stop = read_scl() == 1 && read_sda() == 0;
    sda_high();
    deinit_iic();
    std::exit(after_start + 2 * after_stop);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "1: SCL low after the start; 2: SCL high after the stop";
  Ft232rCounts counts = model.counts();
  EXPECT_TRUE(counts.driver_attached);
  EXPECT_EQ(counts.bitmode, 0);
}

#ifdef PYTHON_PACKAGE_DIR
// import plltune on the cable: a tune and a status read take the USB
// transfers the command line's tune (which reads the status after it)
// takes, and a write with a read after a repeated start reaches the chip as
// on the bench.
TEST_F(FtdiCable, PythonTunesAsTheCommandLine) {
  const std::string script =
      "import plltune\n"
      "with plltune.open('" + serial + "') as bus:\n"
      "    t = bus.tune('tsa5511', 1.6e9)\n"
      "    print(t.divider, t.bytes.hex(), t.acknowledged, bus.status('tsa5511').byte)\n";
  Ft232rOptions o;
  o.bench = "sim:ser@0x2f8,tsa5511@0xc2";
  Ft232rCounts python, command_line;
  ProgramRun py;
  {
    Ft232r model(o);
    py = run("/usr/bin/python3", {"-c", script}, {"PYTHONPATH=" PYTHON_PACKAGE_DIR});
    python = model.counts();
  }
  {
    Ft232r model(o);
    ProgramRun cli = run(PLLTUNE, {"tune", "--wait", "0", "tsa5511", "1.6G", "-p", serial});  // one status read
    EXPECT_EQ(cli.status, 0) << cli.err;
    command_line = model.counts();
  }
  EXPECT_EQ(py.out, "25600 c26400ce02 True 0\n") << py.err;
  EXPECT_EQ(py.status, 0);
  EXPECT_EQ(python.bulk_out, command_line.bulk_out);
  EXPECT_EQ(python.bulk_in, command_line.bulk_in);
  EXPECT_TRUE(python.driver_attached) << "ftdi_sio given back when the with block ends";
  std::printf("USB bulk transfers of a tune and a status read: Python %ld + %ld, command line %ld + %ld\n",
              python.bulk_out,
              python.bulk_in, command_line.bulk_out, command_line.bulk_in);

  const std::string transfer =
      "import plltune\n"
      "with plltune.open('" + serial + "') as bus:\n"
      "    print(bus.transfer([plltune.write(0x61, b'\\x32\\x00\\xce\\x02'), plltune.read(0x61, 1)]))\n";
  o.trace = dir.file("cable-bus.txt");
  {
    Ft232r model(o);
    py = run("/usr/bin/python3", {"-c", transfer}, {"PYTHONPATH=" PYTHON_PACKAGE_DIR});
  }
  EXPECT_EQ(py.out, "[b'\\x00']\n") << py.err;
  EXPECT_EQ(bus_lines(read_file(o.trace)), "S C2+ 32+ 00+ CE+ 02+ Sr C3+ <00- P\n");
}
#endif

// A run ended by a signal gives ftdi_sio back and leaves the chip in UART
// mode; also when the samples are slow to come back, so that the program
// spends its time waiting for them.
TEST_F(FtdiCable, SignalsGiveTheDriverBack) {
  for (int delay : {0, 30}) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::to_string(sig) + ", samples after " + std::to_string(delay) + " ms");
      Ft232rOptions o;
      o.bench = "sim:ser@0x2f8,tsa5055@0xc2,lock=never";
      o.bulk_in_ms = delay;
      Ft232r model(o);
      ProgramOptions p;
      p.stop_after_lines = 16;  // polling for a lock that never comes
      p.stop_signal = sig;
      ProgramRun r = run(TUNE5055, {}, {}, p);
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(r.signal, sig);
      Ft232rCounts counts = model.counts();
      EXPECT_TRUE(counts.driver_attached);
      EXPECT_EQ(counts.attaches, 1);
      EXPECT_EQ(counts.bitmode, 0);
    }
  }
}


// The clock the datasheet sets: a state is one cycle of 16 times the baud
// rate, so the divisor for rate= states per second is 48 MHz / rate; and
// check times the cable, finding a chip that clocks otherwise.
TEST_F(FtdiCable, ClockAsTheDatasheetSetsIt) {
  for (auto [rate, divisor] : {std::pair<std::string, double>{"", 1920}, {",rate=100000", 480}}) {
    Ft232r model;
    ProgramRun r = run(PLLTUNE, {"tune", "tsa5511", "100M", "-p", serial + rate}, {"IIC_PORT=sim:deny"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(model.counts().divisor, divisor, divisor * 0.02) << rate;
  }
  struct Case {
    int factor;  // the model's states per baud rate cycle
    std::string fault;
  };
  const Case cases[] = {
      {16, ""},
      {4, "the cable's pins run 4 times slower than asked \\([0-9]+ bus states/s measured for 25000\\): its chip "
          "clocks its states otherwise than an FT232R; rate=100000 gives 25000 on this cable"},
      {1, "the cable's pins run 16 times slower than asked \\([0-9]+ bus states/s measured for 25000\\): its chip "
          "clocks its states otherwise than an FT232R; no rate= gives 25000 on this cable: rate=200000, the nearest "
          "allowed, gives about 12500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("factor " + std::to_string(c.factor));
    Ft232rOptions o;
    o.clock_factor = c.factor;
    {
      Ft232r model(o);
      ProgramRun r = run(PLLTUNE, {"check", "-p", serial}, {"IIC_PORT=sim:deny"});
      EXPECT_THAT(r.out, testing::ContainsRegex("cable clock: 25000 bus states/s asked, 25000 set \\(baud rate "
                                                "divisor 1920\\), [0-9]+ measured\n"));
      if (c.fault.empty()) {
        EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("fault:")));
        EXPECT_EQ(r.status, 0);
      } else {
        EXPECT_THAT(r.out, testing::ContainsRegex("\nfault: " + c.fault + "\n"));
        EXPECT_EQ(r.status, 1);
      }
    }
    Ft232r model(o);
    ProgramRun r = run(PLLTUNE, {"-j", "check", "-p", serial}, {"IIC_PORT=sim:deny"});
    nlohmann::json j = nlohmann::json::parse(r.out);
    double expected = 25000.0 * c.factor / 16;
    EXPECT_EQ(j["clock"]["asked"], 25000);
    EXPECT_EQ(j["clock"]["set"], 25000);
    EXPECT_EQ(j["clock"]["divisor"], 1920);
    // Timed on a busy machine (a sanitizer build, a parallel suite) the
    // rate comes out within half of it; a factor of 4 apart all the same.
    EXPECT_NEAR(j["clock"]["measured"].get<double>(), expected, expected * 0.5);
    EXPECT_EQ(j["sound"], c.fault.empty());
    EXPECT_EQ(j["faults"].size(), c.fault.empty() ? 0u : 1u);
  }
}

// What a careful user runs into: a line stuck low, a cable whose tty
// another run holds, an output file that cannot be written, a channel the
// chip lacks. One line each, and ftdi_sio given back or never taken.
TEST_F(FtdiCable, TroublesOnTheCable) {
  std::string tty = "/dev/" + Ft232rOptions{}.tty;
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string bench;
    bool hold_tty;
    std::string err;  // a regular expression
    int status;
    long detaches;
  };
  const std::string stuck = "sim:ser@0x2f8,tsa5511@0xc2,stuck=sda";
  const std::string fine = "sim:ser@0x2f8,tsa5511@0xc2";
  const Case cases[] = {
      {"SDA stuck low: tune", PLLTUNE, {"tune", "tsa5511", "100M", "-p", serial}, {}, stuck, false,
       "plltune: no adapter answers on the FTDI cable s:0x0403:0x6001:PLLT0001 \\(ftdi:s:0x0403:0x6001:PLLT0001\\): SDA or "
       "SCL reads low "
       "with both released; plltune check tests the adapter's lines one by one\n",
       1, 1},
      {"SDA stuck low: scan", PLLTUNE, {"scan", "-p", serial}, {}, stuck, false,
       "plltune: no adapter answers on the FTDI cable s:0x0403:0x6001:PLLT0001 \\(ftdi:s:0x0403:0x6001:PLLT0001\\): SDA or "
       "SCL reads low "
       "with both released; plltune check tests the adapter's lines one by one\n",
       1, 1},
      {"the tty in use by another run", PLLTUNE, {"tune", "tsa5511", "100M", "-p", "ftdi:"}, {}, fine, true,
       "plltune: ftdi:: busy: another program holds the cable's tty " + tty + "\n", 2, 0},
      {"the tty in use, the cable by its serial", PLLTUNE, {"tune", "tsa5511", "100M", "-p", serial}, {}, fine, true,
       "plltune: " + serial + ": busy: another program holds the cable's tty " + tty + "\n", 2, 0},
      {"the tty in use, the cable by its tty", TUNE5055, {}, {"IIC_PORT=" + model_tty}, fine, true,
       "tune5055: IIC_PORT: " + model_tty + ": busy: another program holds the cable's tty " + tty + "\n", 2, 0},
      {"a transcript that cannot be written", PLLTUNE, {"tune", "tsa5511", "100M", "-p", serial},
       {"IIC_TRACE=/nonexistent/x"}, fine, false, "plltune: IIC_TRACE=/nonexistent/x: No such file or directory\n", 2, 0},
      {"a transcript that cannot be written, tune5055", TUNE5055, {}, {"IIC_TRACE=/nonexistent/x"}, fine, false,
       "tune5055: IIC_TRACE=/nonexistent/x: No such file or directory\n", 2, 0},
      {"channel B of an FT232R", PLLTUNE, {"tune", "tsa5511", "100M", "-p", serial + ",channel=B"}, {}, fine, false,
       "plltune: " + serial + ": the cable's chip has one channel: channel=B is for two-channel chips \\(FT2232\\)\n",
       2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ft232rOptions o;
    o.bench = c.bench;
    Ft232r model(o);
    int held = -1;
    if (c.hold_tty) {
      held = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    std::vector<std::string> env = c.env;
    if (std::string(c.program) == PLLTUNE) env.push_back("IIC_PORT=sim:deny");
    ProgramRun r = run(c.program, c.args, env);
    if (held >= 0) close(held);
    EXPECT_THAT(r.err, testing::MatchesRegex(c.err));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, 0);
    EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("acknowledged")));
    Ft232rCounts counts = model.counts();
    EXPECT_EQ(counts.detaches, c.detaches);
    EXPECT_TRUE(counts.driver_attached);
  }
}

// A watch on the cable stops with its reader, and ftdi_sio is attached
// again then, not when the watch would have ended.
TEST_F(FtdiCable, AWatchGivesTheCableBackWithItsReader) {
  Ft232rOptions o;
  o.bench = "sim:ser@0x2f8,tsa5055@0xc2,lock=never";
  Ft232r model(o);
  ProgramOptions options;
  options.reader_leaves = true;
  options.time_limit = 10;
  ProgramRun r = run(PLLTUNE, {"-w", "60", "status", "tsa5055"}, {}, options);
  EXPECT_FALSE(r.stopped) << "still watching 10 s after its reader went away";
  EXPECT_EQ(r.status, 1);
  Ft232rCounts counts = model.counts();
  EXPECT_TRUE(counts.driver_attached);
  EXPECT_EQ(counts.attaches, 1);
  EXPECT_EQ(counts.bitmode, 0);
}

}  // namespace

namespace {

// A made-up sysfs: a UART, a placeholder the 8250 driver made, an FTDI
// cable with its tty, a CP210x cable, a parallel port, two I2C buses (one
// without i2c-dev), and an FTDI cable whose driver is detached. The devices
// are numbered 90 and up, which no machine here has, and their nodes exist
// in the testbed's /dev only (the test checks both): an open of one is
// served by the testbed, a pty or a file of its own, never by the kernel's
// device.
void add_made_up_sysfs(UMockdevTestbed* bed) {
  const char* records[] = {
      "P: /devices/pnp0/00:04\nE: SUBSYSTEM=pnp\nL: driver=../../../bus/pnp/drivers/serial\n",
      "P: /devices/pnp0/00:04/tty/ttyS90\nN: ttyS90\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyS90\nA: dev=4:154\nA: type=4\n"
      "L: device=../../../00:04\n",
      "P: /devices/platform/serial8250\nE: SUBSYSTEM=platform\nL: driver=../../../bus/platform/drivers/serial8250\n",
      "P: /devices/platform/serial8250/tty/ttyS93\nN: ttyS93\nE: SUBSYSTEM=tty\nA: dev=4:157\nA: type=0\n"
      "L: device=../../../serial8250\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\nN: bus/usb/001/002\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      "A: busnum=1\nA: devnum=2\nA: idVendor=0403\nA: idProduct=6001\nA: serial=A50285BI\nA: product=FT232R USB UART\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB90\nE: SUBSYSTEM=usb-serial\n"
      "L: driver=../../../../../../bus/usb-serial/drivers/ftdi_sio\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB90/tty/ttyUSB90\nN: ttyUSB90\nE: SUBSYSTEM=tty\n"
      "A: dev=188:90\nL: device=../../../ttyUSB90\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\nN: bus/usb/001/003\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      "A: busnum=1\nA: devnum=3\nA: idVendor=10c4\nA: idProduct=ea60\nA: serial=0001\nA: product=CP2102 USB to UART\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB91\nE: SUBSYSTEM=usb-serial\n"
      "L: driver=../../../../../../bus/usb-serial/drivers/cp210x\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB91/tty/ttyUSB91\nN: ttyUSB91\nE: SUBSYSTEM=tty\n"
      "A: dev=188:91\nL: device=../../../ttyUSB91\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-3\nN: bus/usb/001/004\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      "A: busnum=1\nA: devnum=4\nA: idVendor=0403\nA: idProduct=6001\nA: serial=PLLT0002\nA: product=FT232R USB UART\n",
      // An FT232H whose driver is detached: its MPSSE engine first.
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-5\nN: bus/usb/001/010\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      "A: busnum=1\nA: devnum=10\nA: idVendor=0403\nA: idProduct=6014\nA: serial=FT9ZQ1\nA: product=Single RS232-HS\n",
      // A CH341A in its I2C mode: no driver, no serial number.
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-4\nN: bus/usb/001/009\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
      "A: busnum=1\nA: devnum=9\nA: idVendor=1a86\nA: idProduct=5512\nA: product=USB UART-LPT\n",
      "P: /devices/platform/parport_pc.956/parport90\nE: SUBSYSTEM=parport\n"
      "L: driver=../../../../bus/parport/drivers/parport_pc\n",
      "P: /devices/virtual/ppdev/parport90\nN: parport90\nE: SUBSYSTEM=ppdev\nA: dev=99:90\n",
      "P: /devices/pci0000:00/0000:00:1f.4/i2c-90\nE: SUBSYSTEM=i2c\nA: name=SMBus I801 adapter at efa0\n",
      "P: /devices/pci0000:00/0000:00:1f.4/i2c-90/i2c-dev/i2c-90\nN: i2c-90\nE: SUBSYSTEM=i2c-dev\nA: dev=89:90\n",
      "P: /devices/pci0000:00/0000:00:02.0/i2c-95\nE: SUBSYSTEM=i2c\nA: name=i915 gmbus dpb\n",
      // USB bridges the kernel drives: an MCP2221A and a CP2112.
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.2/0003:04D8:00DD.0001/i2c-91\nE: SUBSYSTEM=i2c\n"
      "A: name=MCP2221 usb-i2c bridge\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.2/0003:04D8:00DD.0001/i2c-91/i2c-dev/i2c-91\nN: i2c-91\n"
      "E: SUBSYSTEM=i2c-dev\nA: dev=89:91\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/0003:10C4:EA90.0002/i2c-92\nE: SUBSYSTEM=i2c\n"
      "A: name=CP2112 SMBus Bridge on hidraw0\n",
      "P: /devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/0003:10C4:EA90.0002/i2c-92/i2c-dev/i2c-92\nN: i2c-92\n"
      "E: SUBSYSTEM=i2c-dev\nA: dev=89:92\n",
  };
  for (const char* record : records) {
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(bed, record, &error)) << error->message << "\n" << record;
  }
}

// The device nodes the made-up sysfs names, under the testbed's /dev.
const std::vector<std::string> made_up_nodes = {"ttyS90",          "ttyS93",          "ttyUSB90",
                                                "ttyUSB91",        "parport90",       "i2c-90",
                                                "i2c-91",          "i2c-92",
                                                "bus/usb/001/002", "bus/usb/001/003", "bus/usb/001/004"};

// Sees every open of the testbed's nodes: the testbed holds a pty for a
// character device (its node a link to the pty) and a file for a USB device.
class NodeOpens {
 public:
  explicit NodeOpens(const std::string& dev) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const std::string& node : made_up_nodes) {
      std::string path = dev + "/" + node;
      char target[256] = {};
      if (readlink(path.c_str(), target, sizeof target - 1) > 0) path = target;
      watched_[inotify_add_watch(fd_, path.c_str(), IN_OPEN)] = node;
    }
  }
  ~NodeOpens() { close(fd_); }
  bool watching() const { return fd_ >= 0 && watched_.count(-1) == 0 && watched_.size() == made_up_nodes.size(); }
  // The nodes opened since the last call, in order.
  std::vector<std::string> opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t i = 0; i < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
        names.push_back(watched_[event->wd]);
        i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
  std::map<int, std::string> watched_;
};

}  // namespace

// plltune ports reads sysfs alone and gives each port the value -p takes:
// an FTDI tty both ways, the faster first.
TEST(Ports, ListedFromAMadeUpSysfs) {
  if (!in_umockdev()) GTEST_SKIP() << "needs umockdev-wrapper";
  UMockdevTestbed* bed = umockdev_testbed_new();
  add_made_up_sysfs(bed);
  // umockdev's own word that its preload is at work with this testbed: only
  // then does an open of a /dev node it has reach the testbed.
  ASSERT_TRUE(umockdev_in_mock_environment());
  std::string dev = std::string(umockdev_testbed_get_root_dir(bed)) + "/dev";
  for (const std::string& node : made_up_nodes) {
    struct stat st;
    ASSERT_EQ(lstat((dev + "/" + node).c_str(), &st), 0) << node << " is not the testbed's";
  }
  NodeOpens opens(dev);
  ASSERT_TRUE(opens.watching());
  // A name /dev/... leads to the testbed's node: looked up with O_PATH,
  // which opens no device (no driver's open runs, even were the name a
  // serial port of the kernel, whose ttyS nodes are the console's kind), it
  // is the testbed's own file, a pty.
  struct stat served {};
  ASSERT_EQ(stat((dev + "/ttyS90").c_str(), &served), 0);
  ASSERT_TRUE(S_ISCHR(served.st_mode));
  ASSERT_NE(major(served.st_rdev), 4u) << "the testbed's ttyS90 is a kernel serial port";
  int fd = open("/dev/ttyS90", O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat found {};
  ASSERT_EQ(fstat(fd, &found), 0);
  close(fd);
  EXPECT_TRUE(found.st_dev == served.st_dev && found.st_ino == served.st_ino) << "/dev/ttyS90 is not the testbed's node";
  // The watch sees an open of the testbed's node, made by its own path.
  fd = open((dev + "/ttyS90").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(opens.opened(), std::vector<std::string>{"ttyS90"});

  ProgramRun run = run_program(PLLTUNE, {{"ports"}, {"IIC_PORT=sim:deny"}});
  EXPECT_EQ(run.out,
            "Serial ports (the serial adapter):\n"
            "  /dev/ttyS90    serial       -p /dev/ttyS90\n"
            "  /dev/ttyUSB90  ftdi_sio     USB 0403:6001 \"FT232R USB UART\" serial A50285BI  -p ftdi:/dev/ttyUSB90 or "
            "-p /dev/ttyUSB90\n"
            "  /dev/ttyUSB91  cp210x       USB 10c4:ea60 \"CP2102 USB to UART\" serial 0001  -p /dev/ttyUSB91\n"
            "\n"
            "Parallel ports (the parallel adapter):\n"
            "  /dev/parport90 parport_pc   -p /dev/parport90\n"
            "\n"
            "I2C buses of the kernel:\n"
            "  i2c-90         SMBus I801 adapter at efa0        -p 90\n"
            "  i2c-91         MCP2221 usb-i2c bridge            -p 91  (MCP2221A USB bridge)\n"
            "  i2c-92         CP2112 SMBus Bridge on hidraw0    -p 92  (CP2112 USB bridge: no quick writes, scanned with "
            "byte reads)\n"
            "  i2c-95         i915 gmbus dpb                    (no device file: sudo modprobe i2c-dev)\n"
            "\n"
            "FTDI cables (the serial adapter at full speed; I2C in the chip where it has MPSSE):\n"
            "  bus 1 device 2  USB 0403:6001 \"FT232R USB UART\" serial A50285BI (/dev/ttyUSB90)  -p "
            "ftdi:s:0x0403:0x6001:A50285BI or -p ftdi:d:1/2\n"
            "  bus 1 device 4  USB 0403:6001 \"FT232R USB UART\" serial PLLT0002 (no tty: its driver detached)  -p "
            "ftdi:s:0x0403:0x6001:PLLT0002 or -p ftdi:d:1/4\n"
            "  bus 1 device 10  USB 0403:6014 \"Single RS232-HS\" serial FT9ZQ1 (no tty: its driver detached)  -p "
            "mpsse:d:1/10 or -p ftdi:s:0x0403:0x6014:FT9ZQ1 or -p ftdi:d:1/10\n"
            "\n"
            "USB I2C adapters (I2C made in the adapter):\n"
            "  bus 1 device 9  USB 1a86:5512 \"USB UART-LPT\"  -p ch341:d:1/9\n");
  EXPECT_EQ(run.status, 0) << run.err;

  nlohmann::json listed = nlohmann::json::parse(run_program(PLLTUNE, {{"-j", "ports"}, {"IIC_PORT=sim:deny"}}).out);
  ASSERT_EQ(listed.size(), 12u);
  EXPECT_EQ(listed[10]["values"][0], "mpsse:d:1/10");
  EXPECT_EQ(listed[11]["kind"], "usb_i2c");
  EXPECT_EQ(listed[11]["values"], nlohmann::json::parse(R"(["ch341:d:1/9"])"));
  EXPECT_EQ(listed[5]["what"], "MCP2221A USB bridge");
  EXPECT_EQ(listed[4]["what"], nullptr);
  EXPECT_EQ(listed[1]["values"], nlohmann::json::parse(R"(["ftdi:/dev/ttyUSB90", "/dev/ttyUSB90"])"));
  EXPECT_EQ(listed[1]["vendor"], 0x0403);
  EXPECT_EQ(listed[1]["serial"], "A50285BI");
  EXPECT_EQ(opens.opened(), std::vector<std::string>{}) << "plltune ports opened a device";
  g_object_unref(bed);
}

// A TTL-232R cable brings out TXD, RXD, RTS and CTS alone: pins= puts SDA
// on TXD and RXD and SCL on RTS and CTS, for plltune and for the C API's
// programs, which then run as on the bench; without it the program drives
// pins the cable does not have, which the model tells.
TEST_F(FtdiCable, Ttl232rByItsPins) {
  const std::string port = "ftdi:,ttl,pins=sda:txd/rxd,scl:rts/cts";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* chips;
  };
  const Case cases[] = {{PLLTUNE, {"tune", "tsa5511", "100M"}, "tsa5511@0xc2"},
                        {PLLTUNE, {"scan"}, "tsa5511@0xc2"},
                        {TUNE5055, {}, "tsa5055@0xc2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (" " + (c.args.empty() ? std::string() : c.args[0])));
    bool plltune = std::string(c.program) == PLLTUNE;
    std::string bench = std::string("sim:ser@0x2f8,") + c.chips;
    Ft232rOptions o;
    o.bench = bench;
    o.ttl = true;
    o.wiring = ttl_232r_wiring();
    o.trace = dir.file("cable-bus.txt");
    std::vector<std::string> args = c.args, bench_args = c.args;
    std::vector<std::string> env;
    if (plltune) {
      args.insert(args.end(), {"-p", port});
      bench_args.insert(bench_args.end(), {"-p", bench});
      env.push_back("IIC_PORT=sim:deny");
    } else {
      env.push_back("IIC_PORT=" + port);
    }
    ProgramRun cable;
    Ft232rCounts counts;
    {
      Ft232r model(o);
      cable = run(c.program, args, env);
      counts = model.counts();
    }
    ProgramRun reference = on_bench(c.program, bench_args, bench, dir.file("bench.txt"));
    EXPECT_EQ(bus_named(cable.out), bus_named(reference.out));
    EXPECT_EQ(cable.status, reference.status) << cable.err;
    EXPECT_EQ(bus_lines(read_file(o.trace)), bus_lines(read_file(dir.file("bench.txt"))));
    EXPECT_THAT(counts.violations, testing::IsEmpty());
  }
  Ft232rOptions o;
  o.bench = "sim:ser@0x2f8,tsa5511@0xc2";
  o.ttl = true;
  o.wiring = ttl_232r_wiring();
  Ft232r model(o);
  ProgramRun r = run(PLLTUNE, {"tune", "tsa5511", "100M", "-p", "ftdi:,ttl"}, {"IIC_PORT=sim:deny"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(model.counts().violations,
              testing::ElementsAre("drives pins the cable does not bring out (mask 20)"));
}

// transfer on the cable: the same messages and output as on the bench.
TEST_F(FtdiCable, TransferAsOnTheBench) {
  std::vector<std::string> words = {"transfer", "w4@0x61", "0x32", "0x00", "0xce", "0x02", "r2@0x61"};
  std::string trace = dir.file("bench");
  ProgramRun bench = on_bench(PLLTUNE, words, "sim", trace);
  Ft232rOptions o;
  o.trace = dir.file("cable");
  Ft232r model(o);
  ProgramRun cable = run(PLLTUNE, words);
  EXPECT_EQ(cable.out, bench.out);
  EXPECT_EQ(cable.err, "");
  EXPECT_EQ(cable.status, 0);
  EXPECT_EQ(bus_lines(model.transcript()), bus_lines(read_file(trace)));
}
