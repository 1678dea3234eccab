// SPDX-License-Identifier: MIT
// The workbench commands as a process: raw transfers on every adapter, held
// against Debian's i2ctransfer on the fake kernel bus; sweeps across chip
// models with a known lock range, and their edges; the channel plans
// against their formulas and the published tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include <sys/stat.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "plltune_runs.h"
#include "run_program.h"

namespace {

using nlohmann::json;

// The first list is taken by value, so the caller's vector stays as it was and a shared list such
// as c.options can be extended again. The second list goes after the first, and callers rely on
// that order: options first, then the command, then its words.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The I2C_RDWR lines of the fake device layer's log: the messages as the
// kernel was handed them.
std::string messages_in(const std::string& log) {
  // Comparing whole logs would also compare the other calls the two programs make on the bus
  // device, so just the transfer lines are kept, in the order they were logged.
  std::string kept;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 can match at the start of the line and nowhere else, so this is a
    // starts-with test. getline has dropped the line end, which is put back so that two messages
    // cannot run together.
    if (line.rfind("ioctl I2C_RDWR", 0) == 0) kept += line + "\n";
  }
  return kept;
}

// --- transfer -----------------------------------------------------------------

// Debian's i2ctransfer and plltune transfer, given the same words on the
// fake kernel bus, hand the kernel the same messages and print the same.
TEST(Transfer, AsDebiansI2ctransferOnAKernelBus) {
  // command -v exits non-zero when the shell finds no such program. The test is then skipped,
  // since there is nothing to compare with.
  if (system("command -v i2ctransfer >/dev/null") != 0) GTEST_SKIP() << "i2c-tools are not installed";
  ScratchDir dir;
  // The words are given unchanged to both programs. The options are kept apart because they stand
  // in different places on the two command lines: before the bus number for i2ctransfer, after -p
  // 99 and before the command for plltune.
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> words;
  };
  // The third case spells the first one's bytes differently: 97 is 0x61, 50 is 0x32, octal 0316 is
  // 0xCE. In the fourth, 0xfe+ in a message of four stands for FE FF 00 01, and 0x01- for 01 00 FF
  // FE. A message without @ goes to the address of the one before it.
  const Case cases[] = {
      {{"-y"}, {"w4@0x61", "0x32", "0x00", "0xce", "0x02", "r1@0x61"}},
      // (A read of no bytes, which i2ctransfer hands the kernel, plltune
      // refuses on every bus: its case is among transfer's refusals.)
      {{"-y"}, {"w1@0x61", "0", "r2", "r1@0x60", "r1", "w0"}},
      // Value forms: decimal, octal, hexadecimal in either case.
      {{"-y", "-v"}, {"w4@97", "50", "0", "0316", "0X02", "r2"}},
      // Suffixes fill the rest of the message, wrapping at a byte.
      {{"-y", "-v"}, {"w4@0x61", "0xfe+", "w4", "0x01-", "w5", "0x30=", "w4", "0x30p"}},
      {{"-y", "-v"}, {"w0x3@0x61", "1", "0x7f+", "r1"}},
      {{"-y", "-v"}, {"w40@0x61", "0p", "r2@0x60"}},
      // Nobody at 0x63: nothing printed, status 1.
      {{"-y"}, {"w1@0x63", "0", "r1"}},
      // Without -y the question; standard input at its end answers no.
      {{}, {"w1@0x61", "0", "r2"}},
      {{"-v"}, {"w2@0x61", "0x10p", "r2"}},
  };
  for (const Case& c : cases) {
    std::string what = testing::PrintToString(c.words);
    std::string theirs_log = dir.file("theirs"), ours_log = dir.file("ours");
    // The inner with puts the bus number after the options, the outer one the messages after that:
    // -y 99 w1@0x61 0 r2. Each program gets a log of its own, so that their messages can be told
    // apart.
    ProgramOptions tool{with(with(c.options, {"99"}), c.words), i2c_env({"FAKEDEV_LOG=" + theirs_log})};
    tool.other_tool = true;
    ProgramRun theirs = run_program("i2ctransfer", tool);
    ProgramRun ours = plltune(with(with({"-p", "99"}, c.options), with({"transfer"}, c.words)),
                              i2c_env({"FAKEDEV_LOG=" + ours_log}));
    EXPECT_EQ(ours.out, theirs.out) << what;
    // The printed text shows what was read; a wrong byte in a write would not appear there.
    // Comparing the logged messages covers the writes too.
    EXPECT_EQ(messages_in(ours_log), messages_in(theirs_log)) << what;
    EXPECT_EQ(ours.status, theirs.status) << what << ours.err;
    // The empty check has to come first, since options[0] on an empty list is undefined behaviour
    // and two cases differ just there: one has no options, one has -v alone. Where -y leads,
    // standard error is not compared.
    if (c.options.empty() || c.options[0] != "-y") {
      EXPECT_EQ(ours.err, theirs.err) << what;  // the question, word for word
    }
    // The next case uses the same two names, so both logs are removed and what is compared there
    // can come from its own runs only.
    std::remove(theirs_log.c_str());
    std::remove(ours_log.c_str());
  }
}

// On every bit-banged adapter and backend the chip receives the bytes given
// and its answer is printed; a kernel driver's address needs -f.
TEST(Transfer, EveryAdapterPutsTheBytesOnTheBus) {
  ScratchDir dir;
  std::string tty = dir.file("ttyS9"), parport = dir.file("parport9");
  // The files are created empty to stand where a device node would be; the fake device environment
  // is then told which path to play, and as which kind of device.
  std::ofstream(tty).close();
  std::ofstream(parport).close();
  // The bench takes the address in its 8-bit form and transfer in its 7-bit form: 0x61 shifted
  // left by one is 0xC2, so w4@0x61 reaches this chip.
  const std::string bench = "sim:tsa5055@0xc2,lock=0";
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> env;
  };
  // The same chip model sits behind each of the five ways to the bus, so one set of expectations
  // serves them all. The bench cases leave env empty, and the loop fills it in.
  const Case cases[] = {
      {"bench, serial adapter", {"-p", bench}, {}},
      {"bench, parallel adapter", {"-p", bench, "--adapter", "parallel"}, {}},
      {"tty", {"-p", tty}, fake_device_env(tty, "tty", bench, "", dir.file("trace"))},
      {"ppdev", {"-p", parport}, fake_device_env(parport, "ppdev", bench, "", dir.file("trace"))},
      {"i2c-dev", {"-p", fake_bus, "-y"}, i2c_env({"FAKEDEV_BENCH=" + bench, "FAKEDEV_TRACE=" + dir.file("trace")})},
  };
  for (const Case& c : cases) {
    // c is const, so the environment is copied before a default is put in. That default names
    // another port, sim:deny, and the case passes only if the port given with -p is the one used.
    std::vector<std::string> env = c.env;
    if (env.empty()) env = {"IIC_PORT=sim:deny", "IIC_TRACE=" + dir.file("trace")};
    ProgramRun run = plltune(with(c.options, {"transfer", "w4@0x61", "0x32", "0x00", "0xce", "0x02", "r2"}), env);
    // The r2 has no address and so reads from 0x61, the address of the write before it. Both bytes
    // read are the chip's status, 0x40, which the tune tests print as in lock with ADC 0.
    EXPECT_EQ(run.out, "0x40 0x40\n") << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    // The chip's side of the transfer: its model took the four bytes in order and made a divider
    // of the first two, 0x3200 = 12800. Correct output alone would not show that the write had
    // arrived.
    EXPECT_THAT(read_file(dir.file("trace")), testing::HasSubstr("tsa5055@C2 received 32 00 CE 02: divider 12800"))
        << c.name;
    // The five cases share one trace name. Without this a case that wrote no trace could pass on
    // the text of the case before.
    std::remove(dir.file("trace").c_str());
  }

  // -y answers the question but does not stand for -f: an address a kernel driver holds is still
  // refused, with status 2. The same command with -f added, below, goes through and prints the
  // byte read.
  ProgramRun held = plltune({"-p", fake_bus, "-y", "transfer", "r1@0x61"}, i2c_env({"FAKEDEV_I2C_BUSY=61"}));
  EXPECT_EQ(held.err, std::string("plltune: 0xC2 (0x61) on the I2C bus ") + fake_bus +
                          " is held by a kernel driver (UU in the scan): -f writes to it all the same\n");
  EXPECT_EQ(held.status, 2);
  held = plltune({"-p", fake_bus, "-y", "-f", "transfer", "r1@0x61"}, i2c_env({"FAKEDEV_I2C_BUSY=61"}));
  EXPECT_EQ(held.out, "0x00\n");
  EXPECT_EQ(held.status, 0);
}

