// SPDX-License-Identifier: MIT
// plltune's command line read into its options.
#include "tools/plltune_args.h"

#include <cstddef>

#include "util/channel_plan.h"
#include "tools/plltune_commands.h"
#include "tools/plltune_options.h"
#include "util/text.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// One word of the command line that is an option: its name and the value
// in the same word ("--port=sim", "-psim"), if any.
struct OptionWord {
  std::string name, value;
  bool has_value = false;
};

OptionWord split_option(const std::string& a) {
  OptionWord w{a, "", false};
  size_t eq = a.find('=');
  if (starts_with(a, "--") && eq != std::string::npos) {
    w = {a.substr(0, eq), a.substr(eq + 1), true};
  } else if (!starts_with(a, "--") && a.size() > 2) {
    w = {a.substr(0, 2), a.substr(2), true};
  }
  return w;
}

// -a given alone, where it stood among the words: scan's and transfer's
// "every address", as i2cdetect's and i2ctransfer's; for the other commands
// --address with its value in the next word.
std::string bare_a(const CommandRow* row, size_t at, std::vector<std::string>* words, Options* o) {
  bool all = row != nullptr && row->every_address;
  for (std::string& g : o->given) {
    if (g == "-a") g = all ? "--all" : "-a";
  }
  if (all) {
    o->all = true;
    return "";
  }
  if (at >= words->size()) return "option -a needs a value";
  const OptionRow* address = option_named("--address");
  std::string error = address->read("--address", (*words)[at], o);
  if (error.empty()) {
    o->typed.emplace_back("--address", (*words)[at]);
    words->erase(words->begin() + static_cast<long>(at));
  }
  return error;
}

// The words after the options: the command, and its arguments as its row
// reads them.
std::string read_command(std::vector<std::string> words, size_t bare_a_at, Options* o) {
  if (bare_a_at != std::string::npos) {
    std::string error = bare_a(words.empty() ? nullptr : command_named(words[0]), bare_a_at, &words, o);
    if (!error.empty()) return error;
  }
  if (words.empty()) return "no command (" + listed(command_words(), " or ") + ")";
  const CommandRow* row = command_named(words[0]);
  if (row == nullptr) return "unknown command '" + shown(words[0]) + "'" + did_you_mean(words[0], command_words());
  o->command = row->command;
  // A named tuner gives the chip: "plltune -t satbox tune 1.2G".
  if (row->chip && !o->tuner_chip.empty() && words.size() == static_cast<size_t>(row->least)) {
    words.insert(words.begin() + 1, o->tuner_chip);
  }
  std::vector<std::string> arguments(words.begin() + 1, words.end());
  if (arguments.size() < static_cast<size_t>(row->least) ||
      (row->most >= 0 && arguments.size() > static_cast<size_t>(row->most))) {
    std::string takes = row->takes ? row->takes : row->most == 0 ? "nothing more" : row->arguments;
    return std::string(row->word) + " takes " + takes;
  }
  return row->read(arguments, o);
}

}  // namespace

std::string parse_frequency_or_channel(const std::string& text, const Options& o, int64_t* hz, int* unit,
                                       std::string* channel) {
  const ChannelPlan* plan = channel_plan_named(o.plan);
  bool tv_plan = plan != nullptr && !plan->fm;
  channel->clear();
  // Under a TV plan a channel of that plan comes first ("21" with --plan us);
  // any other word may still be a frequency.
  Channel named;
  if (tv_plan && find_channel(text, plan, &named).empty()) {
    *channel = text;
    return "";
  }
  // Under a TV plan a bare number is a channel of it, never hertz.
  if (tv_plan && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    std::vector<std::string> named_so = channels_numbered(*plan, text);
    if (named_so.size() == 1) {
      *channel = named_so[0];
      return "";
    }
    if (named_so.size() > 1) {
      return text + " is " + listed(named_so, " or ") + " in the " + plan->name + " plan: name the channel";
    }
    return "no channel " + text + " in the " + std::string(plan->name) + " plan (" + plan_ranges(*plan) +
           "); a frequency takes its unit (" + text + "M)";
  }
  std::string why;
  if (parse_hertz(text, hz, unit, &why)) {
    std::string missing = unit_missing(text, *hz, *unit);
    if (missing.empty() || text.find_first_not_of("0123456789") != std::string::npos) return missing;
    // Bare digits may be a channel number, which needs its plan.
    std::vector<std::string> plans;
    for (int i = 0; i < channel_plan_count; ++i) {
      if (!channel_plans[i].fm && !channels_numbered(channel_plans[i], text).empty()) plans.push_back(channel_plans[i].name);
    }
    if (plans.empty()) return missing;
    char meant = missing[missing.size() - 2];  // the unit the message guessed
    return text + ": a frequency needs a unit (" + text + meant + "?), and a channel number its plan (--plan " +
           listed(plans, ", ") + ")";
  }
  if (tv_plan || text.empty() || !(digit(text[0]) || text[0] == '.')) {
    *channel = text;
    return "";
  }
  bool says_units = why.rfind("unknown unit", 0) == 0;
  return "'" + shown(text) + "' is not a frequency: " + why + (says_units ? "" : " (1600000000, 1600M, 1.6g, 1.6e9, 401.95 MHz)");
}

std::string parse_command_line(const std::vector<std::string>& args, Options* o) {
  std::vector<std::string> words;
  size_t bare_a_at = std::string::npos;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      words.insert(words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-' || digit(a[1])) {
      words.push_back(a);
      continue;
    }
    OptionWord w = split_option(a);
    if (w.name == "-a" && !w.has_value) {  // which -a it is, is told once the command is known
      bare_a_at = words.size();
      o->given.push_back(w.name);
      continue;
    }
    const OptionRow* row = option_named(w.name);
    if (row == nullptr) return "unknown option '" + shown(a) + "'" + did_you_mean(w.name, option_long_names());
    if (!row->value && w.has_value) return "option " + shown(w.name) + " takes no value";
    if (row->value && !w.has_value) {
      if (i + 1 >= args.size()) return "option " + shown(w.name) + " needs a value";
      w.value = args[++i];
    }
    std::string error = row->read(w.name, w.value, o);
    if (!error.empty()) return error;
    o->given.push_back(w.name);
    o->typed.emplace_back(row->long_name != nullptr ? row->long_name : w.name, row->value ? w.value : "yes");
  }
  if (o->command == Command::help || o->command == Command::version) return "";
  return read_command(words, bare_a_at, o);
}
