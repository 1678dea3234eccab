// SPDX-License-Identifier: MIT
// The tuner file read strictly: every error names the file and the line.
#include "tools/tuner_file.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "pll/pll_chip.h"
#include "tools/plltune_args.h"
#include "tools/plltune_commands.h"
#include "tools/plltune_options.h"
#include "util/channel_plan.h"
#include "util/privilege.h"
#include "util/small_file.h"
#include "util/text.h"

// Turns the text of a tuner file into sections, and makes edited copies of that text without
// touching a file itself. Parsing sends settings and memory options through one value check, so a
// line read from disk and one about to be added meet the same rules. Both editors parse the old
// text before building anything, and setting a memory relies on the line numbers that parse
// recorded. Results travel as strings: "" is success, anything else is the message to show.
const char* const tuner_keys[] = {"chip", "port", "adapter", "address", "control", "xtal", "band",
                                  "ref",  "prescaler", "charge-pump", "ports", "aux", "if", "plan", "lnb", "even",
                                  "nearest", "step", "delay"};
// The array has no nullptr at its end, unlike memory_option_keys, so loops over it need this
// count.
const int tuner_key_count = sizeof tuner_keys / sizeof tuner_keys[0];

// What the tuner file is to the file machinery: its name in messages, its
// largest size (a few lines: one larger than this is not one).
const SmallFile tuner_file_kind = {"a tuner file", 1 << 20};

// A linear search; parse_tuners refuses a key given twice in a section, so the first match is the
// only one. It also uses the "" of an absent key to find a section without a chip.
std::string TunerSection::get(const std::string& key) const {
  for (const TunerSetting& s : settings) {
    if (s.key == key) return s.value;
  }
  return "";
}