// Two kinds of failure are told apart by status: 2 for words that are refused, 1 for messages that
// were sent and not acknowledged. The messages are compared whole, so a change of wording in the
// program has to be made here as well.
TEST(Transfer, WordsItCannotReadAndMessagesNobodyTakes) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
    int status;
  };
  // A leading 0 means octal, so in '08' the number ends after the 0 and the 8 is taken for a
  // suffix, which is what its message complains of. Messages are numbered from 0: in w1@0x61 0
  // r1@0x63 the read that nobody answers is msg 1. The reserved address 0x03 is refused without
  // -a; with it the message is sent and finds nobody.
  const Case cases[] = {
      {{"r1"}, "plltune: transfer: 'r1': no address yet: the first message gives one (r1@0x61)\n", 2},
      {{"x1@0x61"},
       "plltune: transfer: 'x1@0x61': a message starts with r or w (r1@0x61, w4@0x61), and a write's data bytes are "
       "all given\n",
       2},
      {{"w1@0x61", "1", "2"},
       "plltune: transfer: '2': a message starts with r or w (r1@0x61, w4@0x61), and a write's data bytes are all "
       "given\n",
       2},
      {{"w2@0x61", "1"}, "plltune: transfer: the last write is short of 1 data byte(s)\n", 2},
      {{"w1@0x61", "0x100"}, "plltune: transfer: '0x100': not a data byte (0 to 0xff, then an optional suffix = + - p)\n", 2},
      {{"w1@0x61", "-1"}, "plltune: transfer: '-1': not a data byte (0 to 0xff, then an optional suffix = + - p)\n", 2},
      {{"w1@0x61", "08"}, "plltune: transfer: '08': the suffix after a data byte is = + - or p\n", 2},
      {{"r70000@0x61"}, "plltune: transfer: 'r70000@0x61': the length is 0 to 65535 (r1, w4@0x61)\n", 2},
      {{"r0@0x61", "r1@0x61"},
       "plltune: transfer: 'r0@0x61': a read of 0 bytes is refused: the chip drives SDA once it has acknowledged, and "
       "the bus could not be stopped\n",
       2},
      {{"r?@0x61"}, "plltune: transfer: 'r?@0x61': a length the chip sends first (?) is not taken: give the length\n", 2},
      {{"r1@0x61x"}, "plltune: transfer: 'r1@0x61x': the address after @ is a 7-bit address (0x61)\n", 2},
      {{"w1@0x03", "0"},
       "plltune: transfer: 'w1@0x03': 0x00-0x07 and 0x78-0x7f are reserved addresses: -a sends to them\n", 2},
      {{"-a", "w1@0x03", "0"},
       "plltune: transfer: msg 0 (write at 0x03) was not acknowledged on the serial adapter at 0x2f8 (bench)\n", 1},
      {{"w1@0x61", "0", "r1@0x63"},
       "plltune: transfer: msg 1 (read at 0x63) was not acknowledged on the serial adapter at 0x2f8 (bench)\n", 1},
      {{"--address", "0xc2", "r1@0x61"}, "plltune: --address does not apply to transfer: it addresses no chip\n", 2},
  };
  for (const Case& c : cases) {
    // The case's words follow the command, so -a and --address in them are also a check that
    // options are recognised after the command's name.
    ProgramRun run = plltune(with({"-p", "sim:tsa5511@0xc2", "transfer"}, c.words));
    EXPECT_EQ(run.err, c.err) << testing::PrintToString(c.words);
    // A failed transfer prints nothing on standard output, also where an earlier message of it
    // went through.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, c.status);
  }
  ProgramRun none = plltune({"-p", "sim", "transfer"});
  EXPECT_EQ(none.err, "plltune: transfer takes DESC [DATA]...\n");
}

TEST(Transfer, JsonGivesEveryMessage) {
  ProgramRun run = plltune({"-p", "sim:tsa5511@0xc2,lock=0", "-j", "transfer", "w2@0x61", "0x10+", "r1"});
  // An assertion and not an expectation: json::parse below throws on text that is not JSON, and
  // stopping here shows the program's own error instead.
  ASSERT_EQ(run.status, 0) << run.err;
  // Both sides are parsed, so spacing and the order of the keys do not matter. The address is
  // given in both forms, 194 = 0xC2 and 97 = 0x61; 0x10+ in a message of two became 16 and 17; the
  // byte read, 64, is 0x40.
  EXPECT_EQ(json::parse(run.out), json::parse(R"({"messages": [
      {"address": 194, "address7": 97, "read": false, "length": 2, "data": [16, 17]},
      {"address": 194, "address7": 97, "read": true, "length": 1, "data": [64]}]})"));
}

// --- sweep ------------------------------------------------------------------------

