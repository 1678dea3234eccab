// SPDX-License-Identifier: MIT
// The command table and the chips' names as lists.
#include "tools/plltune_commands.h"

#include <vector>

#include "tools/plltune.h"
#include "tools/tuner_file.h"
#include "util/number.h"
#include "util/text.h"

namespace {

// Each command's arguments (the words after it) read into the options.

std::string no_arguments(const std::vector<std::string>&, Options*) { return ""; }

// No range, ADDRESS (that one alone), or FIRST LAST.
std::string scan_arguments(const std::vector<std::string>& a, Options* o) {
  // With no arguments first and last keep the values the options already hold.
  if (a.empty()) return "";
  int64_t first = 0, last = 0;
  // A single argument serves as both ends, so "scan 0x61" sets first and last to 0x61. The table's
  // limit of two arguments means no third word can reach this line.
  const std::string& to = a.size() == 2 ? a[1] : a[0];
  // Both ends are parsed into locals, and the options are written only after every check has
  // passed, so a refused range leaves them as they were. With one bad argument this check answers
  // first, and the message speaks of FIRST.
  if (!parse_number(a[0], 0, 0x7F, &first)) return "FIRST must be a 7-bit address, not '" + shown(a[0]) + "'";
  if (!parse_number(to, 0, 0x7F, &last)) return "LAST must be a 7-bit address, not '" + shown(to) + "'";
  // Equal ends are allowed and mean one address; "0x20 0x10" is refused, not swapped.
  if (first > last) return "FIRST is above LAST";
  o->first = static_cast<int>(first);
  o->last = static_cast<int>(last);
  return "";
}

// Used by status and serve, whose rows demand exactly one argument, so a[0] exists. The name is
// kept as typed and is not looked up here.
std::string chip_argument(const std::vector<std::string>& a, Options* o) {
  o->chip = a[0];
  return "";
}

// CHIP FREQUENCY: the frequency read, or a channel's name kept; a named
// tuner's memory stands for its frequency.
std::string chip_and_frequency(const std::vector<std::string>& a, Options* o) {
  // Shared by tune, bytes and knob, whose rows demand exactly two arguments.
  o->chip = a[0];
  o->frequency_text = a[1];
  // The memories must be in the options before this reader runs; otherwise a memory's name goes on
  // to the parser below as if it were a frequency or channel. Names are compared exactly, case
  // included.
  for (const auto& [name, value] : o->memories) {
    if (name != a[1]) continue;
    MemoryValue split;
    // An error in the memory's value ends the reading here, before anything is parsed as a
    // frequency. What lands in split is not used by this reader.
    if (std::string error = take_memory(name, value, o, &split); !error.empty()) return error;
  }
  // Parses o->frequency_text and not a[1], so a text that take_memory has put there is the one
  // that counts. The parser's message, or "" on success, becomes this reader's result.
  return parse_frequency_or_channel(o->frequency_text, *o, &o->frequency, &o->frequency_unit, &o->channel);
}

// CHIP FROM TO STEP, as typed: read once the chip is known.
std::string sweep_arguments(const std::vector<std::string>& a, Options* o) {
  o->chip = a[0];
  // Shifts past the chip: in "tsa5511 430M 440M 1M" the texts 0, 1 and 2 become 430M, 440M and 1M.
  // The row's fixed count of four guarantees a[3].
  for (int i = 0; i < 3; ++i) o->sweep_texts[i] = a[static_cast<size_t>(1 + i)];
  return "";
}

// memory NAME FREQUENCY: checked with its options, as the tuner file
// checks it, when it runs.
std::string memory_arguments(const std::vector<std::string>& a, Options* o) {
  // The value goes into memory_value and not frequency_text, so a bad frequency still returns ""
  // here.
  o->memory = a[0];
  o->memory_value = a[1];
  return "";
}

// add-tuner NAME CHIP.
std::string add_tuner_arguments(const std::vector<std::string>& a, Options* o) {
  // The chip is the second word here, unlike in the other commands that take one.
  o->new_tuner = a[0];
  o->chip = a[1];
  return "";
}

// Keeps all the words in order, since the row sets no upper limit; none is interpreted here.
std::string transfer_arguments(const std::vector<std::string>& a, Options* o) {
  o->transfer = a;
  return "";
}

// Writes the same field that tuner_of hands to a tuner as its plan. Without an argument that field
// is left untouched.
std::string channels_arguments(const std::vector<std::string>& a, Options* o) {
  if (!a.empty()) o->plan = a[0];
  return "";
}

std::string help_arguments(const std::vector<std::string>& a, Options* o) {
  if (a.empty()) return "";
  // The match is exact; the topic stays as it was for plain help.
  if (a[0] != "bench") return "help takes bench, or nothing, not '" + shown(a[0]) + "'";
  o->topic = a[0];
  return "";
}

}  // namespace

