// SPDX-License-Identifier: MIT
// An independent check of the bench: sigrok's I2C decoder reads the bench's
// waveform, and every start, byte, acknowledge and stop it finds must be what
// the bench recorded on the bus and what its chip models received.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "bench_fixture.h"
#include "bus/iic.h"
#include "pll/tsa6057.h"
#include "run_program.h"

namespace {

// Gets a VCD waveform from a program run on the bench, or from tsa6057 calls made in this process,
// and checks what sigrok-cli decodes from it against the bench's own record. decode() and
// read_transcript() bring the annotations and the text transcript to the same BusEvent form, so
// the two streams compare with ==. writes() then reduces the decoded events to an address byte and
// its data, the form the chips' receipts are kept in. The waveform has to be finished before it is
// decoded: either the program has ended, or the bench has been replaced.
struct Write {
  int address;
  std::vector<int> data;
  bool operator==(const Write& o) const { return address == o.address && data == o.data; }
};

// Asks for the version only to see whether the tool runs; any status but 0 makes the tests skip
// instead of fail.
bool have_sigrok() {
  ProgramOptions options;
  options.args = {"--version"};
  options.other_tool = true;
  return run_program("sigrok-cli", options).status == 0;
}

// sigrok-cli's annotations, one a line: "i2c-1: Address write: 61", "i2c-1: ACK", ...
std::vector<BusEvent> decode(const std::string& vcd) {
  ProgramOptions options;
  options.other_tool = true;
  options.args = {"-I", "vcd", "-i", vcd, "-P", "i2c:scl=SCL:sda=SDA",
                  "-A", "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"};
  ProgramRun run = run_program("sigrok-cli", options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");  // a channel that did not match is only a warning there
  std::vector<BusEvent> events;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Drops the decoder's name up to the first colon and space: "i2c-1: Address write: 61" leaves
    // "Address write: 61".
    std::string text = line.substr(line.find(": ") + 2);
    // The last word read as hex, so "Address write: 61" gives 0x61. Called only in the branches
    // whose text ends in a number.
    auto value = [&text] { return std::stoi(text.substr(text.rfind(' ') + 1), nullptr, 16); };
    // Matching the prefix lets a repeated start that begins with the same word become a plain S(),
    // as read_transcript does with Sr.
    if (text.rfind("Start", 0) == 0) {
      events.push_back(S());
    } else if (text == "Stop") {
      events.push_back(P());
    } else if (text == "ACK" || text == "NACK") {
      // An acknowledge has its own line after its byte, so it amends the event pushed last. One
      // that follows anything but a byte fails the test.
      EXPECT_FALSE(events.empty() || events.back().kind != BusEvent::byte) << line;
      if (!events.empty()) events.back().ack = text == "ACK";
    } else if (text.rfind("Address write: ", 0) == 0) {
      // The decoder shows the address without the R/W bit, while the transcript has the whole
      // byte: 0x61 becomes 0xC2 here and 0xC3 for a read. Each byte goes in as not acknowledged
      // until its ACK line comes.
      events.push_back(Nack(value() << 1));
    } else if (text.rfind("Address read: ", 0) == 0) {
      events.push_back(Nack(value() << 1 | 1));
    } else if (text.rfind("Data ", 0) == 0) {
      events.push_back(Nack(value()));
    } else if (text != "Write" && text != "Read") {  // the R/W bit, shown on its own too
      ADD_FAILURE() << "unexpected annotation: " << line;
    }
  }
  return events;
}

// The acknowledged writes in a stream of bus events.
std::vector<Write> writes(const std::vector<BusEvent>& events) {
  std::vector<Write> result;
  bool in_write = false;
  for (size_t i = 0; i < events.size(); ++i) {
    const BusEvent& e = events[i];
    if (e.kind != BusEvent::byte) {
      // A start or a stop ends the write, so bytes after a repeated start are not added to the one
      // before.
      in_write = false;
    } else if (i > 0 && events[i - 1].kind == BusEvent::start) {
      // The first byte after a start is the address. It opens a write only if acknowledged and
      // with bit 0 clear: C2+ does, C3+ and C2- do not.
      in_write = e.ack && (e.value & 1) == 0;
      if (in_write) result.push_back({e.value, {}});
    } else if (in_write) {
      // Data counts whether or not it was acknowledged itself. back() exists here because in_write
      // is set only together with a push.
      result.back().data.push_back(e.value);
    }
  }
  return result;
}

// The transfer lines of a transcript ("S C2+ 32+ ... P") as bus events, and
// the chips' "received" lines as writes.
void read_transcript(const std::string& text, std::vector<BusEvent>* events, std::vector<Write>* received) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "S") {
      events->push_back(S());
      while (words >> word) {
        // Other words are bytes: a leading < is skipped, stoi stops at the sign, and a final +
        // means acknowledged. "C2+" gives 0xC2 with ack, "<00-" gives 0x00 without.
        if (word == "Sr") events->push_back(S());
        else if (word == "P") events->push_back(P());
        else events->push_back({BusEvent::byte, std::stoi(word.substr(word[0] == '<'), nullptr, 16), word.back() == '+'});
      }
    } else if (line.find(" received ") != std::string::npos) {
      Write w{std::stoi(line.substr(line.find('@') + 1, 2), nullptr, 16), {}};
      // The bytes stand between " received ", 10 characters long, and the first colon of the line,
      // so no colon may come before them.
      std::istringstream bytes(line.substr(line.find(" received ") + 10, line.find(':') - line.find(" received ") - 10));
      std::string byte;
      while (bytes >> byte) w.data.push_back(std::stoi(byte, nullptr, 16));
      received->push_back(w);
    }
  }
}