std::vector<json> json_lines(const std::string& out) {
  // With -j a sweep prints one JSON value per line, and each line is parsed by itself. json::parse
  // throws on an empty line or one that is not JSON, so stray text in the output fails the test
  // that calls this.
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// A chip that locks only from 900 to 1800 MHz: every step reports it, and the
// summary gives the range.
TEST(Sweep, ReportsTheChipsLockRange) {
  ProgramRun run = plltune({"-p", "sim:tsa5511@0xc2,lock=0,vco=900M-1800M", "-j", "--dwell", "0", "--wait", "0",
                            "sweep", "tsa5511", "800M", "2G", "50M"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<json> lines = json_lines(run.out);
  // Both ends are steps: (2000 - 800) / 50 = 24 intervals make 25 points. The loop below runs to
  // 25 and not to lines.size(), because the last line is the summary and has none of a step's
  // fields.
  ASSERT_EQ(lines.size(), 26u);  // 25 steps and the summary
  for (size_t i = 0; i < 25; ++i) {
    const json& p = lines[i];
    // Frequencies are whole hertz in 64 bits, since an int of 32 bits ends near 2.147 GHz. Step 2
    // is 800 + 2 x 50 = 900 MHz, the first one in lock.
    long long asked = 800000000LL + 50000000LL * static_cast<long long>(i);
    EXPECT_EQ(p["asked"], asked);
    // The division leaves no remainder, as 50 MHz is 800 steps of 62.5 kHz and 800 MHz is 12800 of
    // them. For that reason the tuned frequency can be expected to equal the one asked for.
    EXPECT_EQ(p["divider"], asked / 62500);
    EXPECT_EQ(p["tuned"], asked);
    EXPECT_EQ(p["acknowledged"], true);
    // Both ends of the chip's range count as inside; 900 and 1800 MHz are themselves steps of this
    // sweep, so the comparison at the limits is exercised.
    bool inside = asked >= 900000000LL && asked <= 1800000000LL;
    EXPECT_EQ(p["locked"], inside) << asked;
    EXPECT_EQ(p["status"], inside ? 0x40 : 0);
    EXPECT_EQ(p["adc"], 0);
    // A step without lock has null for its time to lock, so it cannot be mistaken for one that
    // locked in 0 ms.
    EXPECT_EQ(p["lock_ms"].is_null(), !inside);
  }
  // The range runs from the first step in lock to the last one. It is known no finer than the
  // steps, here 50 MHz; the next test asks for the edges themselves.
  EXPECT_EQ(lines.back(), json::parse(R"({"ranges": [{"from": 900000000, "to": 1800000000}]})"));

  // The table, and its summary with the strip.
  run = plltune({"-p", "sim:tsa5511@0xc2,lock=0,vco=900M-1800M", "--dwell", "0", "--wait", "0", "sweep", "tsa5511",
                 "800M", "2G", "200M"});
  // The expected text stops before the lock ms of the 1000 MHz step, so how long the lock took is
  // left open.
  EXPECT_THAT(run.out, testing::StartsWith("     asked MHz  divider      tuned MHz  ack  lock status ADC  lock ms\n"
                                           "           800    12800            800  yes  no   0x00     0        -\n"
                                           "          1000    16000           1000  yes  yes  0x40     0 "));
  // The strip has one character per step. From 800 to 2000 MHz by 200 there are seven, and the
  // five from 1000 to 1800 MHz are in lock. The range starts at 1000 here although the chip locks
  // from 900, because 900 is no step.
  EXPECT_THAT(run.out, testing::EndsWith("\nlocks from 1000 to 1800 MHz (dividers 16000 to 28800)\n"
                                         "800 |.#####.| 2000 MHz\n"));
  EXPECT_EQ(run.status, 0);
}

// The edges of the lock range, to the divider, where no step lands on them.
TEST(Sweep, EdgesAreBisectedToTheDivider) {
  // 901.3 MHz / 62.5 kHz = 14420.8: 14421 is the lowest divider that locks;
  // 1799.9 MHz / 62.5 kHz = 28798.4: 28798 the highest.
  std::vector<std::string> args = {"-p", "sim:tsa5511@0xc2,lock=0,vco=901.3M-1799.9M", "--dwell", "0", "--wait", "0",
                                   "--edges", "sweep", "tsa5511", "800M", "2G", "100M"};
  ProgramRun run = plltune(with({"-j"}, args));
  ASSERT_EQ(run.status, 0) << run.err;
  json summary = json_lines(run.out).back();
  // The steps bracket the edges: 900 MHz does not lock and 1000 does, so the lower edge lies
  // between dividers 14400 and 16000; 1700 locks and 1800 does not, so the upper one lies between
  // 27200 and 28800.
  EXPECT_EQ(summary["lowest_divider"], 14421);
  EXPECT_EQ(summary["highest_divider"], 28798);

  run = plltune(args);
  // The same two dividers as frequencies: 14421 x 62.5 kHz = 901.3125 MHz, just inside the lower
  // limit, and 28798 x 62.5 kHz = 1799.875 MHz, just inside the upper.
  EXPECT_THAT(run.out, testing::HasSubstr("lowest divider that locks: 14421 (901.3125 MHz)\n"
                                          "highest divider that locks: 28798 (1799.875 MHz)\n"));
  // Bisection: about log2(100 MHz / 62.5 kHz) = 11 tunes an edge.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("edges found in (\\d+) more tunes")));
  // Each bracket is 1600 dividers wide, so halving takes about 11 tunes an edge and 22 for both;
  // 24 leaves two to spare, while trying the dividers one by one would go far beyond it. m refers
  // into run.out, so it has to be read before run is assigned again.
  EXPECT_LE(std::stoi(m[1]), 24);

  // A range that begins before FROM has no lower edge inside the sweep.
  run = plltune({"-p", "sim:tsa5511@0xc2,lock=0,vco=500M-1799.9M", "--dwell", "0", "--wait", "0", "--edges", "sweep",
                 "tsa5511", "800M", "2G", "100M"});
  // The chip already locks at 800 MHz, the first step, so there is no step without lock below it
  // to bisect from. The upper edge is still found as before.
  EXPECT_THAT(run.out, testing::HasSubstr("lowest divider that locks: below FROM (it locks at FROM)\n"
                                          "highest divider that locks: 28798 (1799.875 MHz)\n"));
}

TEST(Sweep, CsvPlotAndAChipWithoutStatus) {
  ScratchDir dir;
  ProgramRun run = plltune({"-p", "sim:tsa5511@0xc2,lock=0,vco=900M-1000M", "--csv", "--dwell", "0", "--wait", "0",
                            "--plot", dir.file("lock.svg"), "sweep", "tsa5511", "850M", "1050M", "50M"});
  ASSERT_EQ(run.status, 0) << run.err;
  // In CSV yes and no are 1 and 0, the status is decimal (64 = 0x40), and a step without lock
  // leaves lock_ms empty. The text again stops before the first measured time.
  EXPECT_THAT(run.out, testing::StartsWith("asked,divider,tuned,acknowledged,locked,status,adc,lock_ms\n"
                                           "850000000,13600,850000000,1,0,0,0,\n"
                                           "900000000,14400,900000000,1,1,64,0,"));
  // With --csv the summary is looked for on standard error; in the table sweep above it came on
  // standard output, after the rows.
  EXPECT_THAT(run.err, testing::HasSubstr("locks from 900 to 1000 MHz (dividers 14400 to 16000)\n"));
  std::string svg = read_file(dir.file("lock.svg"));
  EXPECT_THAT(svg, testing::StartsWith("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_THAT(svg, testing::EndsWith("</svg>\n"));
  EXPECT_THAT(svg, testing::HasSubstr(">TSA5511 swept from 850 to 1050 MHz in steps of 50 MHz</text>"));
  // The three steps in lock, 900 to 1000 MHz, are one band with no seam,
  // from halfway below the first to halfway above the last.
  std::smatch band;
  // band is used by index below, so the match is asserted. It refers into svg, which has to stay
  // alive and unchanged until both numbers are read.
  ASSERT_TRUE(std::regex_search(svg, band, std::regex("<rect x=\"([0-9.]+)\" y=\"40\" width=\"([0-9.]+)\" "
                                                      "height=\"160\" fill=\"#7c7\"/>")));
  // The plot area starts at x = 60 and is 700 wide for the 200 MHz swept. The band begins halfway
  // between 850 and 900, at 875 MHz: 60 + 700 x 25 / 200 = 147.5. It ends at 1025 MHz, so it
  // covers 150 MHz and is 700 x 150 / 200 = 525 wide. Both values are exact in a double, so they
  // can be compared for equality.
  EXPECT_EQ(std::stod(band[1]), 60 + 700 * 25.0 / 200);
  EXPECT_EQ(std::stod(band[2]), 700 * 150.0 / 200);
  // The first and the last place of the colour are the same, so it occurs once: three bands side
  // by side would look alike in the picture but have it three times. That it occurs at all was
  // shown by the match above.
  EXPECT_EQ(svg.find("#7c7"), svg.rfind("#7c7"));
  // Frequencies ticked every 50 MHz, the ADC from 0 to 7.
  for (const char* tick : {">850<", ">900<", ">950<", ">1000<", ">1050<", ">0<", ">7<", ">ADC<"}) {
    // The > and < take in the whole label, so >0< is satisfied by a label of just 0 and not by the
    // last digit of 850.
    EXPECT_THAT(svg, testing::HasSubstr(tick));
  }

  // A STEP beyond TO, up to the largest there is, tunes FROM alone.
  run = plltune({"-p", "sim:tsa5511@0xc2,lock=0", "--csv", "--dwell", "0", "--wait", "0", "sweep", "tsa5511", "850M",
                 "1050M", "9223372036854775807"});
  ASSERT_EQ(run.status, 0) << run.err;
  // FROM plus this STEP, the largest signed 64-bit number, does not fit in 64 bits, so the sweep
  // has to end without relying on that sum. MatchesRegex must match the whole output: the heading
  // and one row, with 850 MHz / 62.5 kHz = 13600.
  EXPECT_THAT(run.out, testing::MatchesRegex("asked,[^\n]*\n850000000,13600,[^\n]*\n"));

  // The SDA3302 has no status: it is tuned and acknowledged, lock unknown.
  run = plltune({"-p", "sim:sda3302@0xc0", "-j", "--dwell", "0", "sweep", "sda3302", "100M", "101M", "1M"});
  ASSERT_EQ(run.status, 0) << run.err;
  json first = json_lines(run.out)[0];
  EXPECT_EQ(first["acknowledged"], true);
  // Null and not false: for a chip with no lock to read, false would claim that it was seen out of
  // lock.
  EXPECT_TRUE(first["locked"].is_null());
  run = plltune({"-p", "sim:sda3302@0xc0", "--edges", "sweep", "sda3302", "100M", "101M", "1M"});
  EXPECT_EQ(run.err, "plltune: --edges: the SDA3302 has no lock to read\n");
  // Edges are found by asking at each divider whether the chip locks, which this chip cannot
  // answer. The command is refused as a wrong use, status 2, though the plain sweep above is
  // accepted.
  EXPECT_EQ(run.status, 2);
}

// Ctrl-C in the middle: the summary so far, the port given back, the status
// of an interrupted run.
TEST(Sweep, CtrlCEndsWithTheSummarySoFar) {
  // From 100 MHz to 2 GHz by 1 MHz is 1901 steps, each with a dwell, so the sweep is still far
  // from its end when the signal comes after a few lines of output.
  ProgramOptions options{{"-p", "sim:tsa5511@0xc2,lock=never", "--dwell", "20", "--wait", "0", "sweep", "tsa5511",
                          "100M", "2G", "1M"},
                         {"IIC_PORT=sim:deny"}};
  options.stop_after_lines = 4;
  options.stop_signal = SIGINT;
  options.read_after_stop = true;
  ProgramRun run = run_program(PLLTUNE, options);
  // 128 + 2, the shell's status for a program ended by SIGINT, so a script can tell an interrupted
  // sweep from a finished or a failed one.
  EXPECT_EQ(run.status, 130) << run.err;
  // How far the sweep came depends on timing, so the expected text ends before the upper
  // frequency. The chip is set not to lock, which makes the rest of the line the same on each run.
  EXPECT_THAT(run.out, testing::HasSubstr("\nno lock from 100 to "));
  EXPECT_EQ(run.err, "plltune: warning: the sweep drives the oscillator above the TSA5511's data-sheet range (to 1300 "
                     "MHz); swept all the same\nplltune: sweep interrupted\n");
}

// --- channels -----------------------------------------------------------------------

// Every channel of every plan from its formula, written here once more, and
// a few carriers read off the published tables.
// Each run starts a fresh bench, as a chip just powered on; with
// state=FILE the chips keep their registers from run to run, as on
// hardware: tune, then status finds the chip tuned and in lock.
TEST(Bench, StateLastsFromRunToRun) {
  ScratchDir dir;
  std::string state = dir.file("bench.state");
  ProgramRun tuned = plltune({"-p", "sim:tsa5059@0xc2", "tune", "tsa5059", "1.6G"}, {});
  ProgramRun fresh = plltune({"-p", "sim:tsa5059@0xc2", "status", "tsa5059"}, {});
  // Without state= the tune of the run before is gone. 0x82 is 0x80, the power-on reset, plus an
  // ADC of 2; the lock bit, 0x40, is clear.
  EXPECT_THAT(fresh.out, testing::HasSubstr("status 0x82: not in lock, power-on reset, ADC 2\n"));

  // Two chips share the state file. The second one is not addressed in this test, which shows that
  // a chip left alone gets its line too and that its zeros stay.
  std::string bench = "sim:tsa5059@0xc2,tsa5511@0xc4,state=" + state;
  tuned = plltune({"-p", bench, "tune", "tsa5059", "1.6G"}, {});
  ASSERT_EQ(tuned.status, 0) << tuned.err;
  // The line's numbers are the bytes sent: 32 00 is the divider 12800, 1.6 GHz in steps of 125
  // kHz; control 132 is 0x84 and band 192 is 0xC0. A chip that has not been written to has last=-.
  EXPECT_EQ(read_file(state),
            "# the bench's chips, a line each, as the last run left them (state=FILE)\n"
            "tsa5059@C2 writes=1 reads=3 divider=12800 frequency=1600000000 control=132 band=192 aux=-1 "
            "last=32,00,84,C0\n"
            "tsa5511@C4 writes=0 reads=0 divider=0 frequency=0 control=0 band=0 aux=-1 last=-\n");
  // The chip is tuned by one process and asked by another. In lock now, with the power-on bit
  // clear: 0x42 is 0x40 plus an ADC of 2, against 0x82 on the fresh bench.
  ProgramRun status = plltune({"-p", bench, "status", "tsa5059"}, {});
  EXPECT_EQ(status.out, "tsa5059 at 0xC2 (0x61), over the serial adapter at 0x2f8 (bench)\n"
                        "status 0x42: in lock, ADC 2\n");
  EXPECT_EQ(status.status, 0) << status.err;
  // The counts go on from the earlier run: the status command adds one read to the three of the
  // tune, and no write.
  EXPECT_THAT(read_file(state), testing::HasSubstr("tsa5059@C2 writes=1 reads=4 "));
  // The chip itself says what it holds: the bytes of the last run's tune.
  std::string trace = dir.file("trace");
  // A lone read through transfer sends the chip no data, so the bytes it last received are still
  // the tune's.
  plltune({"-p", bench, "transfer", "r1@0x61"}, {"IIC_TRACE=" + trace});
  EXPECT_THAT(read_file(state), testing::HasSubstr("last=32,00,84,C0\n"));
  // A chip the file names that the bench does not hold is left out; a
  // line that is no chip's state is refused before the bus is touched.
  std::ofstream(state, std::ios::app) << "tsa5055@C6 writes=1 reads=9 divider=1 frequency=1 control=1 band=1 aux=-1 last=-\n";
  EXPECT_EQ(plltune({"-p", bench, "status", "tsa5059"}, {}).status, 0);
  // The temporary stream is closed at the end of the statement, so the line is in the file before
  // the next run starts.
  std::ofstream(state, std::ios::app) << "tsa5059@C2 writes=lots\n";
  ProgramRun refused = plltune({"-p", bench, "status", "tsa5059"}, {});
  EXPECT_EQ(refused.err, "plltune: bad bench item 'state=" + state + "': line 5: not a chip's state: "
                         "'tsa5059@C2 writes=lots'\n");
  EXPECT_EQ(refused.status, 2);
  // A file that cannot be written ends the run, said.
  ProgramRun unwritable = plltune({"-p", "sim:tsa5511@0xc2,state=" + dir.file("none/state"), "tune", "tsa5511", "1G"}, {});
  // The folder of the state file does not exist, so the file cannot be created. The state could
  // not be kept, and the run must not end with status 0 as if it had been.
  EXPECT_EQ(unwritable.err, "plltune: iic bench: state=" + dir.file("none/state") + ": No such file or directory\n");
  EXPECT_NE(unwritable.status, 0);
}

// The plans are built here from runs of evenly spaced channels and compared with what the program
// lists, both names and carriers. A few carriers entered as plain numbers follow, so that a
// mistake made alike in both sets of formulas would still show.
TEST(Channels, EveryChannelFromItsFormula) {
  // One evenly spaced stretch of a plan, first and last included: channel n has its carrier at
  // base + spacing x (n - first). A stretch of a single channel has spacing 0, which plays no part
  // there, as n - first is 0.
  struct Run {
    const char* prefix;
    int first, last;
    double base, spacing;  // MHz
  };
  struct Plan {
    const char* name;
    std::vector<Run> runs;
  };
  // The runs go by channel number and not by frequency, as the listing is compared in order:
  // channel 1 at 73.25 MHz stands before channel 2 at 55.25, and 95 to 99 lie back at 91.25 to
  // 115.25 MHz. Channel 22, for example, is 121.25 + 8 x 6 = 169.25 MHz.
  const std::vector<Run> irc = {{"", 1, 1, 73.25, 0},      {"", 2, 4, 55.25, 6},     {"", 5, 6, 79.25, 6},
                                {"", 7, 13, 175.25, 6},    {"", 14, 22, 121.25, 6},  {"", 23, 36, 217.25, 6},
                                {"", 37, 94, 301.25, 6},   {"", 95, 99, 91.25, 6},   {"", 100, 158, 649.25, 6}};
  // Each row must keep the order in which the program lists the plan, E before S in ccir. The gaps
  // are part of the check: a channel between E12 and E21 would change the size of the list.
  const Plan plans[] = {
      {"ccir",
       {{"E", 2, 2, 48.25, 0}, {"E", 3, 3, 55.25, 0}, {"E", 4, 4, 62.25, 0}, {"E", 5, 12, 175.25, 7},
        {"E", 21, 69, 471.25, 8}, {"S", 1, 1, 105.25, 0}, {"S", 2, 10, 112.25, 7}, {"S", 11, 20, 231.25, 7},
        {"S", 21, 41, 303.25, 8}}},
      {"oirt",
       {{"R", 1, 1, 49.75, 0}, {"R", 2, 2, 59.25, 0}, {"R", 3, 3, 77.25, 0}, {"R", 4, 4, 85.25, 0},
        {"R", 5, 5, 93.25, 0}, {"R", 6, 12, 175.25, 8}, {"", 21, 69, 471.25, 8}}},
      {"us", {{"", 2, 2, 55.25, 0}, {"", 3, 3, 61.25, 0}, {"", 4, 4, 67.25, 0}, {"", 5, 5, 77.25, 0},
              {"", 6, 6, 83.25, 0}, {"", 7, 13, 175.25, 6}, {"", 14, 69, 471.25, 6}}},
      {"us-cable-irc", irc},
      {"japan", {{"", 1, 3, 91.25, 6}, {"", 4, 7, 171.25, 6}, {"", 8, 8, 193.25, 0}, {"", 9, 12, 199.25, 6},
                 {"", 13, 62, 471.25, 6}}},
  };
  // The cast cuts off the fraction, so half a hertz is added first: a product that comes out a
  // hair below the whole number is then still rounded to it. This holds for positive values, which
  // the carriers are.
  auto hz = [](double mhz) { return static_cast<long long>(mhz * 1e6 + 0.5); };
  for (const Plan& plan : plans) {
    ProgramRun run = plltune({"-j", "channels", plan.name}, {});
    ASSERT_EQ(run.status, 0) << run.err;
    json listed = json::parse(run.out);
    json expected = json::array();
    for (const Run& r : plan.runs) {
      for (int n = r.first; n <= r.last; ++n) {
        // With an empty prefix the name is the bare number, but still a string, as the channels
        // are compared as strings.
        expected.push_back({{"channel", r.prefix + std::to_string(n)}, {"vision", hz(r.base + r.spacing * (n - r.first))}});
      }
    }
    // The loop below indexes both lists by the same i, so it must not start when one of them is
    // shorter.
    ASSERT_EQ(listed.size(), expected.size()) << plan.name;
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i]["channel"], expected[i]["channel"]) << plan.name;
      EXPECT_EQ(listed[i]["vision"], expected[i]["vision"]) << plan.name << " " << expected[i]["channel"];
    }
  }
  // HRC: k x 6.0003 MHz, k = (IRC carrier - 1.25) / 6.
  json hrc = json::parse(plltune({"-j", "channels", "us-cable-hrc"}, {}).out);
  json irc_listed = json::parse(plltune({"-j", "channels", "us-cable-irc"}, {}).out);
  ASSERT_EQ(hrc.size(), irc_listed.size());
  for (size_t i = 0; i < hrc.size(); ++i) {
    // The carrier less 1.25 MHz is a whole multiple of 6 MHz, so the integer division is exact.
    // Channel 2: (55.25 - 1.25) / 6 = 9, and 9 x 6.0003 MHz = 54.0027 MHz, the value also given in
    // the table below.
    long long k = (irc_listed[i]["vision"].get<long long>() - 1250000) / 6000000;
    EXPECT_EQ(hrc[i]["vision"], k * 6000300) << hrc[i]["channel"];
  }

  // Read off the tables by hand.
  struct Known {
    const char* plan;
    const char* channel;
    long long vision;
  };
  // Mostly the ends of runs, where a wrong base, spacing or count shows most: E69 is 471.25 + 48 x
  // 8 = 855.25 MHz, and S20 is 231.25 + 9 x 7 = 294.25 MHz.
  for (const Known& k : {Known{"ccir", "E21", 471250000}, Known{"ccir", "E69", 855250000}, Known{"ccir", "E12", 224250000},
                         Known{"ccir", "S10", 168250000}, Known{"ccir", "S20", 294250000}, Known{"ccir", "S41", 463250000},
                         Known{"oirt", "R12", 223250000}, Known{"us", "13", 211250000}, Known{"us", "69", 801250000},
                         Known{"us-cable-irc", "22", 169250000}, Known{"us-cable-irc", "36", 295250000},
                         Known{"us-cable-irc", "94", 643250000}, Known{"us-cable-irc", "99", 115250000},
                         Known{"us-cable-hrc", "2", 54002700}, Known{"us-cable-hrc", "7", 174008700},
                         Known{"japan", "7", 189250000}, Known{"japan", "12", 217250000},
                         Known{"japan", "62", 765250000}}) {
    json listed = json::parse(plltune({"-j", "channels", k.plan}, {}).out);
    auto found = std::find_if(listed.begin(), listed.end(), [&](const json& c) { return c["channel"] == k.channel; });
    // found is dereferenced in the next line, so a channel that is not listed has to end the test
    // here.
    ASSERT_NE(found, listed.end()) << k.plan << " " << k.channel;
    EXPECT_EQ((*found)["vision"], k.vision) << k.plan << " " << k.channel;
  }
}

// A channel tunes its vision carrier plus the tuner's IF.
TEST(Channels, TuneAChannel) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // how the frequency came
    long long divider;
  };
  // The divider is the oscillator over the chip's step, rounded to the nearest where it is not
  // whole: S11 with an IF of 38.9 MHz gives 270.15 MHz / 62.5 kHz = 4322.4, hence 4322. The
  // tsa5523 adds its own 37.3 MHz when neither --if nor the plan says otherwise, also to the plain
  // 600 MHz: 637.3 MHz / 50 kHz = 12746.
  const Case cases[] = {
      // (471.25 + 38.9) MHz / 50 kHz
      {{"tsa5523", "E21", "--if", "38.9M"}, "E21 (ccir): vision carrier 471.25 MHz, IF 38.9 MHz", 10203},
      {{"tsa5523", "e21"}, "E21 (ccir): vision carrier 471.25 MHz, IF 37.3 MHz", 10171},
      {{"tsa5523", "R6", "--if", "38.9M"}, "R6 (oirt): vision carrier 175.25 MHz, IF 38.9 MHz", 4283},
      {{"tsa5523", "--plan", "us", "2", "--if", "45.75M"}, "2 (us): vision carrier 55.25 MHz, IF 45.75 MHz", 2020},
      // A plan whose tuners use an IF of their own gives it, unless --if does:
      // (55.25 + 45.75) MHz / 50 kHz; (471.25 + 58.75) MHz / 62.5 kHz.
      {{"tsa5523", "--plan", "us", "2"}, "2 (us): vision carrier 55.25 MHz, IF 45.75 MHz (the us plan's tuners')", 2020},
      {{"tsa5511", "--plan", "japan", "13"},
       "13 (japan): vision carrier 471.25 MHz, IF 58.75 MHz (the japan plan's tuners'): oscillator 530 MHz", 8480},
      // Under a TV plan a bare number is the plan's channel of that number.
      {{"tsa5523", "--plan", "oirt", "5"}, "R5 (oirt): vision carrier 93.25 MHz, IF 37.3 MHz", 2611},
      // A chip without an IF of its own: the oscillator is the carrier plus --if.
      {{"tsa5511", "S11", "--if", "38.9M"},
       "S11 (ccir): vision carrier 231.25 MHz, IF 38.9 MHz: oscillator 270.15 MHz", 4322},
      // A satellite tuner's IF: RF less the LNB's oscillator.
      {{"tsa5055", "11.7G", "--lnb", "9750M"}, "11700 MHz, less the LNB's 9750 MHz: 1950 MHz", 15600},
      {{"tsa5511", "--plan", "fm", "98.5M", "--if", "10.7M"}, "FM 98.5 MHz, IF 10.7 MHz: oscillator 109.2 MHz", 1747},
      // A frequency under a TV plan is still a frequency.
      {{"tsa5523", "--plan", "ccir", "600M"}, "tsa5523 at 0xC0 (0x60): 600000000 Hz", 12746},
  };
  for (const Case& c : cases) {
    // The command bytes works out what would be sent without sending it, so no bench is set up for
    // these cases.
    ProgramRun run = plltune(with({"bytes"}, c.args), {});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.first_line);
    // The comma belongs to the check: without it an expected divider of 2020 would also be found
    // in 20203.
    EXPECT_THAT(run.out, testing::HasSubstr("divider " + std::to_string(c.divider) + ","));
  }

  // The chip receives it.
  ScratchDir dir;
  ProgramRun run = plltune({"tune", "tsa5523", "E21", "--if", "38.9M"},
                           {"IIC_PORT=sim:tsa5523@0xc0", "IIC_TRACE=" + dir.file("trace")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The same tune as the first case above, now sent: 0x27DB is 10203.
  EXPECT_THAT(read_file(dir.file("trace")), testing::HasSubstr("tsa5523@C0 received 27 DB CE 30: divider 10203"));

  // What cannot be read as a channel or a frequency is refused and not guessed at. A bare 21 fits
  // two channels of the ccir plan, so the user has to choose, while 5 under oirt above fits R5
  // alone and is taken.
  struct Wrong {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Wrong& w : {
           Wrong{{"tsa5523", "E99"}, "plltune: no channel or frequency 'E99' (plltune channels lists the channel plans)\n"},
           Wrong{{"tsa5523", "--plan", "ccir", "E99"},
                 "plltune: no channel 'E99' in the ccir plan (E2-E4 E5-E12 E21-E69 S1 S2-S10 S11-S20 S21-S41)\n"},
           // Never hertz: 21 was tuned as 21 Hz.
           Wrong{{"tsa5523", "--plan", "ccir", "21"}, "plltune: 21 is E21 or S21 in the ccir plan: name the channel\n"},
           Wrong{{"tsa5523", "--plan", "us", "70"},
                 "plltune: no channel 70 in the us plan (2-4 5-6 7-13 14-69); a frequency takes its unit (70M)\n"},
           // Without a plan a bare number is neither hertz nor a channel.
           Wrong{{"tsa5523", "14"},
                 "plltune: 14: a frequency needs a unit (14M?), and a channel number its plan (--plan ccir, us, "
                 "us-cable-irc, us-cable-hrc, japan)\n"},
           Wrong{{"tsa5523", "--plan", "mars", "E21"},
                 "plltune: --plan takes ccir, oirt, us, us-cable-irc, us-cable-hrc, japan, fm, not 'mars'\n"},
           Wrong{{"tsa5511", "--plan", "fm", "120M"},
                 "plltune: 120M is in no FM band (CCIR 87.5-108, Americas 88-108, Japan 76-95, OIRT 65.9-74 MHz)\n"},
           Wrong{{"tsa5055", "9G", "--lnb", "9750M"}, "plltune: 9000 MHz is not above the LNB's oscillator, 9750 MHz\n"},
           Wrong{{"tsa5511", "1.6G", "--if", "38.9M"},
                 "plltune: --if does not apply to bytes tsa5511: the tsa5511 has no IF (plltune chips lists each chip's "
                 "settings); a tuner's IF is added to a channel (--plan, or a channel named)\n"},
       }) {
    ProgramRun wrong = plltune(with({"bytes"}, w.args), {});
    EXPECT_EQ(wrong.err, w.err) << testing::PrintToString(w.args);
    // These are all errors in the words given, so the status is 2, as for transfer's refused
    // words.
    EXPECT_EQ(wrong.status, 2);
  }
}

}  // namespace

