// SPDX-License-Identifier: MIT
// plltune on a CH341A through the real libusb: a CH341A model answers the
// adapter's USB requests (umockdev) and runs its command stream on the
// bench's bus. The output and status of each command against the same run
// on the bench, the bytes and acknowledges the chips saw, the packets, and
// the adapter given back on every end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ch341/ch341_model.h"
#include "run_program.h"
#include "usb_model/adapter_test.h"

namespace {

// The adapter as messages name it.
std::string bus_named(const std::string& out) {
  static const std::regex names("(the )?CH341A d:1/7 \\(ch341:[^)]*\\)");
  return comparable_with_bench(out, names);
}

class Ch341Adapter : public UsbAdapterTest {};

// The same command on the adapter and on the bench: the same output and
// status, and the same bytes and acknowledges on the bus, in one packet out
// and one back for each message set that fits.
TEST_F(Ch341Adapter, CommandsAsOnTheBench) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the port is added
    const char* chips;              // on the bench
    long packets;                   // bulk transfers out, the clock's packet among them
    bool same_bus;                  // the bench's bus as the adapter's (a scan reads EEPROM addresses)
  };
  const Case cases[] = {
      // The write, then the status read until lock (the bench locks on the
      // third read).
      {"tune", {"tune", "tsa5511", "1.6G"}, "tsa5511@0xc2", 1 + 1 + 3, true},
      {"tune, no wait", {"tune", "--wait", "0", "tsa5511", "1.6G"}, "tsa5511@0xc2", 1 + 1 + 1, true},
      {"status", {"status", "tsa5055"}, "tsa5055@0xc2", 1 + 1, true},
      {"tune to an address nobody answers", {"tune", "tsa5511", "100M", "-a", "0xc4"}, "tsa5511@0xc2", 1 + 1, true},
      {"a write, a repeated start and a read",
       {"transfer", "w4@0x61", "0x32", "0x00", "0xce", "0x02", "r2@0x61"}, "tsa5511@0xc2", 1 + 2, true},
      {"a set whose first message nobody takes: a stop, and no more",
       {"transfer", "w1@0x62", "0x00", "r1@0x61"}, "tsa5511@0xc2", 1 + 2, true},
      {"a long read across packets", {"transfer", "r40@0x61"}, "tsa5511@0xc2", 1 + 2, true},
      {"a long write across packets",
       {"transfer", "w20@0x61", "0x32", "0x00", "0xce", "0x02", "0x32", "0x00", "0xce", "0x02", "0x32", "0x00",
        "0xce", "0x02", "0x32", "0x00", "0xce", "0x02", "0x32", "0x00", "0xce", "0x02"},
       "tsa5511@0xc2", 1 + 2, true},
      // Three tunes, and the status reads until each locks.
      {"sweep", {"sweep", "tsa5511", "100M", "101M", "500k"}, "tsa5511@0xc2,lock=1", 1 + 7, true},
      // A row of the grid at a time, as many probes to a packet as fit:
      // seven quick writes, or six byte reads at EEPROM addresses.
      {"scan", {"scan"}, "tsa5511@0xc2,sda3302@0xc6", 1 + 22, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bench = std::string("sim:ser@0x2f8,") + c.chips;
    Ch341Options o;
    o.bench = bench;
    o.trace = dir.file("adapter-bus.txt");
    std::vector<std::string> args = c.args, bench_args = c.args;
    args.insert(args.end(), {"-p", "ch341:"});
    bench_args.insert(bench_args.end(), {"-p", bench});
    Ch341Counts counts;
    ProgramRun adapter;
    {
      Ch341 model(o);
      adapter = run(args, {"IIC_TRACE=" + dir.file("program.txt"), "IIC_VCD=" + dir.file("program.vcd")});
      counts = model.counts();
    }
    ProgramRun reference = run_program(PLLTUNE, {bench_args, {"IIC_PORT=sim:deny", "IIC_TRACE=" + dir.file("bench.txt")}});
    EXPECT_EQ(bus_named(adapter.out), bus_named(reference.out));
    EXPECT_EQ(bus_named(adapter.err), bus_named(reference.err));
    EXPECT_EQ(adapter.status, reference.status);
    std::string bench_bus = bus_lines(read_file(dir.file("bench.txt")));
    std::string adapter_bus = bus_lines(read_file(o.trace));
    if (c.same_bus) {
      EXPECT_EQ(adapter_bus, bench_bus);
    }
    // What the program says it put on the bus is what the chips saw.
    EXPECT_EQ(bus_lines(read_file(dir.file("program.txt"))), adapter_bus);
    EXPECT_EQ(read_file(dir.file("program.vcd")).rfind("$timescale 100 ns $end\n", 0), 0u);
    EXPECT_THAT(counts.violations, testing::IsEmpty());
    EXPECT_EQ(counts.bulk_out, c.packets);
    EXPECT_EQ(counts.hertz, 100000);
    EXPECT_EQ(counts.claims, 1);
    EXPECT_EQ(counts.releases, 1);
  }
}

