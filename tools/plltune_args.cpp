// SPDX-License-Identifier: MIT
// plltune's command line read into its options.
#include "tools/plltune_args.h"

#include <cstddef>

#include "tools/channel_plan.h"
#include "tools/plltune_commands.h"
#include "util/text.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The options by name, for a guess at one mistyped.
std::vector<std::string> option_names() {
  return {"--help",  "--version", "--json",   "--even",  "--nearest", "--yes",     "--force",   "--csv",
          "--edges", "--verbose", "--plan",   "--plot",  "--tuner",   "--dwell",   "--wait",    "--lnb",
          "--if",    "--step",    "--port",   "--adapter", "--all",   "--address", "--control", "--band",
          "--xtal",  "--ref",     "--delay",  "--wait-lock", "--watch"};
}

// --address's value: "" or what is wrong with it.
std::string address_option(const std::string& value, Options* o) {
  o->address = parse_chip_address(value);
  if (o->address >= 0) return "";
  return "--address takes 0xC0, 0xC2, 0xC4, 0xC6 or 0x60 to 0x63, not '" + shown(value) + "'";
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
  std::string why;
  if (parse_hertz(text, hz, unit, &why)) return "";
  if (tv_plan || text.empty() || !(digit(text[0]) || text[0] == '.')) {
    *channel = text;
    return "";
  }
  bool says_units = why.rfind("unknown unit", 0) == 0;
  return "'" + shown(text) + "' is not a frequency: " + why + (says_units ? "" : " (1600000000, 1600M, 1.6g, 1.6e9, 401.95 MHz)");
}

int parse_chip_address(const std::string& text) {
  int64_t v = 0;
  if (!parse_number(text, 0, 0xFF, &v)) return -1;
  if (v >= 0x60 && v <= 0x63) return static_cast<int>(v << 1);
  if (v >= 0xC0 && v <= 0xC6 && (v & 1) == 0) return static_cast<int>(v);
  return -1;
}