// --- named tuners ----------------------------------------------------------------

namespace {

// A tuner file in a scratch directory, found through XDG_CONFIG_HOME.
struct TunerFile {
  ScratchDir dir;
  // Lays out the folder as the program looks for it, plltune/tuners under the configuration
  // folder. The stream is a temporary and closes at the end of its statement, so the text is
  // complete in the file when the constructor returns.
  explicit TunerFile(const std::string& text) {
    std::string config = dir.file("plltune");
    mkdir(config.c_str(), 0700);
    std::ofstream(config + "/tuners") << text;
  }
  std::string path() const { return dir.file("plltune/tuners"); }
  // The variables a run needs to find this file, added to the caller's own. IIC_PORT=sim:deny is
  // added only if the caller gave no IIC_PORT, so a tuner without a port does not depend on the
  // environment the tests are started in.
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    more.push_back("XDG_CONFIG_HOME=" + dir.path());
    if (std::none_of(more.begin(), more.end(), [](const std::string& e) { return e.rfind("IIC_PORT=", 0) == 0; })) {
      more.push_back("IIC_PORT=sim:deny");
    }
    return more;
  }
};

// The two tuners differ on purpose: satbox has a port and an address that belong together, tv has
// neither and writes its chip in capitals. Several tests expect these names, in this order.
const char tuners_text[] =
    "# the bench's tuners\n"
    "[satbox]\n"
    "chip = tsa5055\n"
    "port = sim:tsa5055@0xc4,lock=0\n"
    "address = 0xc4\n"
    "\n"
    "[tv]\n"
    "chip = TSA5523\n"
    "if = 38.9M\n"
    "even = yes\n";

}  // namespace