// The example of the README: the tune's bytes, acknowledged, in one
// packet out and one back, and the status read in another pair.
TEST_F(Ch341Adapter, TuneInOnePacketEachWay) {
  Ch341Options o;
  o.bench = "sim:ser@0x2f8,tsa5511@0xc2";
  o.trace = dir.file("bus.txt");
  Ch341 model(o);
  ProgramRun r = run({"tune", "--wait", "0", "tsa5511", "1.6G", "-p", "ch341:"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bus_lines(model.transcript()), "S C2+ 64+ 00+ CE+ 02+ P\nS C3+ <00- P\n");
  Ch341Counts counts = model.counts();
  EXPECT_EQ(counts.bulk_out, 3);  // the clock, the write, the read
  EXPECT_EQ(counts.bulk_in, 2);
}

// The adapter's troubles: one line, a status a user can act on, and the
// interface given back wherever it was claimed.
TEST_F(Ch341Adapter, Troubles) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Ch341Options options;
    std::string err;  // a regular expression
    int status;
    long claims;
  };
  auto with = [](auto change) {
    Ch341Options o;
    o.bench = "sim:ser@0x2f8,tsa5055@0xc2,lock=never";
    change(o);
    return o;
  };
  const Case cases[] = {
      {"none at the place named", {"tune", "tsa5511", "100M", "-p", "ch341:d:1/9"}, with([](Ch341Options&) {}),
       "plltune: ch341:d:1/9: no CH341A at d:1/9 \\(in its I2C mode its USB ids are 1a86:5512; at 1a86:5523 it is in "
       "its serial mode, which a jumper on the board changes; plltune ports lists the adapters it sees\\)\n",
       2, 0},
      {"two, none named", {"tune", "tsa5511", "100M", "-p", "ch341:"},
       with([](Ch341Options& o) { o.second_adapter = true; }),
       "plltune: ch341: 2 CH341A adapters; name one: d:1/7 d:1/8\n", 2, 0},
      {"another program holds it", {"tune", "tsa5511", "100M", "-p", "ch341:"},
       with([](Ch341Options& o) { o.claimed = true; }), "plltune: ch341: busy: another program holds the adapter\n", 2,
       0},
      {"unplugged while watching", {"-w", "60", "status", "tsa5055", "-p", "ch341:d:1/7"},
       with([](Ch341Options& o) { o.unplug_after = 5; }),
       "plltune: ch341:d:1/7: the adapter stopped answering \\(LIBUSB_ERROR_NO_DEVICE\\); was it unplugged\\?\n", 1, 1},
      {"check", {"check", "-p", "ch341:"}, with([](Ch341Options&) {}),
       "plltune: ch341: makes I2C in the adapter: it has no lines to test one by one \\(plltune -p ch341: scan shows "
       "what answers\\)\n",
       2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ch341 model(c.options);
    ProgramRun r = run(c.args);
    EXPECT_THAT(r.err, testing::MatchesRegex(c.err));
    EXPECT_EQ(r.status, c.status);
    Ch341Counts counts = model.counts();
    EXPECT_EQ(counts.claims, c.claims);
    EXPECT_EQ(counts.releases, c.claims);
  }
}

// Ctrl-C or a kill gives the interface back.
TEST_F(Ch341Adapter, SignalsGiveTheAdapterBack) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Ch341Options o;
    o.bench = "sim:ser@0x2f8,tsa5055@0xc2,lock=never";
    Ch341 model(o);
    ProgramOptions p;
    p.stop_after_lines = 2;  // the heading and the first reading: then it watches
    p.stop_signal = sig;
    ProgramRun r = run({"-w", "60", "status", "tsa5055", "-p", "ch341:"}, {}, p);
    EXPECT_TRUE(r.stopped);
    Ch341Counts counts = model.counts();
    EXPECT_EQ(counts.claims, 1);
    EXPECT_EQ(counts.releases, 1);
  }
}

// The clock asked is the clock set; one faster than the chips take is
// the model's to catch.
TEST_F(Ch341Adapter, Clock) {
  for (auto [speed, hertz] : std::vector<std::pair<std::string, long>>{{"20k", 20000}, {"400k", 400000}}) {
    Ch341 model;
    ProgramRun r = run({"status", "tsa5511", "-p", "ch341:,speed=" + speed});
    EXPECT_EQ(r.status, 0) << r.err;
    Ch341Counts counts = model.counts();
    EXPECT_EQ(counts.hertz, hertz);
    EXPECT_EQ(counts.violations.size(), hertz > 100000 ? 1u : 0u);
  }
}

#ifdef PYTHON_PACKAGE_DIR
TEST_F(Ch341Adapter, PythonAsTheCommandLine) { python_as_the_command_line<Ch341, Ch341Options>("ch341:"); }
#endif

}  // namespace
