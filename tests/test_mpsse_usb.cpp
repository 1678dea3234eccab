// SPDX-License-Identifier: MIT
// plltune on an FTDI chip's MPSSE engine through the real libftdi and
// libusb: an FT232H (or FT2232H) model runs the engine's commands on the
// bench's bus (umockdev). The output and status of each command against
// the same run on the bench, the bytes and acknowledges the chips saw, the
// transfers, the clock, and ftdi_sio given back on every end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ft232h/ft232h_model.h"
#include "ft232r/ft232r_model.h"
#include "run_program.h"
#include "usb_model/adapter_test.h"

namespace {

// The adapter as messages name it.
std::string bus_named(const std::string& out) {
  static const std::regex names("(the )?FT2?232H d:1/11 \\(mpsse:[^)]*\\)");
  return comparable_with_bench(out, names);
}

class Mpsse : public UsbAdapterTest {};

// The same command on the engine and on the bench, on both chips: the same
// output and status, and the same bytes and acknowledges on the bus, a
// whole message in one bulk write and its answers in one read.
TEST_F(Mpsse, CommandsAsOnTheBench) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the port is added
    const char* chips;
    bool same_bus;  // the bench's bus as the engine's (a scan reads EEPROM addresses)
    int lone_stops = 0;  // stops written alone, after a message not acknowledged in a set
  };
  const Case cases[] = {
      {"tune", {"tune", "tsa5511", "1.6G"}, "tsa5511@0xc2", true},
      {"status", {"status", "tsa5055"}, "tsa5055@0xc2", true},
      {"tune to an address nobody answers", {"tune", "tsa5511", "100M", "-a", "0xc4"}, "tsa5511@0xc2", true},
      {"a write, a repeated start and a read",
       {"transfer", "w4@0x61", "0x32", "0x00", "0xce", "0x02", "r2@0x61"}, "tsa5511@0xc2", true},
      {"a set whose first message nobody takes", {"transfer", "w1@0x62", "0x00", "r1@0x61"}, "tsa5511@0xc2", true, 1},
      {"sweep", {"sweep", "tsa5511", "100M", "101M", "500k"}, "tsa5511@0xc2,lock=1", true},
      {"scan", {"scan"}, "tsa5511@0xc2,sda3302@0xc6", false},
  };
  for (bool ft2232h : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (ft2232h ? ", FT2232H" : ", FT232H"));
      std::string bench = std::string("sim:ser@0x2f8,") + c.chips;
      Ft232hOptions o;
      o.bench = bench;
      o.ft2232h = ft2232h;
      o.trace = dir.file("engine-bus.txt");
      std::vector<std::string> args = c.args, bench_args = c.args;
      args.insert(args.end(), {"-p", "mpsse:"});
      bench_args.insert(bench_args.end(), {"-p", bench});
      Ft232hCounts counts;
      ProgramRun engine;
      {
        Ft232h model(o);
        engine = run(args, {"IIC_TRACE=" + dir.file("program.txt")});
        counts = model.counts();
      }
      ProgramRun reference =
          run_program(PLLTUNE, {bench_args, {"IIC_PORT=sim:deny", "IIC_TRACE=" + dir.file("bench.txt")}});
      EXPECT_EQ(bus_named(engine.out), bus_named(reference.out));
      EXPECT_EQ(bus_named(engine.err), bus_named(reference.err));
      EXPECT_EQ(engine.status, reference.status);
      std::string engine_bus = bus_lines(read_file(o.trace));
      if (c.same_bus) {
        EXPECT_EQ(engine_bus, bus_lines(read_file(dir.file("bench.txt"))));
      }
      EXPECT_EQ(bus_lines(read_file(dir.file("program.txt"))), engine_bus);
      EXPECT_THAT(counts.violations, testing::IsEmpty());
      EXPECT_EQ(counts.open_drain, !ft2232h);
      EXPECT_NEAR(counts.hertz, 100000, 1);
      EXPECT_FALSE(counts.adaptive);
      // One write and one read for each message (its acknowledges are
      // known before the next goes), and the engine's set-up (its answer
      // to a command it does not know, its settings, its pins).
      long messages = 0;
      std::istringstream words(engine_bus);
      for (std::string w; words >> w;) messages += w == "S" || w == "Sr";
      if (c.same_bus) {
        EXPECT_EQ(counts.bulk_out, 1 + messages + c.lone_stops);
        EXPECT_EQ(counts.bulk_in, 1 + messages);
      }
      EXPECT_EQ(counts.bitmode, 0) << "the chip is left in UART mode";
      EXPECT_TRUE(counts.driver_attached);
    }
  }
}