TEST(Tuners, ATunerStandsForItsSettings) {
  TunerFile file(tuners_text);
  ProgramRun run = plltune({"-t", "satbox", "tune", "1.2G"}, file.env({"IIC_TRACE=" + file.dir.file("trace")}));
  // The tuner supplies chip, port and address, so tune is given the frequency alone. 1.2 GHz / 125
  // kHz = 9600 = 0x2580, the second and third bytes; the first is the tuner's address, C4, and not
  // the chip's usual C2.
  EXPECT_EQ(run.out,
            "tsa5055 at 0xC4 (0x62): 1200000000 Hz\n"
            "divider 9600, step 125000 Hz, tuned to 1200000000 Hz\n"
            "bytes: C4 25 80 CE 02\n"
            "sent over the serial adapter at 0x2f8 (bench): acknowledged\n"
            "status 0x40: in lock, ADC 0\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(read_file(file.dir.file("trace")), testing::HasSubstr("tsa5055@C4 received 25 80 CE 02"));

  // The command line over the tuner: its address, its chip; and a tuner's
  // port left alone by a command that opens none.
  run = plltune({"-t", "satbox", "-a", "0xc2", "bytes", "1.2G"}, file.env());
  EXPECT_THAT(run.out, testing::StartsWith("tsa5055 at 0xC2 (0x61)"));
  run = plltune({"--tuner=tv", "bytes", "E21"}, file.env());
  EXPECT_THAT(run.out, testing::HasSubstr("E21 (ccir): vision carrier 471.25 MHz, IF 38.9 MHz\n"));
  // (471.25 + 38.9) MHz / 50 kHz is 10203, an odd number; the tuner's even = yes makes it 10202.
  EXPECT_THAT(run.out, testing::HasSubstr("divider 10202, step 50000 Hz"));  // --even
  // A chip named on the command line replaces the tuner's. The tuner's IF is then not applied, nor
  // is it an error, although --if typed for a tsa5511 with a plain frequency is refused.
  run = plltune({"-t", "tv", "bytes", "tsa5511", "1G"}, file.env());
  EXPECT_THAT(run.out, testing::StartsWith("tsa5511 at 0xC2 (0x61): 1000000000 Hz\n"));

  run = plltune({"tuners"}, file.env());
  // The listing shows the settings as the file has them, the capitals of TSA5523 included, and in
  // the file's order.
  EXPECT_EQ(run.out, file.path() + ":\n"
                                   "  satbox       tsa5055  port sim:tsa5055@0xc4,lock=0, address 0xc4\n"
                                   "  tv           TSA5523  if 38.9M, even yes\n");
  json listed = json::parse(plltune({"-j", "tuners"}, file.env()).out);
  EXPECT_EQ(listed["tuners"][1], json::parse(R"({"name": "tv", "settings": {"chip": "TSA5523", "if": "38.9M",
                                                "even": "yes"}})"));

  // Without XDG_CONFIG_HOME the file is under HOME.
  ProgramRun home = plltune({"tuners"}, {"HOME=/nonexistent", "IIC_PORT=sim:deny"});
  EXPECT_THAT(home.out, testing::StartsWith("no tuner file /nonexistent/.config/plltune/tuners; a section per tuner"));
  // Asking for the list without having a file is no error: the answer says where it would be and
  // the status is 0. Naming a tuner with -t when there is no file is an error, as
  // TheFileIsReadStrictly checks.
  EXPECT_EQ(home.status, 0);
}

