// SPDX-License-Identifier: MIT
// The fault matrix: each fault the bench can inject, on each adapter, and
// what the user sees from both programs: output, exit status, and how many
// port accesses the run took (its length on real hardware, at about 1 us an
// access). Nothing hangs but the lock poll, which is meant to run until the
// user interrupts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_program.h"

namespace {

// The octal escape ends after three digits, so the c that follows stays a letter; a hex escape
// would take it in as another digit. It is one raw byte, not UTF-8, and the comparison is byte for
// byte.
const char banner5055[] = "*** i\262c-TSA5055 Test plltune 1.2 *** \n";
const char banner3302[] = "*** i\262c- Test plltune 1.2 SDA3302 *** \n";
const char not_found[] = "Suche i2c-Interface...Interface nicht gefunden.\n";

// The address is padded to three hex digits and keeps both the prefix and the suffix: 0x2F8 prints
// as 0x2f8h.
std::string found(int port) {
  char line[64];
  std::snprintf(line, sizeof line, "Suche i2c-Interface... gefunden an Port 0x%03xh! \n", port);
  return line;
}

// Thirteen fixed lines, then one Unlock line for each status read without lock. The divider is
// 1600000000 / 125000 = 12800, sent as high and low byte: 50 * 256 + 0. Only ret and the Unlock
// count vary with the fault.
std::string tune5055_out(int port, int ret, int unlock_lines) {
  std::string out = banner5055 + found(port) +
                    " Init 206 \n"
                    "Freq: 1600000000 , Teiler n 12800 , Fres: 1600000000\n"
                    "Freq: 1600000000 , Teiler n 12800 , Fres: 1600\n"
                    "Step: 125000 \n"
                    " Q   : 4000000 \n"
                    " Div 1 : 50 \n"
                    " Div 2 : 0 \n"
                    " Cont1 : 206 \n"
                    " Cont2 : 2 \n"
                    "Ret: " + std::to_string(ret) + " \n"
                    "Read 0 \n";
  for (int i = 0; i < unlock_lines; ++i) out += "Unlock 1600000000 \n";
  return out;
}

// Divider 7028 is 27 * 256 + 116. There is no lock poll here, so the text ends with the deinit
// line whatever ret is.
std::string tune3302_out(int port, int ret) {
  return banner3302 + found(port) +
         " Init 206 \n"
         "Freq: 401950000 , Teiler n 7028 , Fres: 401950000\n"
         " Div 1 : 27 \n"
         " Div 2 : 116 \n"
         " Cont1 : 206 \n"
         " Cont2 : 2 \n"
         "Ret: " + std::to_string(ret) + " \n"
         "deinit 0\n";
}

// Picks the expected text in check. tuned_no_ack is built from tune3302's text alone, and the
// polls_ values and locks_after from tune5055's, so a row must not use them for the other program.
enum class Seen { not_found, tuned, tuned_no_ack, polls_no_ack, polls_unlocked, locks_after };

struct Expect {
  Seen seen;
  int status;        // for runs that end
  long max_accesses;  // for runs that end
  // Read for locks_after only; tuned on tune5055 expects exactly one Unlock line.
  int unlock_lines = 0;
};

// Both adapters share one expectation per program, so an access limit has to hold for the slower
// of the two.
struct Row {
  const char* fault;
  const char* serial;
  const char* parallel;
  Expect tune5055;
  Expect tune3302;
};

struct Adapter {
  const char* name;
  int port;
  const char* tune5055;
  const char* tune3302;
};
const Adapter serial{"serial", 0x2F8, TUNE5055, TUNE3302};
const Adapter parallel{"parallel", 0x278, TUNE5055_LPT, TUNE3302_LPT};

// Gives -1 when the trace is missing or has no end line, which check then reports as a failure
// instead of passing it as a short run.
long port_accesses(const std::string& trace) {
  std::ifstream in(trace);
  std::string line;
  long accesses = -1;
  while (std::getline(in, line)) {
    if (line.rfind("end: ", 0) == 0) accesses = std::stol(line.substr(5));
  }
  return accesses;
}

void check(const Adapter& a, const char* spec, bool is5055, const Expect& e) {
  SCOPED_TRACE(std::string(a.name) + " " + (is5055 ? "tune5055 " : "tune3302 ") + spec);
  ScratchDir dir;
  std::string trace = dir.file("trace.txt");
  ProgramOptions options{{}, {std::string("IIC_PORT=") + spec, "IIC_TRACE=" + trace}};
  const char* banner = is5055 ? banner5055 : banner3302;
  bool polls = e.seen == Seen::polls_no_ack || e.seen == Seen::polls_unlocked;
  // The 13 fixed lines plus 3 make 16; changing the text of tune5055_out means changing this
  // number too.
  if (polls) options.stop_after_lines = 16;  // three Unlock lines
  ProgramRun run = run_program(is5055 ? a.tune5055 : a.tune3302, options);
  EXPECT_EQ(run.err, "");
  switch (e.seen) {
    case Seen::not_found: EXPECT_EQ(run.out, std::string(banner) + not_found); break;
    case Seen::tuned: EXPECT_EQ(run.out, is5055 ? tune5055_out(a.port, 1, 1) : tune3302_out(a.port, 1)); break;
    case Seen::tuned_no_ack: EXPECT_EQ(run.out, tune3302_out(a.port, 0)); break;
    case Seen::polls_no_ack: EXPECT_EQ(run.out, tune5055_out(a.port, 0, 3)); break;
    case Seen::polls_unlocked: EXPECT_EQ(run.out, tune5055_out(a.port, 1, 3)); break;
    case Seen::locks_after: EXPECT_EQ(run.out, tune5055_out(a.port, 1, e.unlock_lines)); break;
  }
  // A polling run is interrupted, so its status and access count mean nothing and the row's zeros
  // for them go unread.
  if (polls) {
    EXPECT_TRUE(run.stopped);
  } else {
    EXPECT_FALSE(run.stopped);
    EXPECT_EQ(run.status, e.status);
    long accesses = port_accesses(trace);
    EXPECT_GE(accesses, 0);
    // With a limit of 0, as in AccessRefused, the two bounds together demand that no port was
    // touched at all.
    EXPECT_LE(accesses, e.max_accesses);
  }
}

class FaultMatrix : public testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, WhatTheUserSees) {
  const Row& row = GetParam();
  for (const Adapter* a : {&serial, &parallel}) {
    const char* spec = a == &serial ? row.serial : row.parallel;
    check(*a, spec, true, row.tune5055);
    check(*a, spec, false, row.tune3302);
  }
}

