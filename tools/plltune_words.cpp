// SPDX-License-Identifier: MIT
// The command table looked up, and the chips' names as lists.
#include <vector>

#include "tools/plltune_commands.h"
#include "util/text.h"

// Null outside the table, so a caller can count up from 0 until it gets null.
const CommandRow* command_at(int i) { return i >= 0 && i < plltune_command_count ? &plltune_commands[i] : nullptr; }

// Matches the whole word exactly; null means there is no such command.
const CommandRow* command_named(const std::string& word) {
  for (int i = 0; i < plltune_command_count; ++i) {
    if (word == plltune_commands[i].word) return &plltune_commands[i];
  }
  return nullptr;
}

// The first row wins if several words share one command.
const CommandRow* command_row(Command command) {
  for (int i = 0; i < plltune_command_count; ++i) {
    if (plltune_commands[i].command == command) return &plltune_commands[i];
  }
  return nullptr;
}

// The names keep the order of pll_chips. keep is a plain function pointer, so a lambda passed here
// cannot capture anything.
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
  for (int i = 0; i < plltune_command_count; ++i) words.push_back(plltune_commands[i].word);
  return words;
}

// The flag is a pointer to a member, so one function serves each yes-or-no column of the table.
std::string commands_that(bool CommandRow::*flag) {
  std::vector<std::string> words;
  for (int i = 0; i < plltune_command_count; ++i) {
    if (plltune_commands[i].*flag) words.push_back(plltune_commands[i].word);
  }
  return listed(words);
}

std::string unknown_chip(const std::string& typed) {
  std::vector<std::string> names;
  for (const PllChip* chip : pll_chips) names.push_back(chip->name);
  // The guess is appended as it comes, right after the closing quote; only when it is empty does
  // the message list every chip instead.
  std::string guess = did_you_mean(typed, names);
  return "unknown chip '" + shown(typed) + "'" + (guess.empty() ? " (" + all_chip_names() + ")" : guess);
}