// A newer chip's settings in a tuner: the step, the prescaler, the charge
// pump, the ports, the auxiliary byte, each read as its option reads it.
TEST(Tuners, ANewerChipsSettings) {
  TunerFile file(
      "[dvbs]\n"
      "chip = tsa5059\n"
      "ref = 250k\n"
      "prescaler = off\n"
      "charge-pump = 260uA\n"
      "ports = 0x3\n"
      "\n"
      "[dvbt]\n"
      "chip = tua6034\n"
      "aux = 0x20\n"
      "ref = 31.25k\n"
      "\n"
      "[wrong]\n"
      "chip = tsa5059\n"
      "ref = 31.25k\n");
  ProgramRun run = plltune({"-t", "dvbs", "bytes", "2.5G"}, file.env());
  EXPECT_EQ(run.status, 0) << run.err;
  // 2.5 GHz / 250 kHz = 10000 = 0x2710, the two bytes after the address. The reference ratio comes
  // from the step: 4 MHz / 16 = 250 kHz.
  EXPECT_THAT(run.out, testing::HasSubstr("divider 10000, step 250000 Hz, tuned to 2500000000 Hz\n"
                                          "settings: prescaler off, reference ratio 16, charge pump 260uA, ports 0x03\n"
                                          "bytes: C2 27 10 83 43\n"));
  run = plltune({"-t", "dvbt", "bytes", "100M"}, file.env());
  EXPECT_THAT(run.out, testing::HasSubstr("step 31250 Hz"));
  // The auxiliary byte goes out in a second message, after the tuning bytes, and its last byte is
  // the 0x20 of the tuner's aux line.
  EXPECT_THAT(run.out, testing::HasSubstr("then: C0 DA 20 (the auxiliary byte)\n"));
  // The two tuners before were taken from the same file with this section in it. A step the chip
  // does not offer is thus refused when the tuner is used and not when the file is read. 4 MHz /
  // 31.25 kHz is the ratio of 128 in the message.
  run = plltune({"-t", "wrong", "bytes", "1G"}, file.env());
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, testing::HasSubstr("reference ratio 128 (a step of 31.25 kHz) is not confirmed"));
}

// A tuner's memories: a name for a frequency or a channel, which tune,
// bytes and knob take where a frequency goes; memories lists them. The
// file is read strictly here too.
TEST(Tuners, MemoriesStandForTheirFrequencies) {
  TunerFile file(
      "[atv23]\n"
      "chip = tsa5055\n"
      "port = sim:tsa5055@0xc2,lock=0\n"
      "step = 250k\n"
      "memory beacon = 1296.5M\n"
      "# the local TV channel\n"
      "memory tv = E21\n"
      "\n"
      "[bare]\n"
      "chip = tsa5511\n");
  ProgramRun run = plltune({"-t", "atv23", "tune", "beacon"}, file.env({"IIC_TRACE=" + file.dir.file("trace")}));
  EXPECT_EQ(run.status, 0) << run.err;
  // 1296.5 MHz / 125 kHz = 10372 = 0x2884, the first two bytes the chip receives. The tuner's step
  // = 250k does not change the 125 kHz the divider counts in.
  EXPECT_THAT(run.out, testing::StartsWith("memory beacon: 1296.5M\ntsa5055 at 0xC2 (0x61): 1296500000 Hz\n"
                                           "divider 10372, step 125000 Hz"));
  EXPECT_THAT(read_file(file.dir.file("trace")), testing::HasSubstr("tsa5055@C2 received 28 84 CE 02: divider 10372"));
  json j = json::parse(plltune({"-t", "atv23", "-j", "bytes", "tv"}, file.env()).out);
  // A memory may lead to a channel, so the result names both: the memory as typed and the channel
  // it stands for. This chip adds no IF, and the divider comes from the vision carrier itself.
  EXPECT_EQ(j["memory"], "tv");
  EXPECT_EQ(j["channel"], "E21");
  EXPECT_EQ(j["divider"], 3770);  // 471.25 MHz / 125 kHz

  // The listing shows what the file says, E21 and not the frequency it works out to.
  EXPECT_EQ(plltune({"-t", "atv23", "memories"}, file.env()).out, "  beacon           1296.5M\n  tv               E21\n");
  EXPECT_EQ(json::parse(plltune({"-t", "atv23", "-j", "memories"}, file.env()).out),
            json::parse(R"({"tuner": "atv23", "memories": [{"memory": "beacon", "frequency": "1296.5M"},
                                                           {"memory": "tv", "frequency": "E21"}]})"));
  EXPECT_EQ(plltune({"-t", "bare", "memories"}, file.env()).out,
            "[bare] has no memories; a line memory NAME = FREQUENCY keeps one\n");
  ProgramRun untold = plltune({"memories"}, file.env());
  EXPECT_EQ(untold.err, "plltune: memories lists a named tuner's memories: -t NAME memories\n");
  EXPECT_EQ(untold.status, 2);
  // Another tuner's memory is no frequency.
  ProgramRun elsewhere = plltune({"-t", "bare", "bytes", "beacon"}, file.env());
  // Memories belong to their section: beacon is kept under atv23, and for the tuner bare it is an
  // unknown word.
  EXPECT_EQ(elsewhere.status, 2);

  struct Wrong {
    const char* text;
    // Begins with the line number, which follows the file's path in the message.
    std::string error;
  };
  for (const Wrong& w : {
           Wrong{"[a]\nchip = tsa5055\nmemory x = 1G\nmemory x = 2G\n", "4: memory x again in [a] (first on line 3)"},
           Wrong{"[a]\nchip = tsa5055\nmemory a b = 1G\n",
                 "3: a memory is memory NAME, NAME of letters, digits, - _ and ., not 'a b'"},
           Wrong{"[a]\nchip = tsa5055\nmemory x = 1296\n", "3: memory x: 1296: a frequency needs a unit: 1296M?"},
           Wrong{"[a]\nchip = tsa5055\nmemory x =\n", "3: memory x needs a frequency (1296.5M) or a channel (E21)"},
       }) {
    TunerFile wrong(w.text);
    // The command tuners uses no memory, yet each of these files is refused: the memory lines are
    // checked when the file is read, not when one is recalled.
    ProgramRun refused = plltune({"tuners"}, wrong.env());
    EXPECT_EQ(refused.err, "plltune: " + wrong.path() + ":" + w.error + "\n") << w.text;
    EXPECT_EQ(refused.status, 2);
  }
}

