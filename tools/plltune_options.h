// SPDX-License-Identifier: MIT
// plltune's options as one table, a row each: its names, whether it takes a
// value, how that value is read, and what it applies to. The parser, the
// option checks, the guess at a mistyped option and the completion read it,
// so a new option is a row.
#ifndef PLLTUNE_TOOLS_PLLTUNE_OPTIONS_H
#define PLLTUNE_TOOLS_PLLTUNE_OPTIONS_H

#include <string>
#include <vector>

#include "pll/pll_chip.h"
#include "tools/plltune_args.h"

struct CommandRow;

// What an option is checked against: the command asked, its chip (nullptr
// for a command without one), and whether a channel is named (a channel in
// place of a frequency, or a plan given).
struct OptionUse {
  const CommandRow& row;
  const PllChip* chip;
  bool names_channel;
};

struct OptionRow {
  const char* short_name;  // "-p", or nullptr
  const char* long_name;   // "--port", or nullptr
  bool value;              // takes a value, in the same word or the next
  // Reads the option as typed (name) into the options: "" or the message.
  std::string (*read)(const std::string& name, const std::string& value, Options* o);
  // Whether it applies to what was asked (nullptr: to everything), and the
  // reason it does not.
  bool (*applies)(const OptionUse& use);
  std::string (*why_not)(const OptionUse& use);
};

// In the order the checks run, the first that does not apply being said.
extern const OptionRow plltune_options[];
extern const int plltune_option_count;

// The row of an option as typed ("-p", "--port"), or nullptr.
const OptionRow* option_named(const std::string& name);
// The long names, for a guess at one mistyped.
std::vector<std::string> option_long_names();
// Every name, short ones first in each row: "-p --port -t --tuner ...".
std::string option_words();

// The families of chips as the options speak of them.
bool crystal(const PllChip& c);
bool has_if(const PllChip& c);
bool reference(const PllChip& c);
bool has_steps(const PllChip& c);
bool has_crystal(const PllChip& c);
bool has_prescaler(const PllChip& c);
bool has_pump(const PllChip& c);
bool has_ports(const PllChip& c);
bool has_aux(const PllChip& c);

#endif