namespace {

std::string trim(const std::string& text) {
  // Stripping \r here lets a file with \r\n line ends parse like one with \n.
  size_t first = text.find_first_not_of(" \t\r"), last = text.find_last_not_of(" \t\r");
  // Blank text finds no first character, and substr from npos would throw. For "  a b " first is 2
  // and last is 4, so 3 characters are kept: "a b".
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

bool known_key(const std::string& key) {
  for (int i = 0; i < tuner_key_count; ++i) {
    if (key == tuner_keys[i]) return true;
  }
  return false;
}

// A value read as its option reads it: "" or the option's message.
std::string check_value(const std::string& key, const std::string& value) {
  if (key == "chip") {
    return pll_find_chip(value.c_str()) ? "" : unknown_chip(value);
  }
  // Only an empty port is refused here; whether it exists is not tried.
  if (key == "port") return value.empty() ? "port needs a value" : "";
  if (key == "even" || key == "nearest") {
    return value == "yes" || value == "no" ? "" : key + " takes yes or no, not '" + shown(value) + "'";
  }
  // The value goes through the real command line parser into an Options that is thrown away; only
  // the message is kept. xtal = 4M becomes the single word "--xtal=4M", so a value with blanks or
  // a leading dash stays joined to its key.
  Options o;
  return parse_command_line({"--" + key + "=" + value, "chips"}, &o);
}

// Blanks, brackets and = are refused, so a name written as [NAME] or memory NAME = reads back as
// the same name.
bool good_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    // The cast matters: isalnum is undefined for a negative char, which bytes above 127 can be.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// memory NAME = FREQUENCY into the tuner: "" or what is wrong.
std::string read_memory(const std::string& name, const std::string& value, int line, TunerSection* t) {
  // check_memory tests the name before anything else, so this call returns the message about the
  // name.
  if (!good_name(name)) return check_memory(name, value);
  for (const TunerMemory& m : t->memories) {
    if (m.name == name) return "memory " + name + " again in [" + t->name + "] (first on line " + std::to_string(m.line) + ")";
  }
  if (std::string error = check_memory(name, value); !error.empty()) return error;
  t->memories.push_back({name, value, line});
  return "";
}

}  // namespace

const char* const memory_option_keys[] = {"lnb", "plan", "if", "nearest", "even", nullptr};

std::string split_memory(const std::string& value, MemoryValue* split) {
  // "11.7G --lnb 9750M" is cut at 5: the frequency is "11.7G" and the words are "--lnb" and
  // "9750M". Without " --" the whole value is the frequency.
  size_t first = value.find(" --");
  split->frequency = trim(value.substr(0, first));
  split->options.clear();
  if (first == std::string::npos) return "";
  std::vector<std::string> words;
  for (size_t at = first; at < value.size();) {
    size_t start = value.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    size_t end = value.find_first_of(" \t", start);
    words.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    at = end == std::string::npos ? value.size() : end;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    // A word without the dashes gets an empty key, which matches no option, so a stray word is
    // refused below.
    std::string key = words[i].rfind("--", 0) == 0 ? words[i].substr(2) : "";
    bool known = false;
    for (int k = 0; memory_option_keys[k] != nullptr; ++k) known = known || key == memory_option_keys[k];
    if (!known) {
      return "'" + shown(words[i]) + "': a memory takes --lnb, --plan, --if, --nearest and --even after its frequency; "
             "a chip's settings are its tuner's";
    }
    bool flag = key == "nearest" || key == "even";
    if (!flag && i + 1 >= words.size()) return "option --" + key + " needs a value";
    // ++i uses up the value's word, so the loop goes on at the next option. The word is taken
    // whatever it looks like; check_value judges it. A flag takes no word and is stored as "yes",
    // as the file spells it.
    std::string v = flag ? "yes" : words[++i];
    if (std::string error = check_value(key, v); !error.empty()) return error;
    split->options.emplace_back(key, v);
  }
  return "";
}

// The reverse of split_memory: each option brings its own leading space, so the result can be
// appended straight to a frequency. A flag is written by its name alone.
std::string memory_options_text(const std::vector<std::pair<std::string, std::string>>& options) {
  std::string text;
  for (const auto& [key, v] : options) text += " --" + key + (key == "nearest" || key == "even" ? "" : " " + v);
  return text;
}

// A value that does not split leaves o untouched; an option refused later leaves o partly filled,
// so o is of use only after "".
std::string take_memory(const std::string& name, const std::string& value, Options* o, MemoryValue* split) {
  if (std::string error = split_memory(value, split); !error.empty()) return "memory " + name + ": " + error;
  o->memory = name;
  o->memory_text = value;
  o->frequency_text = split->frequency;
  // Entries of given from index tuner_options on count as typed by the user. With given {--lnb,
  // --if, --nearest} and tuner_options 2, a memory's --lnb is applied and its --nearest skipped.
  // The min keeps the iterator from passing the end.
  auto typed = o->given.begin() + static_cast<long>(std::min(o->tuner_options, o->given.size()));
  for (const auto& [key, v] : split->options) {
    std::string option = "--" + key;
    if (std::find(typed, o->given.end(), option) != o->given.end()) continue;
    if (std::string error = option_named(option)->read(option, v, o); !error.empty()) return error;
    o->given.push_back(option);
    // push_back may move the vector's storage, which would leave typed dangling, so it is worked
    // out again.
    typed = o->given.begin() + static_cast<long>(std::min(o->tuner_options, o->given.size()));
  }
  return "";
}

std::string check_memory(const std::string& name, const std::string& value) {
  if (!good_name(name)) return "a memory is memory NAME, NAME of letters, digits, - _ and ., not '" + shown(name) + "'";
  Options o;
  int64_t hz = 0;
  int unit = 0;
  std::string channel;
  if (value.empty()) return "memory " + name + " needs a frequency (1296.5M) or a channel (E21)";
  // parse_tuners takes # and ; as comment marks only at the start of a line; a memory's value may
  // not hold them anywhere.
  if (value.find_first_of("\r\n#;") != std::string::npos) return "memory " + name + ": a value on one line, without # or ;";
  MemoryValue split;
  if (std::string error = split_memory(value, &split); !error.empty()) return "memory " + name + ": " + error;
  // Only the plan is handed on to the frequency parser; the values of the other options were
  // checked in split_memory.
  for (const auto& [key, v] : split.options) {
    if (key == "plan") o.plan = v;
  }
  if (std::string error = parse_frequency_or_channel(split.frequency, o, &hz, &unit, &channel); !error.empty()) {
    return "memory " + name + ": " + error;
  }
  // A word that is no frequency must be a channel of some plan: a memory
  // kept is one that can be tuned.
  if (!channel.empty()) {
    Channel found;
    // One plan that knows the channel is enough, and FM plans are passed over. When none does,
    // find_channel is asked without a plan for the text of the error.
    for (int i = 0; i < channel_plan_count; ++i) {
      if (!channel_plans[i].fm && find_channel(channel, &channel_plans[i], &found).empty()) return "";
    }
    return "memory " + name + ": " + find_channel(channel, nullptr, &found);
  }
  return "";
}

std::string with_memory(const std::string& text, const std::string& path, const std::string& tuner,
                        const std::string& name, const std::string& value, std::string* changed) {
  std::vector<TunerSection> tuners;
  if (std::string error = parse_tuners(text, path, &tuners); !error.empty()) return error;
  if (std::string error = check_memory(name, value); !error.empty()) return error;
  const TunerSection* t = nullptr;
  for (const TunerSection& each : tuners) {
    // Names are unique after a successful parse, so at most one section matches.
    if (each.name == tuner) t = &each;
  }
  if (t == nullptr) return "no tuner '" + shown(tuner) + "' in " + shown(path, 200);
  // The lines, each with its end as it was.
  std::vector<std::string> lines;
  // Cut at the same places where parse_tuners counts lines, so line N of the parse is lines[N -
  // 1]. The two must stay in step, or the edit lands on the wrong line.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  // The first line decides the line end for the whole file; it is used only for what is added.
  std::string line_end = !lines.empty() && lines[0].size() >= 2 && lines[0].compare(lines[0].size() - 2, 2, "\r\n") == 0
                             ? "\r\n"
                             : "\n";
  std::string line = "memory " + name + " = " + value;
  auto kept = std::find_if(t->memories.begin(), t->memories.end(), [&](const TunerMemory& m) { return m.name == name; });
  if (kept != t->memories.end()) {  // its own line, its indent and its end kept
    std::string& old = lines[static_cast<size_t>(kept->line - 1)];
    // In "  memory a = 1M\r\n" indent is 2 and ends is 15: the two spaces and the \r\n stay,
    // everything between is replaced.
    size_t indent = old.find_first_not_of(" \t");
    size_t ends = old.find_last_not_of("\r\n") + 1;
    old = old.substr(0, indent) + line + old.substr(ends);
  } else {  // after the section's last setting or memory, else after its [NAME]
    int after = t->line;
    for (const TunerSetting& s : t->settings) after = std::max(after, s.line);
    for (const TunerMemory& m : t->memories) after = std::max(after, m.line);
    std::string& before = lines[static_cast<size_t>(after - 1)];
    // A last line without a line end gets one, or the new line would be glued to it.
    if (before.empty() || before.back() != '\n') before += line_end;
    lines.insert(lines.begin() + after, line + line_end);
  }
  changed->clear();
  for (const std::string& l : lines) *changed += l;
  return "";
}

// changed is filled while the settings are still being checked, so after an error it holds
// unfinished text and must not be used.
std::string with_new_tuner(const std::string& text, const std::string& path, const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& settings, std::string* changed) {
  std::vector<TunerSection> tuners;
  if (std::string error = parse_tuners(text, path, &tuners); !error.empty()) return error;
  if (!good_name(name)) return "a tuner's name is of letters, digits, - _ and ., not '" + shown(name) + "'";
  for (const TunerSection& t : tuners) {
    if (t.name == name) return "[" + name + "] is in " + shown(path, 200) + " already (line " + std::to_string(t.line) + ")";
  }
  bool crlf = text.find("\r\n") != std::string::npos;
  std::string line_end = crlf ? "\r\n" : "\n";
  *changed = text;
  // Text ending in "chip = tsa5055" gets two line ends, one to finish that line and one for the
  // blank line; text already ending in \n gets only the second. Empty text gets neither.
  if (!changed->empty() && changed->back() != '\n') *changed += line_end;
  if (!changed->empty()) *changed += line_end;  // a blank line between sections
  *changed += "[" + name + "]" + line_end;
  for (const auto& [key, value] : settings) {
    if (!known_key(key)) return "a tuner takes no " + key;
    // One line each: a value cannot carry a line of its own.
    if (value.find_first_of("\r\n") != std::string::npos || trim(value) != value) {
      return key + ": '" + shown(value) + "' cannot be a value in the tuner file";
    }
    if (std::string error = check_value(key, value); !error.empty()) return error;
    *changed += key + " = " + value + line_end;
  }
  // Parsing the finished text catches what no single setting shows: a section without a chip, or a
  // key given twice.
  std::vector<TunerSection> after;
  return parse_tuners(*changed, path, &after);
}

std::string read_tuner_text(const std::string& path, std::string* text, bool* found) {
  return read_small_file(path, tuner_file_kind, text, found);
}

std::string change_file(const std::string& path, const FileChange& change, bool* refused) {
  return change_small_file(path, tuner_file_kind, change, refused);
}

// Sections are appended to tuners, and those already there count as taken names. After an error
// the vector keeps what was read up to the bad line.
std::string parse_tuners(const std::string& text, const std::string& path, std::vector<TunerSection>* tuners) {
  std::unordered_map<std::string, int> sections;  // each name's line: a file of many sections reads in linear time
  for (const TunerSection& t : *tuners) sections.emplace(t.name, t.line);
  int number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = trim(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
    ++number;
    auto wrong = [&](const std::string& what) { return path + ":" + std::to_string(number) + ": " + what; };
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // "[satbox]" has 8 characters, so 6 are taken from index 1. Without the closing bracket the
      // name becomes "", which good_name refuses.
      std::string name = line.back() == ']' ? trim(line.substr(1, line.size() - 2)) : "";
      if (!good_name(name)) return wrong("a section is [NAME], NAME of letters, digits, - _ and ., not '" + shown(line) + "'");
      // emplace leaves an existing entry alone, so on a repeat first->second is still the line of
      // the earlier section.
      auto [first, added] = sections.emplace(name, number);
      if (!added) return wrong("[" + name + "] again (first on line " + std::to_string(first->second) + ")");
      tuners->push_back({name, number, {}, {}});
      continue;
    }
    // The first = divides the line, so a value may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return wrong("not KEY = VALUE, [NAME] or a comment: '" + shown(line) + "'");
    if (tuners->empty()) return wrong("a setting before the first [NAME]");
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    // The size test comes before key[6] is looked at. A bare "memory" fails it and is reported
    // below as an unknown key.
    if (key.rfind("memory", 0) == 0 && key.size() > 6 && (key[6] == ' ' || key[6] == '\t')) {
      if (std::string error = read_memory(trim(key.substr(7)), value, number, &tuners->back()); !error.empty()) {
        return wrong(error);
      }
      continue;
    }
    if (!known_key(key)) {
      std::string keys;
      for (int i = 0; i < tuner_key_count; ++i) keys += (i ? ", " : "") + std::string(tuner_keys[i]);
      return wrong("unknown key '" + shown(key) + "' (" + keys + ", memory NAME)");
    }
    TunerSection& t = tuners->back();
    for (const TunerSetting& s : t.settings) {
      if (s.key == key) return wrong(key + " again in [" + t.name + "] (first on line " + std::to_string(s.line) + ")");
    }
    std::string error = check_value(key, value);
    if (!error.empty()) return wrong(error);
    t.settings.push_back({key, value, number});
  }
  // This waits for the end of the text because chip may stand anywhere in its section; the error
  // points at the [NAME] line.
  for (const TunerSection& t : *tuners) {
    if (t.get("chip").empty()) return path + ":" + std::to_string(t.line) + ": [" + t.name + "] has no chip";
  }
  return "";
}

std::string tuner_file_path() {
  const char* config = privilege_getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME, so the path does not hang on the
  // current directory.
  if (config && *config == '/') return std::string(config) + "/plltune/tuners";
  const char* home = privilege_getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/plltune/tuners";
  return "";
}