// plltune -t NAME memory keeps a memory in the file: its own line changed,
// or a new line after the section's last setting or memory; every other
// byte as it was, the file's mode too, and nothing left beside it.
TEST(Tuners, AMemoryIsKeptInTheFileLineForLine) {
  struct Case {
    const char* what;
    std::string before;
    std::vector<std::string> args;
    std::string after;
    // The program's message up to the path. The path is added at the comparison, as each case gets
    // a scratch folder of its own.
    std::string out;
  };
  // Made awkward on purpose: a blank line inside a section, a memory line with blanks at both
  // ends, and a comment that belongs to the section after it. A new memory of atv23 has to go
  // above that comment, not below it.
  const std::string sections =
      "# my tuners\n[atv23]\nchip = tsa5055\nport = sim:tsa5055@0xc2\n\n  memory beacon = 1296.5M   \n"
      "; the other one\n[sat]\nchip = tsa5511\n";
  // A changed line keeps its leading blanks and loses the trailing ones. Where the last line has
  // no line end, one is added first, or the memory would be joined to the chip's name. In a file
  // of CR LF lines the new line ends in CR LF too.
  const Case cases[] = {
      {"a new one, after the section's last line", sections, {"-t", "atv23", "memory", "rpt", "1291.5M"},
       "# my tuners\n[atv23]\nchip = tsa5055\nport = sim:tsa5055@0xc2\n\n  memory beacon = 1296.5M   \n"
       "memory rpt = 1291.5M\n; the other one\n[sat]\nchip = tsa5511\n",
       "kept memory rpt = 1291.5M in [atv23] of "},
      {"one there, changed in its place", sections, {"-t", "atv23", "memory", "beacon", "1296.6M"},
       "# my tuners\n[atv23]\nchip = tsa5055\nport = sim:tsa5055@0xc2\n\n  memory beacon = 1296.6M\n"
       "; the other one\n[sat]\nchip = tsa5511\n",
       "changed memory beacon = 1296.6M in [atv23] of "},
      {"the last section, a channel", sections, {"-t", "sat", "memory", "tv", "E21"}, sections + "memory tv = E21\n",
       "kept memory tv = E21 in [sat] of "},
      {"a file without its last line end", "[a]\nchip = tsa5055", {"-t", "a", "memory", "x", "1G"},
       "[a]\nchip = tsa5055\nmemory x = 1G\n", "kept memory x = 1G in [a] of "},
      {"a file of CR LF lines", "[a]\r\nchip = tsa5055\r\n[b]\r\nchip = tsa5511\r\n", {"-t", "a", "memory", "x", "1G"},
       "[a]\r\nchip = tsa5055\r\nmemory x = 1G\r\n[b]\r\nchip = tsa5511\r\n", "kept memory x = 1G in [a] of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TunerFile file(c.before);
    // 0640 is neither what a new file usually gets nor the private 0600 of a temporary one, so a
    // program that writes a new file and forgets the old mode is found out below.
    chmod(file.path().c_str(), 0640);
    ProgramRun run = plltune(c.args, file.env());
    EXPECT_EQ(run.out, c.out + file.path() + "\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(file.path()), c.after);
    // The word struct is needed here, because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(stat(file.path().c_str(), &st), 0);
    // The mask removes the file type, which st_mode holds together with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> beside;
    // Lists the whole folder, so a temporary or lock file left behind under whatever name fails
    // the comparison.
    for (const auto& e : std::filesystem::directory_iterator(file.dir.file("plltune"))) {
      beside.push_back(e.path().filename());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"tuners"});
  }
  // The memory kept is one at once.
  TunerFile file(sections);
  // The result is not looked at here: the run after it can succeed only if this one kept the
  // memory.
  plltune({"-t", "atv23", "memory", "rpt", "1291.5M"}, file.env());
  ProgramRun tuned = plltune({"-t", "atv23", "bytes", "rpt"}, file.env());
  EXPECT_THAT(tuned.out, testing::StartsWith("memory rpt: 1291.5M\ntsa5055 at 0xC2 (0x61): 1291500000 Hz\n"));
  // Refused before the file is touched.
  const std::string kept = read_file(file.path());
  struct Wrong {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Wrong& w : {
           Wrong{{"memory", "x", "1G"}, "memory keeps a frequency in a named tuner: -t NAME memory MEMORY FREQUENCY"},
           Wrong{{"-t", "atv23", "memory", "a b", "1G"},
                 "a memory is memory NAME, NAME of letters, digits, - _ and ., not 'a b'"},
           Wrong{{"-t", "atv23", "memory", "x", "1296"}, "memory x: 1296: a frequency needs a unit: 1296M?"},
           Wrong{{"-t", "nobody", "memory", "x", "1G"}, "no tuner 'nobody' in " + file.path() + " (atv23, sat)"},
       }) {
    ProgramRun refused = plltune(w.args, file.env());
    EXPECT_EQ(refused.err, "plltune: " + w.err + "\n") << testing::PrintToString(w.args);
    EXPECT_EQ(refused.status, 2);
    // The status alone would not show a file that was written first and complained of afterwards.
    EXPECT_EQ(read_file(file.path()), kept) << "the file was changed";
  }
}

// A memory takes what tune takes to say how to read its frequency (--lnb,
// --plan, --if, --nearest, --even), kept on its line and used when it is
// recalled, below the command line's; a chip's settings stay its tuner's.
TEST(Tuners, AMemoryKeepsHowToTakeItsFrequency) {
  TunerFile file("[sat]\nchip = tsa5059\nport = sim:tsa5059@0xc2\n");
  ProgramRun kept = plltune({"-t", "sat", "memory", "astra", "11.7G", "--lnb", "9750M"}, file.env());
  // The option is kept as part of the memory's value, in the form it was typed, so 9750M is not
  // turned into hertz.
  EXPECT_EQ(kept.out, "kept memory astra = 11.7G --lnb 9750M in [sat] of " + file.path() + "\n");
  EXPECT_EQ(kept.status, 0) << kept.err;
  kept = plltune({"--plan", "us", "-t", "sat", "memory", "tv", "14", "--nearest"}, file.env());
  EXPECT_EQ(kept.status, 0) << kept.err;
  // One option stood before the command and one after the frequency; both end up on the memory's
  // line. Without its --plan us the 14 could not be read at all, as the refusals below show.
  EXPECT_EQ(read_file(file.path()),
            "[sat]\nchip = tsa5059\nport = sim:tsa5059@0xc2\nmemory astra = 11.7G --lnb 9750M\n"
            "memory tv = 14 --plan us --nearest\n");
  ProgramRun recalled = plltune({"-t", "sat", "bytes", "astra"}, file.env());
  // The steps of the calculation are printed in order: the memory as kept, 11700 - 9750 = 1950
  // MHz, and then the frequency tuned.
  EXPECT_THAT(recalled.out, testing::StartsWith("memory astra: 11.7G --lnb 9750M\n"
                                                "11700 MHz, less the LNB's 9750 MHz: 1950 MHz\n"
                                                "tsa5059 at 0xC2 (0x61): 1950000000 Hz\n"));
  // The command line's own over the memory's.
  recalled = plltune({"-t", "sat", "--lnb", "10600M", "bytes", "astra"}, file.env());
  // The command line's 10600M takes the place of the memory's 9750M and is not added to it: 11700
  // - 10600 = 1100 MHz.
  EXPECT_THAT(recalled.out, testing::HasSubstr("less the LNB's 10600 MHz: 1100 MHz\n"));
  recalled = plltune({"-t", "sat", "bytes", "tv"}, file.env());
  EXPECT_THAT(recalled.out, testing::HasSubstr("14 (us): vision carrier 471.25 MHz"));

  const std::string before = read_file(file.path());
  struct Wrong {
    std::vector<std::string> args;
    std::string err;
  };
  // A frequency is checked against its tuner's chip and options before it is kept, so a memory
  // that could not be tuned is refused while the user is still there to correct it.
  for (const Wrong& w : {
           Wrong{{"-t", "sat", "memory", "x", "1G", "--xtal", "4M"},
                 "--xtal does not apply to memory tsa5059: a memory takes --lnb, --plan, --if, --nearest and --even "
                 "after its frequency; a chip's settings are its tuner's"},
           Wrong{{"-t", "sat", "memory", "x", "99G"}, "memory x: 99G: outside the TSA5059's range, 0 to 16.383999999 GHz"},
           Wrong{{"-t", "sat", "memory", "x", "1G", "--lnb", "2G"},
                 "memory x: 1000 MHz is not above the LNB's oscillator, 2000 MHz"},
           Wrong{{"-t", "sat", "memory", "x", "14"},
                 "memory x: 14: a frequency needs a unit (14M?), and a channel number its plan (--plan ccir, us, "
                 "us-cable-irc, us-cable-hrc, japan)"},
       }) {
    ProgramRun refused = plltune(w.args, file.env());
    EXPECT_EQ(refused.err, "plltune: " + w.err + "\n") << testing::PrintToString(w.args);
    EXPECT_EQ(refused.status, 2);
  }
  EXPECT_EQ(read_file(file.path()), before);
  // A line of the file whose options are no memory's is refused where it is.
  TunerFile wrong("[sat]\nchip = tsa5059\nmemory x = 1G --xtal 4M\n");
  EXPECT_EQ(plltune({"tuners"}, wrong.env()).err,
            "plltune: " + wrong.path() + ":3: memory x: '--xtal': a memory takes --lnb, --plan, --if, --nearest and "
            "--even after its frequency; a chip's settings are its tuner's\n");
}

// add-tuner writes a section from the options given, making the file and
// its folder where there are none; the tuner then stands for them.
TEST(Tuners, AddTunerWritesTheOptionsGivenAsASection) {
  // The folder config is named but not made, so the first add-tuner has to create it, plltune
  // inside it and the file.
  ScratchDir dir;
  std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.file("config"), "IIC_PORT=sim:deny"};
  std::string path = dir.file("config/plltune/tuners");
  ProgramRun run = plltune({"-p", "sim:tsa5055@0xc4,lock=0", "-a", "0xc4", "--xtal", "4M", "add-tuner", "satbox", "tsa5055"}, env);
  // The address was typed before the crystal and is written after it: the settings go in an order
  // of the program's own, which the file's text below depends on.
  EXPECT_EQ(run.out, "added [satbox] to " + path + " (a new file): chip tsa5055, port sim:tsa5055@0xc4,lock=0, xtal 4M, "
                     "address 0xc4\n");
  EXPECT_EQ(run.status, 0) << run.err;
  run = plltune({"--if=38.9M", "--even", "--plan", "ccir", "--plan", "oirt", "-j", "add-tuner", "tv", "tsa5523"}, env);
  // Of the two --plan options the later one is kept. The path is joined into the JSON text between
  // two raw strings as it is, which works as long as it has no character that JSON would need
  // escaped.
  EXPECT_EQ(json::parse(run.out), json::parse(R"({"added": "tv", "file": ")" + path + R"(", "new_file": false,
      "settings": {"chip": "tsa5523", "if": "38.9M", "even": "yes", "plan": "oirt"}})"));
  // A blank line separates the new section from the one before, and none is added after the last.
  EXPECT_EQ(read_file(path),
            "[satbox]\nchip = tsa5055\nport = sim:tsa5055@0xc4,lock=0\nxtal = 4M\naddress = 0xc4\n\n"
            "[tv]\nchip = tsa5523\nif = 38.9M\neven = yes\nplan = oirt\n");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("config/plltune").c_str(), &st), 0);
  // The folder the program made is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  run = plltune({"-t", "satbox", "tune", "1.2G"}, env);
  EXPECT_THAT(run.out, testing::HasSubstr("bytes: C4 25 80 CE 02\nsent over the serial adapter at 0x2f8 (bench): acknowledged\n"));
  EXPECT_EQ(run.status, 0) << run.err;

  // Refused with nothing written: the option's own message, a name or a
  // value the file cannot hold, a tuner there already.
  const std::string kept = read_file(path);
  struct Wrong {
    std::vector<std::string> args;
    std::string err;
  };
  // The value with a line end in it would put [evil] on a line of its own, where it would be read
  // as a section; the message shows it escaped. Options are held to the new tuner's chip: --xtal
  // is refused for a chip that takes no crystal.
  for (const Wrong& w : {
           Wrong{{"add-tuner", "satbox", "tsa5511"}, "[satbox] is in " + path + " already (line 1)"},
           Wrong{{"add-tuner", "a]b", "tsa5511"}, "a tuner's name is of letters, digits, - _ and ., not 'a]b'"},
           Wrong{{"-p", "sim\n[evil]", "add-tuner", "x", "tsa5511"}, "port: 'sim\\n[evil]' cannot be a value in the tuner file"},
           Wrong{{"--xtal", "4M", "add-tuner", "x", "sda3302"},
                 "--xtal does not apply to add-tuner sda3302: the sda3302 takes no crystal (plltune chips lists each "
                 "chip's settings)"},
           Wrong{{"-w", "5", "add-tuner", "x", "tsa5511"},
                 "-w does not apply to add-tuner tsa5511: only tune and status of a chip with a status read wait"},
           Wrong{{"-t", "satbox", "add-tuner", "x", "tsa5511"}, "add-tuner names its own tuner: -t does not apply to it"},
           Wrong{{"add-tuner", "x"}, "add-tuner takes NAME CHIP"},
           Wrong{{"--charge-pump", "999uA", "add-tuner", "x", "tsa5059"},
                 "--charge-pump takes 120uA, 260uA, 555uA or 1200uA on the TSA5059, not '999uA'"},
           Wrong{{"--ports", "0x10", "add-tuner", "x", "tsa5059"}, "ports 0x10: the TSA5059's port outputs are 0x0F"},
       }) {
    ProgramRun refused = plltune(w.args, env);
    EXPECT_EQ(refused.err, "plltune: " + w.err + "\n") << testing::PrintToString(w.args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(read_file(path), kept) << "the file was changed";
  }
}

