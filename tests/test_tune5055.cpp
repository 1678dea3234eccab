// SPDX-License-Identifier: MIT
// tune5055 run as a process on the bench: its output byte for byte, its exit
// status, and what reached the chip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "run_program.h"

namespace {

// Runs tune5055 against simulated benches and compares its output, from the banner to the polling
// for lock, with fixed text. tuned_1600 builds the output shared by the runs at 1600 MHz; the
// table and several tests append Unlock lines to it or replace one value in it. The IIC_PORT value
// of a run decides which adapters and chips exist and after how many status reads the chip reports
// lock. Separate tests cover the parallel build, a refused divider, endless polling, the bus
// transcript, an ordinary user and unusable IIC_PORT values.
const char banner[] = "*** i\262c-TSA5055 Test plltune 1.2 *** \n";

// 1600000000 / 125000 = 12800 = 50 * 256 + 0, hence Div 1 and Div 2. The text stops at the first
// status read; Unlock lines belong to the polling after it, so callers add as many as their bench
// causes.
std::string tuned_1600() {
  return std::string(banner) +
         "Suche i2c-Interface... gefunden an Port 0x2f8h! \n"
         " Init 206 \n"
         "Freq: 1600000000 , Teiler n 12800 , Fres: 1600000000\n"
         "Freq: 1600000000 , Teiler n 12800 , Fres: 1600\n"
         "Step: 125000 \n"
         " Q   : 4000000 \n"
         " Div 1 : 50 \n"
         " Div 2 : 0 \n"
         " Cont1 : 206 \n"
         " Cont2 : 2 \n"
         "Ret: 1 \n"
         "Read 0 \n";
}

// There is no transcript field: the table checks the output alone, and TranscriptOfTheDefaultRun
// looks at the bus.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string iic_port;
  std::string out;
  int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Tune5055 : public testing::TestWithParam<Case> {};

TEST_P(Tune5055, PrintsAndEnds) {
  const Case& c = GetParam();
  ProgramRun run = run_program(TUNE5055, {c.args, {"IIC_PORT=" + c.iic_port}});
  EXPECT_EQ(run.out, c.out);
  // Stays empty even where no adapter is found or the bench denies access; those rows report it on
  // standard output and exit with 1.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, c.status);
}

// lock=N makes the first N status reads return 0, and later ones 0x40. The first read is printed
// as Read, and each further read of 0 gives an Unlock line: lock=4 gives Read 0 and three Unlock
// lines, lock=1 none, and lock=0 prints Read 64 at once. Rows that are not about polling use
// lock=1 to keep it out of their text. The Parameter lines come before the banner because the
// options are read first; a last -f without a value prints none.
INSTANTIATE_TEST_SUITE_P(
    Runs, Tune5055,
    testing::Values(
        // The default bench locks on the third status read: one Unlock line.
        Case{"Default", {}, "sim", tuned_1600() + "Unlock 1600000000 \n", 0},
        Case{"Frequency1200MHz",
             {"-f", "1200000000"},
             "sim:lock=1",
             std::string("Parameter f= 1200000000 \n") + banner +
                 "Suche i2c-Interface... gefunden an Port 0x2f8h! \n"
                 " Init 206 \n"
                 "Freq: 1200000000 , Teiler n 9600 , Fres: 1200000000\n"
                 "Freq: 1200000000 , Teiler n 9600 , Fres: 1200\n"
                 "Step: 125000 \n"
                 " Q   : 4000000 \n"
                 " Div 1 : 37 \n"
                 " Div 2 : 128 \n"
                 " Cont1 : 206 \n"
                 " Cont2 : 2 \n"
                 "Ret: 1 \n"
                 "Read 0 \n",
             0},
        Case{"NoDigits",
             {"-f", "abc"},
             "sim:lock=1",
             std::string("Parameter f= 0 \n") + banner +
                 "Suche i2c-Interface... gefunden an Port 0x2f8h! \n"
                 " Init 206 \n"
                 "Freq: 0 , Teiler n 0 , Fres: 0\n"
                 "Freq: 0 , Teiler n 0 , Fres: 0\n"
                 "Step: 125000 \n"
                 " Q   : 4000000 \n"
                 " Div 1 : 0 \n"
                 " Div 2 : 0 \n"
                 " Cont1 : 206 \n"
                 " Cont2 : 2 \n"
                 "Ret: 1 \n"
                 "Read 0 \n",
             0},
        // Each -f is echoed, the last counts; other options and arguments
        // change nothing. The value is clamped to 32 bits.
        Case{"OptionsAndStrayArguments",
             {"-x", "-f", "  +99999999999", "stray", "-q", "-f", "1600000000", "-f"},
             "sim:lock=1",
             "Parameter f= 2147483647 \nParameter f= 1600000000 \n" + tuned_1600(),
             0},
        Case{"AdapterOn3F8Only",
             {"-f", "5000000"},
             "sim:ser@0x3f8,lock=0",
             std::string("Parameter f= 5000000 \n") + banner +
                 "Suche i2c-Interface... gefunden an Port 0x3f8h! \n"
                 " Init 206 \n"
                 "Freq: 5000000 , Teiler n 40 , Fres: 5000000\n"
                 "Freq: 5000000 , Teiler n 40 , Fres: 5\n"
                 "Step: 125000 \n"
                 " Q   : 4000000 \n"
                 " Div 1 : 0 \n"
                 " Div 2 : 40 \n"
                 " Cont1 : 206 \n"
                 " Cont2 : 2 \n"
                 "Ret: 1 \n"
                 "Read 64 \n",
             0},
        Case{"LockAfterAFewPolls", {}, "sim:lock=4",
             tuned_1600() + "Unlock 1600000000 \nUnlock 1600000000 \nUnlock 1600000000 \n", 0},
        Case{"NoAdapter", {}, "sim:none", std::string(banner) + "Suche i2c-Interface...Interface nicht gefunden.\n", 1},
        Case{"PlainUartsOnly", {}, "sim:uart@0x2f8,uart@0x3f8",
             std::string(banner) + "Suche i2c-Interface...Interface nicht gefunden.\n", 1},
        Case{"AccessRefused", {}, "sim:deny", std::string(banner) + "Suche i2c-Interface...Interface nicht gefunden.\n",
             1},
        Case{"ParallelAdapterOnlyIsNotSerial", {}, "sim:lpt@0x278",
             std::string(banner) + "Suche i2c-Interface...Interface nicht gefunden.\n", 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The parallel build runs the same program on the parallel adapter.
TEST(Tune5055Lpt, TunesThroughTheParallelPort) {
  // lock=1 is needed for tuned_1600 to be the complete output; the default bench would add an
  // Unlock line.
  ProgramRun run = run_program(TUNE5055_LPT, {{}, {"IIC_PORT=sim:lpt@0x3bc,lock=1"}});
  std::string expected = tuned_1600();
  // The count 6 covers 0x2f8h, and the new address is as long. If the text were no longer found,
  // replace would throw std::out_of_range.
  expected.replace(expected.find("0x2f8h"), 6, "0x3bch");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.status, 0);
}

// A divider the chip cannot take is printed, then nothing is sent or read:
// -8 would go out as 7F F8 and tune the chip to 4 095 MHz.
TEST(Tune5055, NegativeDividerIsNotSent) {
  ScratchDir dir;
  // The word after -f is taken as its value even when it begins with a dash.
  ProgramRun run = run_program(TUNE5055, {{"-f", "-1000000"}, {"IIC_PORT=sim", "IIC_TRACE=" + dir.file("trace")}});
  // -1000000 / 125000 = -8. Div 1 is seven bits of its high byte, 127, and Div 2 is the rest: -8 -
  // 127 * 256 = -32520, whose low byte is F8. The output ends before Ret and Read, since neither
  // the write nor the status read takes place.
  EXPECT_EQ(run.out, std::string("Parameter f= -1000000 \n") + banner +
                         "Suche i2c-Interface... gefunden an Port 0x2f8h! \n"
                         " Init 206 \n"
                         "Freq: -1000000 , Teiler n -8 , Fres: -1000000\n"
                         "Freq: -1000000 , Teiler n -8 , Fres: -1\n"
                         "Step: 125000 \n"
                         " Q   : 4000000 \n"
                         " Div 1 : 127 \n"
                         " Div 2 : -32520 \n"
                         " Cont1 : 206 \n"
                         " Cont2 : 2 \n");
  EXPECT_EQ(run.err,
            "tune5055: -1000000 Hz is outside the TSA5055's range (divider 0 to 32767: 0 to 4095875000 Hz); nothing "
            "was sent\n");
  EXPECT_EQ(run.status, 1);
  // The whole trace has to be this one line, so any message on the bus would fail the match.
  EXPECT_THAT(read_file(dir.file("trace")), testing::MatchesRegex("end: [0-9]+ port accesses\n"));
}

// A chip that never answers: the poll goes on for ever, one line a second.
TEST(Tune5055, NoChipPollsUntilStopped) {
  ProgramOptions options{{}, {"IIC_PORT=sim:nochip"}};
  // tuned_1600 is 13 lines, so 16 leaves room for three Unlock lines. The program does not end by
  // itself here; the limit and the expected text must change together.
  options.stop_after_lines = 16;
  ProgramRun run = run_program(TUNE5055, options);
  std::string expected = tuned_1600();
  // The unacknowledged write changes Ret alone: the read still prints 0, and the program goes on
  // to poll.
  expected.replace(expected.find("Ret: 1"), 6, "Ret: 0");
  EXPECT_EQ(run.out, expected + "Unlock 1600000000 \nUnlock 1600000000 \nUnlock 1600000000 \n");
  EXPECT_TRUE(run.stopped);
}

// The transcript shows what the chip received and answered.
TEST(Tune5055, TranscriptOfTheDefaultRun) {
  ScratchDir dir;
  std::string path = dir.file("trace.txt");
  ProgramRun run = run_program(TUNE5055, {{}, {"IIC_PORT=sim", "IIC_TRACE=" + path}});
  // An assertion, because the transcript of a run that failed would only add a confusing second
  // failure.
  ASSERT_EQ(run.status, 0);
  // C3 is the chip's address C2 with the read bit set. <00- is a byte from the chip that the
  // adapter does not acknowledge, which ends the read. The four bytes are sent a second time
  // before the polling starts, so read 1 is the printed Read, read 2 gives the Unlock line and
  // read 3, with 0x40, ends the program.
  EXPECT_EQ(read_file(path),
            "S C2+ 32+ 00+ CE+ 02+ P\n"
            "tsa5055@C2 received 32 00 CE 02: divider 12800, 1600000000 Hz, control 0xCE, band 0x02\n"
            "S C3+ <00- P\n"
            "tsa5055@C2 sent status 0x00 (read 1)\n"
            "S C2+ 32+ 00+ CE+ 02+ P\n"
            "tsa5055@C2 received 32 00 CE 02: divider 12800, 1600000000 Hz, control 0xCE, band 0x02\n"
            "S C3+ <00- P\n"
            "tsa5055@C2 sent status 0x00 (read 2)\n"
            "S C3+ <40- P\n"
            "tsa5055@C2 sent status 0x40 (read 3)\n"
            "end: 6878 port accesses\n");
}

// Without IIC_PORT the program uses the ports directly; an ordinary user is
// refused access, and the search finds nothing.
TEST(Tune5055, UnprivilegedUserFindsNoInterface) {
  // Switching to another user needs root, so an ordinary test run reports this test as skipped,
  // not as passed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
  ProgramRun run = run_unprivileged(TUNE5055);
  EXPECT_EQ(run.out, std::string(banner) + "Suche i2c-Interface...Interface nicht gefunden.\n");
  EXPECT_THAT(run.err, testing::MatchesRegex(refused_access_line("tune5055", serial_hint)));
  EXPECT_EQ(run.status, 1);
}

// A value of IIC_PORT that the port layer cannot use stops the program at
// its first port access, with one line on standard error.
TEST(Tune5055, UnusableBackendIsNamed) {
  struct Bad {
    std::string value;
    std::string message;
  };
  for (const Bad& bad : {
           Bad{"simulator",
               "tune5055: IIC_PORT: unknown value 'simulator' (expected io, io:ADDR, sim, sim:ITEM,..., the adapter's "
               "device /dev/..., or an I2C bus N)\n"},
           Bad{"sim:lock=soon", "tune5055: IIC_PORT: bad bench item 'lock=soon': lock takes a count of reads or 'never'\n"},
           Bad{"sim:ser@0x2f8,,", "tune5055: IIC_PORT: empty bench item in 'sim:ser@0x2f8,,'\n"},
           Bad{"sim:ser@0x2f8,lock", "tune5055: IIC_PORT: bad bench item 'lock': unknown word\n"},
       }) {
    ProgramRun run = run_program(TUNE5055, {{}, {"IIC_PORT=" + bad.value}});
    // The banner is already out when the value is rejected, but the search line is not.
    EXPECT_EQ(run.out, banner) << bad.value;
    EXPECT_EQ(run.err, bad.message);
    // 2 tells an unusable setting from the 1 of a search that found nothing.
    EXPECT_EQ(run.status, 2);
  }
}

}  // namespace