// The name serves as the test's suffix and as the stem of its scratch files, so it must be unique
// and hold only letters, digits and underscores.
struct Recording {
  const char* name;
  const char* program;
  const char* iic_port;
  std::vector<std::string> args = {};
};

void PrintTo(const Recording& r, std::ostream* os) { *os << r.name; }

class Decoder : public testing::TestWithParam<Recording> {};

TEST_P(Decoder, AgreesWithTheBench) {
  if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
  const Recording& r = GetParam();
  ScratchDir dir;
  std::string base = dir.file(r.name);
  ProgramRun run = run_program(r.program, {r.args, {std::string("IIC_PORT=") + r.iic_port, "IIC_VCD=" + base + ".vcd",
                                                    "IIC_TRACE=" + base + ".txt"}});
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<BusEvent> recorded;
  std::vector<Write> received;
  read_transcript(read_file(base + ".txt"), &recorded, &received);
  std::vector<BusEvent> decoded = decode(base + ".vcd");
  // Without this, two empty streams would compare equal and the test would pass with nothing
  // decoded.
  EXPECT_FALSE(decoded.empty());
  EXPECT_EQ(decoded, recorded);
  EXPECT_EQ(writes(decoded), received);
}

INSTANTIATE_TEST_SUITE_P(Programs, Decoder,
                         testing::Values(Recording{"tune5055_serial", TUNE5055, "sim"},
                                         Recording{"tune5055_parallel", TUNE5055_LPT, "sim"},
                                         Recording{"tune3302_serial", TUNE3302, "sim"},
                                         Recording{"tune3302_parallel", TUNE3302_LPT, "sim"},
                                         Recording{"tune5055_stretched", TUNE5055, "sim:stretch=40,lock=1"},
                                         // The newer chips: a 17-bit divider with the prescaler;
                                         // an auxiliary byte; tuned down, control first.
                                         Recording{"plltune_tsa5059", PLLTUNE, "sim:tsa5059@0xc2",
                                                   {"tune", "tsa5059", "2.4G"}},
                                         Recording{"plltune_tua6034_aux", PLLTUNE, "sim:tua6034@0xc0",
                                                   {"tune", "tua6034", "500M", "--aux", "0x20"}},
                                         Recording{"plltune_tsa5522_edges", PLLTUNE, "sim:tsa5522@0xc0,vco=300M-400M",
                                                   {"sweep", "tsa5522", "200M", "400M", "50M", "--edges", "--dwell",
                                                    "0", "--wait", "0"}}),
                         [](const testing::TestParamInfo<Recording>& info) { return std::string(info.param.name); });

TEST(DecoderInProcess, Tsa6057Write) {
  if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli is not installed";
  ScratchDir dir;
  std::string vcd = dir.file("tsa6057.vcd");
  // Set only around use_bench, so that the second use_bench below does not find the variable and
  // write to the same file.
  setenv("IIC_VCD", vcd.c_str(), 1);
  use_bench("sim:ser@0x2f8,tsa6057@0xc4");
  unsetenv("IIC_VCD");
  set_port_delay(2);
  ASSERT_EQ(init_iic(0), 0x2F8);
  tsa6057_init(&tsa, 0, 0x80);
  tsa6057_calc(&tsa, 433925000, 0x80);
  ASSERT_EQ(tsa6057_send(&tsa, 0), 1);
  // Both records are copied before the bench is replaced below, since they belong to the bench
  // that made the waveform.
  std::vector<BusEvent> recorded = bus();
  std::vector<int> received = bench::chip(context_process(), 0xC4)->last_write;
  use_bench("sim");  // closes the waveform
  std::vector<BusEvent> decoded = decode(vcd);
  EXPECT_EQ(decoded, recorded);
  EXPECT_EQ(writes(decoded), (std::vector<Write>{{0xC4, received}}));
}

}  // namespace