std::string parse_command_line(const std::vector<std::string>& args, Options* o) {
  std::vector<std::string> words;
  size_t bare_a = std::string::npos;  // where -a stood among the words, given alone
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--") {
      words.insert(words.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-' || digit(a[1])) {
      words.push_back(a);
      continue;
    }
    std::string name = a;
    std::string value;
    bool has_value = false;
    size_t eq = a.find('=');
    if (starts_with(a, "--") && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    } else if (!starts_with(a, "--") && a.size() > 2) {
      name = a.substr(0, 2);
      value = a.substr(2);
      has_value = true;
    }
    auto is = [&](const char* short_name, const char* long_name) {
      return (short_name && name == short_name) || (long_name && name == long_name);
    };
    auto flag = [&](bool* target) -> std::string {
      if (has_value) return "option " + shown(name) + " takes no value";
      *target = true;
      return "";
    };
    // Options that take a value, the value in the same word or the next.
    auto take = [&](std::string* out) -> std::string {
      if (!has_value) {
        if (i + 1 >= args.size()) return "option " + shown(name) + " needs a value";
        value = args[++i];
      }
      *out = value;
      return "";
    };
    std::string error;
    std::string v;
    int64_t n = 0;
    // The value taken as a frequency from low to high.
    auto hertz = [&v](int64_t* target, int64_t low, int64_t high) {
      int unit = 0;
      return parse_hertz(v, target, &unit) && *target >= low && *target <= high;
    };
    if (is("-h", "--help")) {
      bool help = false;
      error = flag(&help);
      o->command = Command::help;
    } else if (is("-V", "--version")) {
      bool version = false;
      error = flag(&version);
      o->command = Command::version;
    } else if (is("-j", "--json")) {
      error = flag(&o->json);
    } else if (is(nullptr, "--csv")) {
      error = flag(&o->csv);
    } else if (is(nullptr, "--edges")) {
      error = flag(&o->edges);
    } else if (is("-v", "--verbose")) {
      error = flag(&o->verbose);
    } else if (is(nullptr, "--plan")) {
      if ((error = take(&v)).empty()) {
        if (channel_plan_named(v) == nullptr) {
          std::vector<std::string> plans;
          for (int p = 0; p < channel_plan_count; ++p) plans.push_back(channel_plans[p].name);
          error = "--plan takes " + channel_plan_names() + ", not '" + shown(v) + "'" + did_you_mean(v, plans);
        }
        o->plan = v;
      }
    } else if (is("-t", "--tuner")) {
      error = take(&o->tuner);
    } else if (is(nullptr, "--plot")) {
      if ((error = take(&v)).empty()) {
        if (v.empty()) error = "option --plot needs a file";
        o->plot = v;
      }
    } else if (is(nullptr, "--dwell") || is(nullptr, "--wait")) {
      if ((error = take(&v)).empty()) {
        if (!parse_number(v, 0, 60000, &n)) error = name + " takes milliseconds, 0 to 60000, not '" + shown(v) + "'";
        (name == "--dwell" ? o->dwell : o->wait_ms) = static_cast<int>(n);
      }
    } else if (is(nullptr, "--lnb")) {
      if ((error = take(&v)).empty() && !hertz(&o->lnb, 1, 100000000000)) {
        error = "--lnb takes the LNB's oscillator frequency (9750M, 10.6G), not '" + shown(v) + "'";
      }
    } else if (is(nullptr, "--even")) {
      error = flag(&o->even);
    } else if (is(nullptr, "--nearest")) {
      error = flag(&o->nearest);
    } else if (is("-y", "--yes")) {
      error = flag(&o->yes);
    } else if (is("-f", "--force")) {
      error = flag(&o->force);
    } else if (is("-r", nullptr) || is("-q", nullptr)) {
      bool set = false;
      error = flag(&set);
      if (o->probe != 0 && o->probe != name[1]) error = "-r and -q cannot both be given";
      o->probe = name[1];
    } else if (is(nullptr, "--if") || is(nullptr, "--step")) {
      bool is_if = name == "--if";
      int64_t* target = is_if ? &o->intermediate_frequency : &o->knob_step;
      if ((error = take(&v)).empty() && !hertz(target, is_if ? 0 : 1, 2000000000)) {
        error = name + " takes a frequency, " + (is_if ? "0" : "1 Hz") + " to 2G, not '" + shown(v) + "'";
      }
    } else if (is("-p", "--port")) {
      if ((error = take(&v)).empty()) {
        if (v.empty()) error = "option --port needs a value";
        o->port = v;
      }
    } else if (is(nullptr, "--adapter")) {
      if ((error = take(&v)).empty()) {
        if (v != "serial" && v != "parallel") error = "--adapter takes serial or parallel, not '" + shown(v) + "'";
        o->adapter = v;
      }
    } else if (name == "-a" && !has_value) {
      // Alone, -a is scan's "every address", as i2cdetect's; for the other
      // commands it is --address with its value in the next word. Which one
      // is told once the command is known.
      bare_a = words.size();
    } else if (is(nullptr, "--all")) {
      error = flag(&o->all);
    } else if (is("-a", "--address")) {
      if ((error = take(&v)).empty()) error = address_option(v, o);
    } else if (is(nullptr, "--control") || is(nullptr, "--band")) {
      if ((error = take(&v)).empty()) {
        if (!parse_number(v, 0, 0xFF, &n)) error = name + " takes a byte, 0 to 0xFF, not '" + shown(v) + "'";
        (name == "--control" ? o->control : o->band) = static_cast<int>(n);
      }
    } else if (is(nullptr, "--xtal")) {
      if ((error = take(&v)).empty() && !hertz(&o->xtal, 64, INT32_MAX)) {
        error = "--xtal takes the crystal's frequency (4M, 4000000), not '" + shown(v) + "'";
      }
    } else if (is(nullptr, "--ref")) {
      if ((error = take(&v)).empty()) {
        if (v == "1k") o->ref = 0;
        else if (v == "10k") o->ref = 0x40;
        else if (v == "25k") o->ref = 0x80;
        else error = "--ref takes 1k, 10k or 25k, not '" + shown(v) + "'";
      }
    } else if (is("-d", "--delay")) {
      if ((error = take(&v)).empty()) {
        if (!parse_number(v, 0, 255, &n)) error = "--delay takes a count of port reads, 0 to 255, not '" + shown(v) + "'";
        o->delay = static_cast<int>(n);
      }
    } else if (is("-w", "--wait-lock") || is(nullptr, "--watch")) {
      if ((error = take(&v)).empty()) {
        if (!parse_number(v, 1, 3600, &n)) error = name + " takes seconds, 1 to 3600, not '" + shown(v) + "'";
        o->wait_lock = static_cast<int>(n);
      }
    } else {
      error = "unknown option '" + shown(a) + "'" + did_you_mean(name, option_names());
    }
    if (!error.empty()) return error;
    o->given.push_back(name);
  }

  if (o->command == Command::help || o->command == Command::version) return "";
  if (bare_a != std::string::npos) {
    // scan and transfer take every address, as i2cdetect and i2ctransfer do
    bool all = !words.empty() && (words[0] == "scan" || words[0] == "transfer");
    for (std::string& g : o->given) {
      if (g == "-a") g = all ? "--all" : "-a";
    }
    if (all) {
      o->all = true;
    } else if (bare_a >= words.size()) {
      return "option -a needs a value";
    } else {
      std::string error = address_option(words[bare_a], o);
      if (!error.empty()) return error;
      words.erase(words.begin() + static_cast<long>(bare_a));
    }
  }
  if (words.empty()) return "no command (" + listed(command_words(), " or ") + ")";
  const CommandRow* row = command_named(words[0]);
  if (row == nullptr) return "unknown command '" + shown(words[0]) + "'" + did_you_mean(words[0], command_words());
  o->command = row->command;
  // A named tuner gives the chip: "plltune -t satbox tune 1.2G".
  if (row->chip && !o->tuner_chip.empty() && words.size() == static_cast<size_t>(row->least)) {
    words.insert(words.begin() + 1, o->tuner_chip);
  }
  size_t given_words = words.size() - 1;
  if (o->command == Command::scan) {  // no range, ADDRESS, or FIRST LAST
    if (given_words > 2) return std::string(row->word) + " takes no address range, an ADDRESS, or FIRST LAST";
    if (given_words == 1) words.push_back(words[1]);
  } else if (given_words < static_cast<size_t>(row->least) ||
             (row->most >= 0 && given_words > static_cast<size_t>(row->most))) {
    return std::string(row->word) + " takes " + (row->most == 0 ? std::string("nothing more") : row->arguments);
  }
  if (o->command == Command::scan && given_words > 0) {
    int64_t first = 0, last = 0;
    if (!parse_number(words[1], 0, 0x7F, &first)) return "FIRST must be a 7-bit address, not '" + shown(words[1]) + "'";
    if (!parse_number(words[2], 0, 0x7F, &last)) return "LAST must be a 7-bit address, not '" + shown(words[2]) + "'";
    if (first > last) return "FIRST is above LAST";
    o->first = static_cast<int>(first);
    o->last = static_cast<int>(last);
  }
  if (row->chip) o->chip = words[1];
  if (o->command == Command::transfer) o->transfer.assign(words.begin() + 1, words.end());
  if (o->command == Command::channels && given_words == 1) o->plan = words[1];
  if (o->command == Command::help && given_words == 1) {
    if (words[1] != "bench") return "help takes bench, or nothing, not '" + shown(words[1]) + "'";
    o->topic = words[1];
  }
  if (o->command == Command::sweep) {
    for (int i = 0; i < 3; ++i) o->sweep_texts[i] = words[static_cast<size_t>(2 + i)];
  } else if (row->computes) {
    o->frequency_text = words[2];
    std::string error = parse_frequency_or_channel(words[2], *o, &o->frequency, &o->frequency_unit, &o->channel);
    if (!error.empty()) return error;
  }
  return "";
}
