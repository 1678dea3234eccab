// SPDX-License-Identifier: MIT
// Named tuners: -t NAME puts a tuner's settings before the command line,
// and plltune tuners lists them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/json.h"
#include "tools/plltune.h"
#include "tools/tuner_file.h"
#include "util/text.h"

namespace {

// The name -t or --tuner gives, "" when none.
std::string tuner_named(const std::vector<std::string>& args) {
  // The search ends at "--", so a -t after it is left alone. The first match wins, unlike other
  // options, where the parser keeps the last.
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    // A -t or --tuner as the very last word has no name to take: it matches none of these tests,
    // the result is "", and with_tuner hands the words on unchanged.
    if ((a == "-t" || a == "--tuner") && i + 1 < args.size()) return args[i + 1];
    if (a.rfind("--tuner=", 0) == 0) return a.substr(8);
    // The joined form: "-tsatbox" gives "satbox". The length test keeps a bare -t from passing as
    // an empty name.
    if (a.size() > 2 && a[0] == '-' && a[1] == 't') return a.substr(2);
  }
  return "";
}

// The tuner file read: false when there is none; a file that cannot be
// read or is wrong ends the run.
bool read_tuners(std::vector<TunerSection>* tuners, std::string* path, std::string* text_read = nullptr) {
  *path = tuner_file_path();
  // False with an empty path means there is no place to look; false with a filled path means no
  // file is there. with_tuner and run_tuners word their messages by that difference.
  if (path->empty()) return false;
  std::string text;
  bool found = false;
  if (std::string error = read_tuner_text(*path, &text, &found); !error.empty()) fail(status_usage, error);
  if (!found) return false;
  if (text_read != nullptr) *text_read = text;
  std::string error = parse_tuners(text, *path, tuners);
  if (!error.empty()) fail(status_usage, error);
  return true;
}

// Begins in lower case because run_tuners prints it after "; ", both when there is no file and
// when the file holds no tuner.
const char* example =
    "a section per tuner, e.g.\n"
    "  [satbox]\n"
    "  chip = tsa5055\n"
    "  port = ftdi:/dev/ttyUSB0\n"
    "  address = 0xc2\n";

}  // namespace

// Returns the tuner's options followed by args, with the count of the former in put; the chip and
// the memories go out through their pointers. With the example section and the words "-t satbox",
// the result is --port=ftdi:/dev/ttyUSB0, --address=0xc2, -t, satbox; put is 2 and chip is
// tsa5055. Without a tuner named, chip and memories stay as the caller set them.
std::vector<std::string> with_tuner(const std::vector<std::string>& args, std::string* chip,
                                    std::vector<std::pair<std::string, std::string>>* memories, size_t* put) {
  *put = 0;
  std::string name = tuner_named(args);
  if (name.empty()) return args;
  std::vector<TunerSection> tuners;
  std::string path;
  if (!read_tuners(&tuners, &path)) {
    fail(status_usage, "-t " + shown(name) + ": no tuner file " +
                           (path.empty() ? std::string("(neither XDG_CONFIG_HOME nor HOME is set)")
                                         : shown(path, 200) + " (plltune tuners says how to write one)"));
  }
  const TunerSection* tuner = nullptr;
  std::string names;
  // No break at the match: the loop also gathers every name for the message below.
  for (const TunerSection& t : tuners) {
    if (t.name == name) tuner = &t;
    names += (names.empty() ? "" : ", ") + t.name;
  }
  if (tuner == nullptr) fail(status_usage, "no tuner '" + shown(name) + "' in " + shown(path, 200) + " (" + names + ")");
  // Put first, the tuner's options give way to the command line's: of an
  // option given twice, the parser keeps the last.
  std::vector<std::string> merged;
  for (const TunerSetting& s : tuner->settings) {
    // The chip is no option in the merged words, so it is not counted in put.
    if (s.key == "chip") {
      *chip = s.value;
    } else if (s.key == "even" || s.key == "nearest") {
      // These two are flags without a value: "yes" becomes the bare option, and another value adds
      // nothing.
      if (s.value == "yes") merged.push_back("--" + s.key);
    } else {
      merged.push_back("--" + s.key + "=" + s.value);
    }
  }
  for (const TunerMemory& m : tuner->memories) memories->emplace_back(m.name, m.value);
  *put = merged.size();
  merged.insert(merged.end(), args.begin(), args.end());
  return merged;
}