// The example of the README: the tune's bytes on the bus, acknowledged,
// and the status read.
TEST_F(Mpsse, Tune) {
  Ft232hOptions o;
  o.bench = "sim:ser@0x2f8,tsa5511@0xc2";
  o.trace = dir.file("bus.txt");
  Ft232h model(o);
  ProgramRun r = run({"tune", "--wait", "0", "tsa5511", "1.6G", "-p", "mpsse:"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bus_lines(model.transcript()), "S C2+ 64+ 00+ CE+ 02+ P\nS C3+ <00- P\n");
  Ft232hCounts counts = model.counts();
  EXPECT_EQ(counts.bulk_out, 1 + 2);  // the engine's set-up, and a write a message
  EXPECT_EQ(counts.bulk_in, 1 + 2);
}

// The clock asked is the clock set, by the divisor formula; one faster than
// the chips take is the model's to catch; stretch turns adaptive clocking on.
TEST_F(Mpsse, Clock) {
  struct Case {
    std::string options;
    double hertz;
    bool adaptive;
    size_t violations;
  };
  for (const Case& c : {Case{",speed=50k", 50000, false, 0}, Case{",speed=100k,stretch", 100000, true, 0},
                        Case{",speed=400k", 400000, false, 1}}) {
    SCOPED_TRACE(c.options);
    Ft232h model;
    ProgramRun r = run({"status", "tsa5511", "-p", "mpsse:" + c.options});
    EXPECT_EQ(r.status, 0) << r.err;
    Ft232hCounts counts = model.counts();
    EXPECT_NEAR(counts.hertz, c.hertz, 1);
    EXPECT_EQ(counts.adaptive, c.adaptive);
    EXPECT_EQ(counts.violations.size(), c.violations);
  }
}

// plltune check tests SDA and SCL on the engine's pins as on an adapter,
// with the same table and faults as the bench's serial adapter, and times
// SCL.
TEST_F(Mpsse, CheckAsOnTheBench) {
  static const std::regex names("adapter check: (serial adapter at 0x2f8 \\(bench\\)|SDA and SCL of the FT2?232H d:1/11 "
                                "\\(mpsse:\\))\n");
  static const std::regex clock("MPSSE clock: [^\n]*\n");
  static const std::regex clock_line(
      "MPSSE clock: SCL 100000 Hz asked, 100000 set \\(clock divisor 199\\), ([0-9]+) measured\n");
  for (bool ft2232h : {false, true}) {
    for (const char* chips : {"tsa5511@0xc2", "tsa5511@0xc2,stuck=sda", "tsa5511@0xc2,stuck=scl"}) {
      SCOPED_TRACE(std::string(chips) + (ft2232h ? ", FT2232H" : ", FT232H"));
      std::string bench = std::string("sim:ser@0x2f8,") + chips;
      Ft232hOptions o;
      o.bench = bench;
      o.ft2232h = ft2232h;
      ProgramRun engine;
      Ft232hCounts counts;
      {
        Ft232h model(o);
        engine = run({"check", "-p", "mpsse:"});
        counts = model.counts();
      }
      ProgramRun reference = run({"check", "-p", bench});
      EXPECT_EQ(std::regex_replace(std::regex_replace(engine.out, clock, ""), names, "adapter check: <the lines>\n"),
                std::regex_replace(reference.out, names, "adapter check: <the lines>\n"));
      EXPECT_EQ(engine.status, reference.status) << engine.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(engine.out, m, clock_line)) << engine.out;
      double measured = std::stod(m[1]);
      // Timed over 80 ms of clocks through USB round trips: near, not exact.
      EXPECT_GT(measured, 75000);
      EXPECT_LT(measured, 125000);
      EXPECT_THAT(counts.violations, testing::IsEmpty());
      EXPECT_TRUE(counts.driver_attached);
    }
  }
}

// Troubles: one line, a status to act on, ftdi_sio given back.
TEST_F(Mpsse, Troubles) {
  {
    Ft232r cable;  // an FT232R has no MPSSE engine
    ProgramRun r = run({"status", "tsa5511", "-p", "mpsse:"});
    EXPECT_EQ(r.err,
              "plltune: mpsse:: the chip has no MPSSE engine that makes I2C (an FT232H, FT2232H or FT4232H has; an "
              "FT232R's serial adapter is ftdi:)\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(cable.counts().driver_attached);
  }
  for (const char* line : {"sda", "scl"}) {
    SCOPED_TRACE(line);
    Ft232hOptions o;
    o.bench = std::string("sim:ser@0x2f8,tsa5511@0xc2,stuck=") + line;
    Ft232h model(o);
    ProgramRun r = run({"tune", "tsa5511", "100M", "-p", "mpsse:"});
    EXPECT_EQ(r.err, "plltune: no adapter answers on the FT232H d:1/11 (mpsse:): SDA or SCL reads low with both "
                     "released; plltune check tests the adapter's lines one by one\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(model.counts().violations, testing::IsEmpty());
    EXPECT_TRUE(model.counts().driver_attached);
  }
  {
    Ft232hOptions o;
    o.bench = "sim:ser@0x2f8,tsa5055@0xc2,lock=never";
    o.unplug_after = 8;
    Ft232h model(o);
    ProgramRun r = run({"-w", "60", "status", "tsa5055", "-p", "mpsse:"});
    EXPECT_THAT(r.err, testing::MatchesRegex("plltune: mpsse:: the cable stopped answering \\(.*\\); was it unplugged\\?\n"));
    EXPECT_EQ(r.status, 1);
  }
  {
    Ft232hOptions o;
    o.claimed = true;
    Ft232h model(o);
    ProgramRun r = run({"status", "tsa5511", "-p", "mpsse:"});
    EXPECT_EQ(r.err, "plltune: mpsse:: busy: another program holds the cable\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(model.counts().driver_attached);
  }
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Ft232hOptions o;
    o.bench = "sim:ser@0x2f8,tsa5055@0xc2,lock=never";
    Ft232h model(o);
    ProgramOptions p;
    p.stop_after_lines = 2;  // the heading and the first reading: then it watches
    p.stop_signal = sig;
    ProgramRun r = run({"-w", "60", "status", "tsa5055", "-p", "mpsse:"}, {}, p);
    EXPECT_TRUE(r.stopped);
    Ft232hCounts counts = model.counts();
    EXPECT_TRUE(counts.driver_attached);
    EXPECT_EQ(counts.bitmode, 0);
  }
}

#ifdef PYTHON_PACKAGE_DIR
TEST_F(Mpsse, PythonAsTheCommandLine) { python_as_the_command_line<Ft232h, Ft232hOptions>("mpsse:"); }
#endif

}  // namespace