// Rows are filled by position in CommandRow's order. The four flags in a row are options, bus,
// computes and chip, and swapping two still compiles: bytes has true, false, true, true because it
// computes for a chip but opens no port. least and most must cover the indexes the row's reader
// uses without checking. help has no run function, so a caller has to handle it before calling
// through run. The completion lists the words in this order.
const CommandRow plltune_commands[] = {
    {"scan", Command::scan, "[FIRST [LAST]]", 0, 2,
     "probe 7-bit addresses (default 0x08 0x77; FIRST alone: that one),\nprint a grid as i2cdetect", true, true, false, false, run_scan,
     scan_arguments, true, "no address range, an ADDRESS, or FIRST LAST"},
    {"tune", Command::tune, "CHIP FREQUENCY", 2, 2,
     "send the divider and control bytes, read the status once\n(FREQUENCY may be a channel: E21, S11, R6)", true,
     true, true, true, run_chip_command, chip_and_frequency, false, nullptr},
    {"status", Command::status, "CHIP", 1, 1, "read and decode the status byte ({status chips})", true, true, false,
     true, run_chip_command, chip_argument, false, nullptr},
    {"bytes", Command::bytes, "CHIP FREQUENCY", 2, 2, "print the bytes tune would send; opens no port", true, false,
     true, true, run_chip_command, chip_and_frequency, false, nullptr},
    {"knob", Command::knob, "CHIP FREQUENCY", 2, 2,
     "tune from the keyboard: arrows or +/- step, digits and Enter\ntype a frequency, q quits (a terminal only)", true,
     true, true, true, run_chip_command, chip_and_frequency, false, nullptr},
    {"sweep", Command::sweep, "CHIP FROM TO STEP", 4, 4,
     "tune step by step, read lock and ADC at each; the lock ranges\nfound (--edges: to the divider)", true, true,
     true, true, run_sweep, sweep_arguments, false, nullptr},
    {"transfer", Command::transfer, "DESC [DATA]...", 1, -1,
     "raw messages as i2ctransfer: w4@0x61 0x32 0x00 0xce 0x02 r1", true, true, false, false, run_transfer,
     transfer_arguments, true, nullptr},
    {"check", Command::check, "", 0, 0, "test a new adapter's lines one by one and say what is wrong", true, true,
     false, false, run_check, no_arguments, false, nullptr},
    {"chips", Command::chips, "", 0, 0, "the chips, their addresses, steps and ranges", false, false, false, false,
     run_chips, no_arguments, false, nullptr},
    {"ports", Command::ports, "", 0, 0, "what could be an adapter: ttys, parallel ports, I2C buses, FTDI\ncables (from sysfs; opens nothing)", false, false, false, false, run_ports,
     no_arguments, false, nullptr},
    {"tuners", Command::tuners, "", 0, 0, "the named tuners of the tuner file (-t NAME uses one)", false, false, false,
     false, run_tuners, no_arguments, false, nullptr},
    {"add-tuner", Command::add_tuner, "NAME CHIP", 2, 2,
     "add a named tuner to the tuner file, the options given its settings\n(-p, -a, --xtal, ...); the file and its folder made where there are none",
     true, false, false, true, run_add_tuner, add_tuner_arguments, false, nullptr},
    {"memories", Command::memories, "", 0, 0, "a named tuner's memories (-t NAME memories; -t NAME tune MEMORY)", true,
     false, false, false, run_memories, no_arguments, false, nullptr},
    {"memory", Command::memory, "NAME FREQUENCY", 2, 2,
     "keep a frequency (or a channel) as a named tuner's memory, in its\nfile, the other lines as they were (-t NAME memory beacon 1296.5M)", true,
     false, false, false, run_memory, memory_arguments, false, nullptr},
    {"serve", Command::serve, "CHIP", 1, 1,
     "a front panel in the browser (the URL with its token is the first line;\n--listen ADDR:PORT), and with --rigctld [ADDR:]PORT rig control", true, true,
     true, true, run_serve, chip_argument, false, nullptr},
    {"help", Command::help, "[bench]", 0, 1, "this help, or the bench's items (sim:ITEMS)", false, false, false, false,
     nullptr, help_arguments, false, nullptr},
    {"channels", Command::channels, "[PLAN]", 0, 1, "the channel plans, or a plan's channels and carriers", false,
     false, false, false, run_channels, channels_arguments, false, nullptr},
};
// Counted here because the header declares the array without a size, so sizeof works only where
// the rows are visible. A new row is counted by itself.
const int plltune_command_count = sizeof plltune_commands / sizeof plltune_commands[0];

