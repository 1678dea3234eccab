// SPDX-License-Identifier: MIT
// The command table and the chips' names as lists.
#include "tools/plltune_commands.h"

#include "tools/plltune.h"

const CommandRow plltune_commands[] = {
    {"scan", Command::scan, "[FIRST LAST]", -1,
     "probe 7-bit addresses (default 0x08 0x77), print a grid as i2cdetect", true, true, false, false, run_scan},
    {"tune", Command::tune, "CHIP FREQUENCY", 2, "send the divider and control bytes, read the status once", true,
     true, true, true, run_chip_command},
    {"status", Command::status, "CHIP", 1, "read and decode the status byte ({status chips})", true, true, false, true,
     run_chip_command},
    {"bytes", Command::bytes, "CHIP FREQUENCY", 2, "print the bytes tune would send; opens no port", true, false, true,
     true, run_chip_command},
    {"knob", Command::knob, "CHIP FREQUENCY", 2,
     "tune from the keyboard: arrows or +/- step, digits and Enter\ntype a frequency, q quits (a terminal only)", true,
     true, true, true, run_chip_command},
    {"check", Command::check, "", 0, "test a new adapter's lines one by one and say what is wrong", true, true, false,
     false, run_check},
    {"chips", Command::chips, "", 0, "the chips, their addresses, steps and ranges", false, false, false, false,
     run_chips},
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
  std::string names;
  int count = 0, kept = 0;
  for (const PllChip* chip : pll_chips) count += keep(*chip) ? 1 : 0;
  for (const PllChip* chip : pll_chips) {
    if (!keep(*chip)) continue;
    ++kept;
    if (kept > 1) names += in_words && kept == count ? " and " : ", ";
    names += chip->name;
  }
  return names;
}

std::string all_chip_names(bool in_words) {
  return chip_names([](const PllChip&) { return true; }, in_words);
}