// Returns "" or what is wrong. refused starts true, so each return before change_file counts as a
// refusal; from there change_file has the pointer. run_memory turns it into the exit status: usage
// when refused, bus otherwise.
std::string keep_memory(const std::string& tuner, const std::string& name, const std::string& value,
                        std::vector<std::pair<std::string, std::string>>* memories, std::string* path, bool* replaced,
                        bool* refused) {
  *refused = true;
  if (std::string error = check_memory(name, value); !error.empty()) return error;
  *path = tuner_file_path();
  if (path->empty()) return "no tuner file (neither XDG_CONFIG_HOME nor HOME is set)";
  // Only a file that is truly absent stops here. Any other failure of access goes on to
  // change_file.
  if (access(path->c_str(), F_OK) != 0 && errno == ENOENT) return "no tuner file " + shown(*path, 200);
  std::vector<TunerSection> tuners;
  // The callback works on the text change_file hands it: it parses it, notes whether the memory is
  // there, edits it, and parses the result. That last parse both checks the edited text and fills
  // tuners for the list rebuilt below.
  std::string error = change_file(
      *path,
      [&](const std::string& text, std::string* changed) {
        std::vector<TunerSection> before;
        if (std::string wrong = parse_tuners(text, *path, &before); !wrong.empty()) return wrong;
        *replaced = false;
        // Looked up before the edit, since afterwards the memory would be found either way. Tuner
        // and memory must both match: the same memory name under another tuner is no replacement.
        for (const TunerSection& t : before) {
          for (const TunerMemory& m : t.memories) *replaced = *replaced || (t.name == tuner && m.name == name);
        }
        if (std::string wrong = with_memory(text, *path, tuner, name, value, changed); !wrong.empty()) return wrong;
        return parse_tuners(*changed, *path, &tuners);
      },
      refused);
  if (!error.empty()) return error;
  // Emptied only after success, so a failed change leaves the caller's list as it was. The refill
  // comes from the changed text and so holds the tuner's other memories too.
  memories->clear();
  for (const TunerSection& t : tuners) {
    if (t.name != tuner) continue;
    for (const TunerMemory& m : t.memories) memories->emplace_back(m.name, m.value);
  }
  return "";
}

int run_memory(const Options& o, const PllChip* chip) {
  if (o.tuner.empty() || chip == nullptr) {
    fail(status_usage, "memory keeps a frequency in a named tuner: -t NAME memory MEMORY FREQUENCY");
  }
  // The frequency, and the options typed with it that say how to take it.
  std::vector<std::pair<std::string, std::string>> options;
  // The first tuner_options entries are skipped, so that only later ones go into the memory's
  // value. With tuner_options 2 and three entries, only typed[2] is looked at.
  for (size_t i = std::min(o.tuner_options, o.typed.size()); i < o.typed.size(); ++i) {
    // The key list ends with a null pointer. Its keys carry no dashes while the typed options do,
    // hence the "--" put before each.
    for (int k = 0; memory_option_keys[k] != nullptr; ++k) {
      if (o.typed[i].first == std::string("--") + memory_option_keys[k]) options.emplace_back(memory_option_keys[k], o.typed[i].second);
    }
  }
  std::string value = o.memory_value + memory_options_text(options);
  if (std::string error = check_memory(o.memory, value); !error.empty()) fail(status_usage, error);
  // Kept only where it can be tuned, as tune would tune it.
  Options q = o;
  // Changed in a copy: parsing also fills in the frequency, its unit and the channel, and o stays
  // as given for the messages and keep_memory.
  q.frequency_text = o.memory_value;
  std::string error = parse_frequency_or_channel(o.memory_value, q, &q.frequency, &q.frequency_unit, &q.channel);
  TunerTune tune;
  // Runs only when the frequency could be parsed. The computed tune is not used further; what
  // matters is whether there is an error, and that comes before the file is touched.
  if (error.empty()) error = tuner_of(q, *chip, q.address).tune_for(ask_of(q), &tune);
  if (!error.empty()) fail(status_usage, "memory " + o.memory + ": " + error);
  std::vector<std::pair<std::string, std::string>> memories;
  std::string path;
  bool replaced = false, refused = false;
  error = keep_memory(o.tuner, o.memory, value, &memories, &path, &replaced, &refused);
  if (!error.empty()) fail(refused ? status_usage : status_bus, error);
  std::printf("%s memory %s = %s in [%s] of %s\n", replaced ? "changed" : "kept", o.memory.c_str(),
              shown(value, 200).c_str(), shown(o.tuner).c_str(), shown(path, 200).c_str());
  return status_done;
}

namespace {

// The folders of a path made where there are none, as mkdir -p does, each
// for its owner alone: "" or what is wrong.
std::string make_folders(const std::string& path) {
  // Starts at 1 to pass over the root's slash and stops at the last slash: for "/a/b/c" it makes
  // "/a" and "/a/b", and leaves "c" to make_small_file.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    // A folder that exists already keeps its mode; 0700 applies to new ones only.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return "cannot make the folder " + shown(folder, 200) + ": " + std::strerror(errno);
    }
  }
  return "";
}

}  // namespace

