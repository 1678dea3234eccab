// SPDX-License-Identifier: MIT
// The command table and the chips' names as lists.
#include "tools/plltune_commands.h"

#include <vector>

#include "tools/plltune.h"
#include "util/text.h"

const CommandRow plltune_commands[] = {
    {"scan", Command::scan, "[FIRST [LAST]]", 0, 2,
     "probe 7-bit addresses (default 0x08 0x77; FIRST alone: that one),\nprint a grid as i2cdetect", true, true, false, false, run_scan},
    {"tune", Command::tune, "CHIP FREQUENCY", 2, 2,
     "send the divider and control bytes, read the status once\n(FREQUENCY may be a channel: E21, S11, R6)", true,
     true, true, true, run_chip_command},
    {"status", Command::status, "CHIP", 1, 1, "read and decode the status byte ({status chips})", true, true, false,
     true, run_chip_command},
    {"bytes", Command::bytes, "CHIP FREQUENCY", 2, 2, "print the bytes tune would send; opens no port", true, false,
     true, true, run_chip_command},
    {"knob", Command::knob, "CHIP FREQUENCY", 2, 2,
     "tune from the keyboard: arrows or +/- step, digits and Enter\ntype a frequency, q quits (a terminal only)", true,
     true, true, true, run_chip_command},
    {"sweep", Command::sweep, "CHIP FROM TO STEP", 4, 4,
     "tune step by step, read lock and ADC at each; the lock ranges\nfound (--edges: to the divider)", true, true,
     true, true, run_sweep},
    {"transfer", Command::transfer, "DESC [DATA]...", 1, -1,
     "raw messages as i2ctransfer: w4@0x61 0x32 0x00 0xce 0x02 r1", true, true, false, false, run_transfer},
    {"check", Command::check, "", 0, 0, "test a new adapter's lines one by one and say what is wrong", true, true,
     false, false, run_check},
    {"chips", Command::chips, "", 0, 0, "the chips, their addresses, steps and ranges", false, false, false, false,
     run_chips},
    {"ports", Command::ports, "", 0, 0, "what could be an adapter: ttys, parallel ports, I2C buses, FTDI\ncables (from sysfs; opens nothing)", false, false, false, false, run_ports},
    {"tuners", Command::tuners, "", 0, 0, "the named tuners of the tuner file (-t NAME uses one)", false, false, false,
     false, run_tuners},
    {"help", Command::help, "[bench]", 0, 1, "this help, or the bench's items (sim:ITEMS)", false, false, false, false,
     nullptr},
    {"channels", Command::channels, "[PLAN]", 0, 1, "the channel plans, or a plan's channels and carriers", false,
     false, false, false, run_channels},
};
const int plltune_command_count = sizeof plltune_commands / sizeof plltune_commands[0];

const CommandRow* command_named(const std::string& word) {
  for (const CommandRow& row : plltune_commands) {
    if (word == row.word) return &row;
  }
  return nullptr;
}

const CommandRow* command_row(Command command) {
  for (const CommandRow& row : plltune_commands) {
    if (row.command == command) return &row;
  }
  return nullptr;
}

std::string chip_names(bool (*keep)(const PllChip&), bool in_words) {
  std::vector<std::string> names;
  for (const PllChip* chip : pll_chips) {
    if (keep(*chip)) names.push_back(chip->name);
  }
  return listed(names, in_words ? " and " : ", ");
}

std::string all_chip_names(bool in_words) {
  return chip_names([](const PllChip&) { return true; }, in_words);
}

std::vector<std::string> command_words() {
  std::vector<std::string> words;
  for (const CommandRow& row : plltune_commands) words.push_back(row.word);
  return words;
}

std::string commands_that(bool CommandRow::*flag) {
  std::vector<std::string> words;
  for (const CommandRow& row : plltune_commands) {
    if (row.*flag) words.push_back(row.word);
  }
  return listed(words);
}

std::string unknown_chip(const std::string& typed) {
  std::vector<std::string> names;
  for (const PllChip* chip : pll_chips) names.push_back(chip->name);
  std::string guess = did_you_mean(typed, names);
  return "unknown chip '" + shown(typed) + "'" + (guess.empty() ? " (" + all_chip_names() + ")" : guess);
}
