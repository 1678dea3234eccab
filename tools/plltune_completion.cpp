// SPDX-License-Identifier: MIT
// Run at build time: plltune's bash completion made from its template, with
// the commands from the command table, the chips from their descriptors, the
// channel plans from their table and the ports' schemes from the transports'
// rows, so that no list there is typed by hand.
//   plltune-completion TEMPLATE OUTPUT
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include "bus/transport.h"
#include "util/channel_plan.h"
#include "tools/plltune_commands.h"
#include "tools/plltune_options.h"

namespace {

void replace(std::string* text, const std::string& mark, const std::string& with) {
  for (size_t at = 0; (at = text->find(mark, at)) != std::string::npos; at += with.size()) {
    text->replace(at, mark.size(), with);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: plltune-completion TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  std::string chips, commands, command_pattern, chip_command_pattern;
  for (const PllChip* chip : pll_chips) chips += (chips.empty() ? "" : " ") + std::string(chip->name);
  for (int i = 0; i < plltune_command_count; ++i) {
    const CommandRow& row = plltune_commands[i];
    commands += (commands.empty() ? "" : " ") + std::string(row.word);
    command_pattern += (command_pattern.empty() ? "" : " | ") + std::string(row.word);
    if (row.chip) chip_command_pattern += (chip_command_pattern.empty() ? "" : " | ") + std::string(row.word);
  }
  std::string plans;
  for (int i = 0; i < channel_plan_count; ++i) plans += (plans.empty() ? "" : " ") + std::string(channel_plans[i].name);
  std::string ports;
  int forms = 0;
  const TransportForm* form = transport_forms(&forms);
  for (int i = 0; i < forms; ++i) {
    if (*form[i].word != '\0') ports += (ports.empty() ? "" : " ") + std::string(form[i].word);
  }
  replace(&out, "@PORTS@", ports);
  replace(&out, "@PLANS@", plans);
  replace(&out, "@OPTIONS@", option_words());
  replace(&out, "@CHIPS@", chips);
  replace(&out, "@COMMANDS@", commands);
  replace(&out, "@COMMAND_PATTERN@", command_pattern);
  replace(&out, "@CHIP_COMMAND_PATTERN@", chip_command_pattern);
  if (!in || std::regex_search(out, std::regex("@[A-Z_]+@"))) {
    std::cerr << "plltune-completion: " << argv[1] << ": not the template, or a mark left unfilled\n";
    return 1;
  }
  std::ofstream(argv[2]) << out;
  return 0;
}
