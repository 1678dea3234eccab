// SPDX-License-Identifier: MIT
// plltune's commands as one table, a row each: the parser, the option
// checks, the help, the completion and main read it, so a new command is a
// row, the reader of its arguments and the function that runs it. The word
// helpers (tools/plltune_words.cpp): the table looked up, and the chips'
// names as the programs list them, always from the descriptors.
#ifndef PLLTUNE_TOOLS_PLLTUNE_COMMANDS_H
#define PLLTUNE_TOOLS_PLLTUNE_COMMANDS_H

#include <string>
#include <vector>

#include "pll/pll_chip.h"
#include "tools/plltune_args.h"

struct CommandRow {
  const char* word;       // "tune"
  Command command;
  const char* arguments;  // "CHIP FREQUENCY", "[FIRST LAST]", ""
  int least, most;        // how many arguments follow the word (most -1: any number)
  // Its line in the help; "{status chips}" stands for the chips with a
  // status read, a line break for the help's next line.
  const char* summary;
  bool options;   // takes the options ("plltune [OPTIONS] tune ..."; chips does not)
  bool bus;       // opens a port
  bool computes;  // computes a chip's bytes for a frequency (takes the chip's settings)
  bool chip;      // takes a CHIP
  int (*run)(const Options& o, const PllChip* chip);
  // Reads the arguments after the word, as many as least and most allow,
  // into the options: "" or the message.
  std::string (*read)(const std::vector<std::string>& arguments, Options* o);
  bool every_address;  // -a alone is --all, as for i2cdetect and i2ctransfer
  const char* takes;   // what a wrong count of arguments is told it takes (nullptr: arguments)
};

extern const CommandRow plltune_commands[];
extern const int plltune_command_count;

// The command words, in the table's order.
std::vector<std::string> command_words();
// The row at index i of the table, or nullptr past its end.
const CommandRow* command_at(int i);
// The row of a command word, or nullptr.
const CommandRow* command_named(const std::string& word);
// The row of a command (none for help, version and none).
const CommandRow* command_row(Command command);

// The names of the chips that pass keep, in the descriptors' order, joined
// as a list ("a, b, c") or in words ("a, b and c").
std::string chip_names(bool (*keep)(const PllChip&), bool in_words = false);
std::string all_chip_names(bool in_words = false);

// "unknown chip 'tsa551' (did you mean tsa5511?)", else with the list of
// the chips.
std::string unknown_chip(const std::string& typed);

// The commands whose row has the flag, in words: "tune, bytes, knob and sweep".
std::string commands_that(bool CommandRow::*flag);

#endif
