// SPDX-License-Identifier: MIT
// tune3302 run as a process on the bench: its output byte for byte, its exit
// status, and what reached the chip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "run_program.h"

namespace {

// Runs the serial and parallel builds of tune3302 and compares what they print, how they exit and
// what the bench traced with fixed text. A table row gives the options and the IIC_PORT value that
// selects the bench, and one parameterized test runs it. The separate tests after the table cover
// the parallel build, dividers too large for 15 bits and a user without port access. Expected
// output is joined from shared pieces, this banner first. Its \262 is the single byte 0xB2, so the
// program must write Latin-1, not UTF-8.
const char banner[] = "*** i\262c- Test plltune 1.2 SDA3302 *** \n";
// A space follows the dots here but not in not_found. The output is compared exactly, so the two
// texts cannot share one prefix.
const char found_2f8[] = "Suche i2c-Interface... gefunden an Port 0x2f8h! \n";
const char not_found[] = "Suche i2c-Interface...Interface nicht gefunden.\n";

// out and transcript hold the complete output and trace, since both are compared for equality.
// test_tune5055.cpp has a Case with other fields; the unnamed namespace keeps the two types apart
// if both files are linked into one program.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string iic_port;
  std::string out;
  int status;
  std::string transcript;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in Case's namespace.
// Without it a failing row is shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Empty, but TEST_P needs it for GetParam. The plain TESTs named Tune3302 do not use it: the
// table's runs are listed as Runs/Tune3302, theirs as Tune3302.
class Tune3302 : public testing::TestWithParam<Case> {};

TEST_P(Tune3302, PrintsTunesAndCloses) {
  const Case& c = GetParam();
  ScratchDir dir;
  std::string trace = dir.file("trace.txt");
  ProgramRun run = run_program(TUNE3302, {c.args, {"IIC_PORT=" + c.iic_port, "IIC_TRACE=" + trace}});
  EXPECT_EQ(run.out, c.out);
  // Holds for the failing rows too: a missing chip or adapter shows in the output and the exit
  // status, not on standard error.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(read_file(trace), c.transcript);
}

// The divider is (f + 37300000) / 62500, cut to a whole number and then to an even one. By default
// 439250000 / 62500 is exactly 7028; HighBand gives 8596.8, so 8596, which receives 50000 Hz below
// the wanted frequency. Div 1 and Div 2 are its high and low bytes: 27 * 256 + 116 = 7028, sent as
// 1B 74. In the transcript + marks an acknowledged byte and - one that was not; NoChip still sends
// all its bytes, with the same 1102 accesses.
INSTANTIATE_TEST_SUITE_P(
    Runs, Tune3302,
    testing::Values(
        Case{"Default", {}, "sim",
             std::string(banner) + found_2f8 +
                 " Init 206 \n"
                 "Freq: 401950000 , Teiler n 7028 , Fres: 401950000\n"
                 " Div 1 : 27 \n"
                 " Div 2 : 116 \n"
                 " Cont1 : 206 \n"
                 " Cont2 : 2 \n"
                 "Ret: 1 \n"
                 "deinit 0\n",
             0,
             "S C0+ 1B+ 74+ CE+ 02+ P\n"
             "sda3302@C0 received 1B 74 CE 02: divider 7028, receive 401950000 Hz, control 0xCE, band 0x02\n"
             "end: 1102 port accesses\n"},
        // 2197 is odd and is made even: one step below the wanted frequency.
        Case{"EvenDivider", {"-f", "100012500"}, "sim",
             std::string(banner) + found_2f8 +
                 " Init 206 \n"
                 "Freq: 100012500 , Teiler n 2196 , Fres: 99950000\n"
                 " Div 1 : 8 \n"
                 " Div 2 : 148 \n"
                 " Cont1 : 206 \n"
                 " Cont2 : 1 \n"
                 "Ret: 1 \n"
                 "deinit 0\n",
             0,
             "S C0+ 08+ 94+ CE+ 01+ P\n"
             "sda3302@C0 received 08 94 CE 01: divider 2196, receive 99950000 Hz, control 0xCE, band 0x01\n"
             "end: 1102 port accesses\n"},
        Case{"HighBand", {"-f", "500000000"}, "sim",
             std::string(banner) + found_2f8 +
                 " Init 206 \n"
                 "Freq: 500000000 , Teiler n 8596 , Fres: 499950000\n"
                 " Div 1 : 33 \n"
                 " Div 2 : 148 \n"
                 " Cont1 : 206 \n"
                 " Cont2 : 4 \n"
                 "Ret: 1 \n"
                 "deinit 0\n",
             0,
             "S C0+ 21+ 94+ CE+ 04+ P\n"
             "sda3302@C0 received 21 94 CE 04: divider 8596, receive 499950000 Hz, control 0xCE, band 0x04\n"
             "end: 1102 port accesses\n"},
        // Ret 0 is a failed tune; the adapter is closed all the same.
        Case{"NoChip", {}, "sim:nochip",
             std::string(banner) + found_2f8 +
                 " Init 206 \n"
                 "Freq: 401950000 , Teiler n 7028 , Fres: 401950000\n"
                 " Div 1 : 27 \n"
                 " Div 2 : 116 \n"
                 " Cont1 : 206 \n"
                 " Cont2 : 2 \n"
                 "Ret: 0 \n"
                 "deinit 0\n",
             1, "S C0- 1B- 74- CE- 02- P\nend: 1102 port accesses\n"},
        Case{"NoAdapter", {}, "sim:none", std::string(banner) + not_found, 1, "end: 18 port accesses\n"},
        Case{"AccessRefused", {}, "sim:deny@0x2f8,deny@0x3f8", std::string(banner) + not_found, 1, "end: 0 port accesses\n"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Linked with the parallel module, set_strobe and io_disable act on the port.
TEST(Tune3302Lpt, TunesThroughTheParallelPort) {
  ProgramRun run = run_program(TUNE3302_LPT, {{}, {"IIC_PORT=sim"}});
  EXPECT_EQ(run.out, std::string(banner) +
                         "Suche i2c-Interface... gefunden an Port 0x278h! \n"
                         " Init 206 \n"
                         "Freq: 401950000 , Teiler n 7028 , Fres: 401950000\n"
                         " Div 1 : 27 \n"
                         " Div 2 : 116 \n"
                         " Cont1 : 206 \n"
                         " Cont2 : 2 \n"
                         "Ret: 1 \n"
                         "deinit 0\n");
  EXPECT_EQ(run.status, 0);
}

// A divider the chip cannot take (15 bits) is printed, not sent: the bytes
// would tune the chip somewhere else. The adapter is closed all the same.
TEST(Tune3302, DividerOutsideTheChipIsNotSent) {
  ScratchDir dir;
  for (const char* program : {TUNE3302, TUNE3302_LPT}) {
    ProgramRun run = run_program(program, {{"-f", "2100000000"}, {"IIC_PORT=sim", "IIC_TRACE=" + dir.file("trace")}});
    // One side has to be a std::string: comparing two char pointers would compare addresses, not
    // the paths.
    std::string found = program == std::string(TUNE3302) ? found_2f8 : "Suche i2c-Interface... gefunden an Port 0x278h! \n";
    // (2100000000 + 37300000) / 62500 gives 34196, above 32767. Div 1 keeps seven bits of the high
    // byte, 133 & 127 = 5, and Div 2 is the rest, 34196 - 5 * 256 = 32916. No Ret line follows, as
    // no tune was tried.
    EXPECT_EQ(run.out, std::string(banner) + found +
                           " Init 206 \n"
                           "Freq: 2100000000 , Teiler n 34196 , Fres: 2099950000\n"
                           " Div 1 : 5 \n"
                           " Div 2 : 32916 \n"
                           " Cont1 : 206 \n"
                           " Cont2 : 4 \n"
                           "deinit 0\n");
    std::string name = program == std::string(TUNE3302) ? "tune3302" : "tune3302-lpt";
    EXPECT_EQ(run.err, name + ": 2100000000 Hz is outside the SDA3302's range (divider 0 to 32767: -37300000 to "
                              "2010637500 Hz); nothing was sent\n");
    EXPECT_EQ(run.status, 1);
    // MatchesRegex must match the whole text, so a bus line before the end line fails it. The
    // number is left open because both builds run through here.
    EXPECT_THAT(read_file(dir.file("trace")), testing::MatchesRegex("end: [0-9]+ port accesses\n"));
  }
  // The last frequency whose divider fits is sent as always.
  ProgramRun run = run_program(TUNE3302, {{"-f", "2010699999"}, {"IIC_PORT=sim"}});
  // 2047999999 / 62500 is just under 32768, so it is cut to 32767 and made even, 32766. One hertz
  // more would reach 32768 and be refused.
  EXPECT_THAT(run.out, testing::HasSubstr("Teiler n 32766 , Fres: 2010575000\n"));
  EXPECT_THAT(run.out, testing::EndsWith("Ret: 1 \ndeinit 0\n"));
  EXPECT_EQ(run.status, 0);
}

TEST(Tune3302, UnprivilegedUserFindsNoInterface) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
  ProgramRun run = run_unprivileged(TUNE3302);
  EXPECT_EQ(run.out, std::string(banner) + not_found);
  // Refusal by the real ports puts a line on standard error, unlike the bench's deny items in the
  // table, which leave it empty.
  EXPECT_THAT(run.err, testing::MatchesRegex(refused_access_line("tune3302", serial_hint)));
  EXPECT_EQ(run.status, 1);
  // The parallel twin names its own devices.
  run = run_unprivileged(TUNE3302_LPT);
  EXPECT_THAT(run.err, testing::MatchesRegex(refused_access_line("tune3302-lpt", parallel_hint)));
  // A port address of one's own (a PCI card) is taken by the fixed programs
  // too: asked for, and refused like the usual ones.
  run = run_unprivileged(TUNE3302, {"IIC_PORT=io:0xd010"});
  EXPECT_EQ(run.out, std::string(banner) + not_found);
  EXPECT_THAT(run.err, testing::MatchesRegex(refused_access_line("tune3302", serial_hint)));
  EXPECT_EQ(run.status, 1);
}

}  // namespace