// Memories kept by several programs at once are all kept; the file stays
// what it was (a link stays a link, its owner, group and mode stay), a
// read-only file is refused, and a temporary file a killed run left beside
// it is removed at the next write.
TEST(Tuners, EveryMemorySaidToBeKeptIsInTheFile) {
  const std::string bench = "[bench]\nchip = tsa5511\nport = sim\n";
  {
    // Twenty processes change one file at the same time. If each read the file and wrote its own
    // version back without waiting for the others, the later ones would undo the earlier ones'
    // lines, though each had reported success.
    TunerFile file(bench);
    std::vector<std::thread> runs;
    std::vector<ProgramRun> done(20);
    for (int i = 0; i < 20; ++i) {
      // i is captured by value because the loop goes on changing it. The rest is captured by
      // reference, so file and done must outlive the threads. done has its full size from the
      // start: each thread writes its own element and the vector is not moved meanwhile.
      runs.emplace_back([&, i] { done[i] = plltune({"-t", "bench", "memory", "m" + std::to_string(i + 1), "1.2G"}, file.env()); });
    }
    // The file and the results may be read only after the last thread has ended; a std::thread
    // destroyed without a join would end the whole program.
    for (std::thread& t : runs) t.join();
    std::string text = read_file(file.path());
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(done[i].status, 0) << done[i].err;
      // The blank and = after the name keep m1 from being found in the line of m10.
      EXPECT_NE(text.find("memory m" + std::to_string(i + 1) + " = 1.2G\n"), std::string::npos) << "m" << i + 1;
    }
  }
  {
    SCOPED_TRACE("a link to the file");
    TunerFile file("");
    std::string target = file.dir.file("dotfiles");
    mkdir(target.c_str(), 0700);
    target += "/tuners";
    std::ofstream(target) << bench;
    // TunerFile has already made a plain file under this name, and symlink fails on a name that
    // exists, so it is removed first.
    unlink(file.path().c_str());
    ASSERT_EQ(symlink(target.c_str(), file.path().c_str()), 0);
    ProgramRun run = plltune({"-t", "bench", "memory", "x", "1000M"}, file.env());
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it. A new file renamed over the path
    // would have put a plain file in the link's place.
    ASSERT_EQ(lstat(file.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target), bench + "memory x = 1000M\n");
    // Counts the entries beside the target, where there may be the file itself and nothing else.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.dir.file("dotfiles")), {}), 1);
  }
  // Giving a file to another user takes root's rights, so this part runs for root only.
  if (geteuid() == 0) {
    SCOPED_TRACE("a user's file, written by root (sudo -E)");
    TunerFile file(bench);
    ASSERT_EQ(chown(file.path().c_str(), 65534, 65534), 0);
    chmod(file.path().c_str(), 0664);
    ProgramRun run = plltune({"-t", "bench", "memory", "x", "1000M"}, file.env());
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // This mask is wider than the 0777 above and takes in the set-ID and sticky bits, so none of
    // them may appear either.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
  }
  {
    SCOPED_TRACE("a read-only file, and a killed run's temporary file");
    TunerFile file(bench);
    chmod(file.path().c_str(), 0444);
    ProgramRun run = plltune({"-t", "bench", "memory", "x", "1000M"}, file.env());
    // Root may open a file for writing whatever its mode, and this part runs for root as well, so
    // the refusal has to come from looking at the mode and not from a failed open.
    EXPECT_EQ(run.err, "plltune: " + file.path() + " is read-only: nothing written\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(read_file(file.path()), bench);
    chmod(file.path().c_str(), 0600);
    // The first name has the form of the program's own temporary files and must be gone after the
    // next write; the second is a file of the user's that merely begins alike and must stay.
    std::ofstream(file.path() + ".plltune-a1B2c3") << "half";
    std::ofstream(file.path() + ".backup") << "mine";
    run = plltune({"-t", "bench", "memory", "x", "1000M"}, file.env());
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> beside;
    for (const auto& e : std::filesystem::directory_iterator(file.dir.file("plltune"))) beside.push_back(e.path().filename());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"tuners", "tuners.backup"}));
  }
  {
    SCOPED_TRACE("a value that is no frequency and no channel");
    TunerFile file(bench);
    // Pairs of a value and the way the message shows it. Bytes outside plain ASCII are escaped one
    // by one, also where together they are valid UTF-8, as C3 A9 is.
    for (auto [value, said] : {std::pair{"zzz", "zzz"}, {"\x01", "\\x01"}, {"\xff", "\\xff"}, {"\xc3\xa9", "\\xc3\\xa9"}}) {
      ProgramRun run = plltune({"-t", "bench", "memory", "b", value}, file.env());
      EXPECT_EQ(run.err, "plltune: memory b: no channel or frequency '" + std::string(said) +
                             "' (plltune channels lists the channel plans)\n");
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(read_file(file.path()), bench);
    }
  }
}

// A value's bytes as the file has them: escaped on a terminal, valid JSON
// with -j (a byte that is no UTF-8 becomes U+FFFD).
TEST(Tuners, AValuesBytesNeverReachTheTerminalOrBreakJson) {
  TunerFile file("[a]\nchip = tsa5055\nport = sim:\x1b[2J\xff\n");
  ProgramRun run = plltune({"tuners"}, file.env());
  // ESC [2J clears the screen on many terminals. It is printed as the visible characters \x1b[2J,
  // so listing the file has no effect on the terminal.
  EXPECT_EQ(run.out, file.path() + ":\n  a            tsa5055  port sim:\\x1b[2J\\xff\n");
  run = plltune({"-j", "tuners"}, file.env());
  EXPECT_EQ(run.status, 0) << run.err;
  // In JSON the escape byte survives, as parsing gives it back unchanged. The byte FF cannot occur
  // in UTF-8 and comes back as EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(json::parse(run.out)["tuners"][0]["settings"]["port"], "sim:\x1b[2J\xef\xbf\xbd");
}

TEST(Tuners, TheFileIsReadStrictly) {
  struct Case {
    std::string text;
    std::string error;  // after "plltune: FILE:"
  };
  const Case cases[] = {
      {"chip = tsa5055\n", "1: a setting before the first [NAME]"},
      {"[a]\nchip = tsa5055\nport = sim\n\n[a]\nchip = tsa5511\n", "5: [a] again (first on line 1)"},
      {"[a b]\n", "1: a section is [NAME], NAME of letters, digits, - _ and ., not '[a b]'"},
      {"[a]\nchip = tsa5055\nchip = tsa5511\n", "3: chip again in [a] (first on line 2)"},
      {"[a]\nchip = tsa5055\ncolour = red\n",
       "3: unknown key 'colour' (chip, port, adapter, address, control, xtal, band, ref, prescaler, charge-pump, ports, aux, if, plan, lnb, "
       "even, nearest, step, delay, memory NAME)"},
      {"[a]\nchip = tsa5056\n", "2: unknown chip 'tsa5056' (did you mean tsa5055?)"},
      {"[a]\nchip = tsa5055\naddress = 0xc1\n",
       "3: --address takes 0xC0, 0xC2, 0xC4, 0xC6 or 0x60 to 0x63, not '0xc1'"},
      {"[a]\nchip = tsa5055\neven = 1\n", "3: even takes yes or no, not '1'"},
      {"[a]\nchip = tsa5055\njust words\n", "3: not KEY = VALUE, [NAME] or a comment: 'just words'"},
      {"[a]\nport = sim\n", "1: [a] has no chip"},
  };
  for (const Case& c : cases) {
    TunerFile file(c.text);
    // Both ways into the file must give the same message. For [a b] there is no tuner named a, yet
    // the error in the file is what gets reported, so the reading comes before the search for the
    // tuner.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"tuners"},
                                                 std::vector<std::string>{"-t", "a", "bytes", "1G"}}) {
      ProgramRun run = plltune(args, file.env());
      EXPECT_EQ(run.err, "plltune: " + file.path() + ":" + c.error + "\n") << c.text;
      EXPECT_EQ(run.status, 2);
    }
  }
  // What stands where the file should: never read forever, never blocked on.
  struct Odd {
    const char* what;
    // Puts the odd thing at the path it is given. An ASSERT inside such a function leaves that
    // function only, not the test.
    std::function<void(const std::string& path)> make;
    std::string error;  // after "plltune: FILE: "
  };
  // /dev/zero has no end, and opening a FIFO for reading normally waits for a writer, so either
  // would hang a program that simply read the path. The text of 2 << 20 characters is the 2097152
  // bytes in the message: a regular file, refused for its size.
  const Odd odd[] = {
      {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file"},
      {"a FIFO nobody writes", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"two megabytes", [](const std::string& p) { std::ofstream(p) << std::string(2 << 20, '#'); },
       "2097152 bytes: too large for a tuner file"},
  };
  for (const Odd& c : odd) {
    TunerFile file("");
    // The plain file made by TunerFile has to go first, since mkdir, symlink and mkfifo all fail
    // on a name that exists.
    unlink(file.path().c_str());
    c.make(file.path());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"tuners"},
                                                 std::vector<std::string>{"-t", "a", "tune", "1.6G"}}) {
      ProgramRun run = plltune(args, file.env());
      EXPECT_EQ(run.err, "plltune: " + file.path() + ": " + c.error + "\n") << c.what;
      EXPECT_EQ(run.status, 2) << c.what;
    }
  }

  TunerFile file(tuners_text);
  ProgramRun run = plltune({"-t", "cable", "tune", "1G"}, file.env());
  // The message lists the tuners there are, so a mistyped name can be corrected without opening
  // the file.
  EXPECT_EQ(run.err, "plltune: no tuner 'cable' in " + file.path() + " (satbox, tv)\n");
  EXPECT_EQ(run.status, 2);
  // The variable points at a folder that was not made, so here the whole file is absent and not
  // just the tuner. The message names the path that was tried and the command that tells how to
  // write the file.
  run = plltune({"-t", "satbox", "tune", "1G"}, {"XDG_CONFIG_HOME=" + file.dir.file("elsewhere"), "IIC_PORT=sim:deny"});
  EXPECT_EQ(run.err, "plltune: -t satbox: no tuner file " + file.dir.file("elsewhere") +
                         "/plltune/tuners (plltune tuners says how to write one)\n");
}