int run_add_tuner(const Options& o, const PllChip* chip) {
  if (!o.tuner.empty()) fail(status_usage, "add-tuner names its own tuner: -t does not apply to it");
  // The settings as the chip takes them, as tune would refuse them.
  if (std::string fault = tuner_of(o, *chip, o.address).settings_fault(); !fault.empty()) fail(status_usage, fault);
  // The tuner's settings: the chip, then each option of a tuner in the
  // order given, the last of one given twice.
  std::vector<std::pair<std::string, std::string>> settings = {{"chip", chip->name}};
  for (const auto& [option, value] : o.typed) {
    std::string key = option.substr(2);
    bool of_a_tuner = false;
    for (int i = 0; i < tuner_key_count; ++i) of_a_tuner = of_a_tuner || key == tuner_keys[i];
    if (!of_a_tuner) continue;
    // An earlier value is erased and the new one appended, so a repeated option also moves to the
    // end: port A, address B, port C gives chip, address B, port C.
    auto same = std::find_if(settings.begin(), settings.end(), [&](const auto& s) { return s.first == key; });
    if (same != settings.end()) settings.erase(same);
    settings.emplace_back(key, value);
  }
  std::string path = tuner_file_path();
  if (path.empty()) fail(status_usage, "no tuner file (neither XDG_CONFIG_HOME nor HOME is set)");
  std::string ignored;
  // A trial on an empty text, its result dropped: settings refused here leave no new folder or
  // empty file behind. A clash with sections already in the file can only show in change_file
  // below, which gets the real text.
  if (std::string error = with_new_tuner("", path, o.new_tuner, settings, &ignored); !error.empty()) {
    fail(status_usage, error);
  }
  // A file made where there is none; another run making it at once finds it.
  bool made = false;
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    if (std::string error = make_folders(path); !error.empty()) fail(status_bus, error);
    // A negative result is an errno negated. Only 1 means this run made the file, which the output
    // then reports as new.
    int result = make_small_file(path);
    if (result < 0) fail(status_bus, "cannot make " + shown(path, 200) + ": " + std::strerror(-result));
    made = result == 1;
  }
  bool refused = false;
  std::string error = change_file(
      path,
      [&](const std::string& text, std::string* changed) {
        return with_new_tuner(text, path, o.new_tuner, settings, changed);
      },
      &refused);
  if (!error.empty()) fail(refused ? status_usage : status_bus, error);
  if (o.json) {
    nlohmann::json j = {{"added", o.new_tuner}, {"file", path}, {"new_file", made}, {"settings", nlohmann::json::object()}};
    for (const auto& [key, value] : settings) j["settings"][key] = value;
    std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return status_done;
  }
  std::string listed;
  for (const auto& [key, value] : settings) listed += (listed.empty() ? "" : ", ") + key + " " + shown(value, 200);
  std::printf("added [%s] to %s%s: %s\n", o.new_tuner.c_str(), shown(path, 200).c_str(), made ? " (a new file)" : "",
              listed.c_str());
  return status_done;
}

// Reads no file itself: it lists what o.memories already holds.
int run_memories(const Options& o, const PllChip*) {
  if (o.tuner.empty()) fail(status_usage, "memories lists a named tuner's memories: -t NAME memories");
  if (o.json) {
    // Made an array explicitly, so that a tuner without memories prints [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, value] : o.memories) list.push_back({{"memory", name}, {"frequency", value}});
    std::printf("%s\n", nlohmann::json{{"tuner", o.tuner}, {"memories", list}}.dump(-1, ' ', false,
                                                                                 nlohmann::json::error_handler_t::replace)
                              .c_str());
    return status_done;
  }
  if (o.memories.empty()) {
    std::printf("[%s] has no memories; a line memory NAME = FREQUENCY keeps one\n", shown(o.tuner).c_str());
    return status_done;
  }
  for (const auto& [name, value] : o.memories) std::printf("  %-16s %s\n", name.c_str(), shown(value, 4096).c_str());
  return status_done;
}

int run_tuners(const Options& o, const PllChip*) {
  std::vector<TunerSection> tuners;
  std::string path;
  bool found = read_tuners(&tuners, &path);
  // Comes before the test of found: with no tuner file, JSON output is still a whole object with
  // an empty list, and the run succeeds.
  if (o.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const TunerSection& t : tuners) {
      nlohmann::json settings = nlohmann::json::object();
      for (const TunerSetting& s : t.settings) settings[s.key] = s.value;
      list.push_back({{"name", t.name}, {"settings", settings}});
    }
    // Bytes that are no UTF-8 (a file or a folder named so) become U+FFFD:
    // the output stays JSON.
    nlohmann::json j = {{"file", path}, {"tuners", list}};
    std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return status_done;
  }
  if (!found) {
    std::printf("no tuner file%s%s; %s", path.empty() ? "" : " ", path.c_str(), example);
    return status_done;
  }
  // A value's bytes are shown escaped, as in messages: none reaches the
  // terminal as a control.
  std::printf("%s:\n", path.c_str());
  for (const TunerSection& t : tuners) {
    std::string rest;
    for (const TunerSetting& s : t.settings) {
      // The chip is left out because it has a column of its own.
      if (s.key != "chip") rest += (rest.empty() ? "" : ", ") + s.key + " " + shown(s.value, 4096);
    }
    // Only the count is shown here; run_memories prints the names and values.
    if (!t.memories.empty()) rest += (rest.empty() ? "" : ", ") + std::to_string(t.memories.size()) + " memories";
    std::printf("  %-12s %-8s %s\n", t.name.c_str(), t.get("chip").c_str(), rest.c_str());
  }
  if (tuners.empty()) std::printf("  no tuners; %s", example);
  return status_done;
}