// googletest finds this by argument-dependent lookup, so it must stay in Row's namespace; failures
// then show the fault's name instead of raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.fault; }

const Expect not_found_row{Seen::not_found, 1, 100};

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrix,
    testing::Values(
        Row{"NoAdapter", "sim:none", "sim:none", not_found_row, not_found_row},
        Row{"NothingAttached", "sim:uart@0x2f8,uart@0x3f8", "sim:pport@0x278,pport@0x3bc,pport@0x378", not_found_row,
            not_found_row},
        Row{"AccessRefused", "sim:deny", "sim:deny", {Seen::not_found, 1, 0}, {Seen::not_found, 1, 0}},
        Row{"NoChip", "sim:nochip", "sim:nochip", {Seen::polls_no_ack, 0, 0}, {Seen::tuned_no_ack, 1, 1200}},
        Row{"SclStuckLow", "sim:stuck=scl", "sim:stuck=scl", {Seen::polls_no_ack, 0, 0},
            {Seen::tuned_no_ack, 1, 1000000}},
        Row{"SdaStuckLow", "sim:stuck=sda", "sim:stuck=sda", not_found_row, not_found_row},
        Row{"ClockStretching", "sim:stretch=200", "sim:stretch=200", {Seen::tuned, 0, 31000},
            {Seen::tuned, 0, 9400}},
        Row{"LocksLate", "sim:lock=4", "sim:lock=4", {Seen::locks_after, 0, 12000, 3}, {Seen::tuned, 0, 1200}},
        Row{"NeverLocks", "sim:lock=never", "sim:lock=never", {Seen::polls_unlocked, 0, 0}, {Seen::tuned, 0, 1200}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.fault); });

}  // namespace
