// SPDX-License-Identifier: MIT
// Named tuners: -t NAME puts a tuner's settings before the command line,
// and plltune tuners lists them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/plltune.h"
#include "tools/tuner_file.h"
#include "util/text.h"

namespace {

// The name -t or --tuner gives, "" when none.
std::string tuner_named(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    if ((a == "-t" || a == "--tuner") && i + 1 < args.size()) return args[i + 1];
    if (a.rfind("--tuner=", 0) == 0) return a.substr(8);
    if (a.size() > 2 && a[0] == '-' && a[1] == 't') return a.substr(2);
  }
  return "";
}

// A tuner file is a few lines: one larger than this is not one.
constexpr off_t largest_tuner_file = 1 << 20;

// The tuner file's text read: "" (found, or not there: false in found), or
// why it cannot be read (no regular file: a device, a FIFO, a folder; too
// large; an error reading).
std::string read_tuner_text(const std::string& path, std::string* text, bool* found) {
  *found = false;
  // Not blocking on a FIFO's open; what it is, asked of what was opened.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? "" : shown(path, 200) + ": " + std::strerror(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return shown(path, 200) + ": not a regular file";
  }
  if (st.st_size > largest_tuner_file) {
    close(fd);
    return shown(path, 200) + ": " + std::to_string(st.st_size) + " bytes: too large for a tuner file";
  }
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text->size() + static_cast<size_t>(n) > static_cast<size_t>(largest_tuner_file)) {
      int error = n < 0 ? errno : EFBIG;
      close(fd);
      return shown(path, 200) + ": " + std::strerror(error);
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  *found = true;
  return "";
}

// The tuner file read: false when there is none; a file that cannot be
// read or is wrong ends the run.
bool read_tuners(std::vector<Tuner>* tuners, std::string* path, std::string* text_read = nullptr) {
  *path = tuner_file_path();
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

const char* example =
    "a section per tuner, e.g.\n"
    "  [satbox]\n"
    "  chip = tsa5055\n"
    "  port = ftdi:/dev/ttyUSB0\n"
    "  address = 0xc2\n";

}  // namespace

std::vector<std::string> with_tuner(const std::vector<std::string>& args, std::string* chip,
                                    std::vector<std::pair<std::string, std::string>>* memories, size_t* put) {
  *put = 0;
  std::string name = tuner_named(args);
  if (name.empty()) return args;
  std::vector<Tuner> tuners;
  std::string path;
  if (!read_tuners(&tuners, &path)) {
    fail(status_usage, "-t " + shown(name) + ": no tuner file " +
                           (path.empty() ? std::string("(neither XDG_CONFIG_HOME nor HOME is set)")
                                         : shown(path, 200) + " (plltune tuners says how to write one)"));
  }
  const Tuner* tuner = nullptr;
  std::string names;
  for (const Tuner& t : tuners) {
    if (t.name == name) tuner = &t;
    names += (names.empty() ? "" : ", ") + t.name;
  }
  if (tuner == nullptr) fail(status_usage, "no tuner '" + shown(name) + "' in " + shown(path, 200) + " (" + names + ")");
  // Put first, the tuner's options give way to the command line's: of an
  // option given twice, the parser keeps the last.
  std::vector<std::string> merged;
  for (const TunerSetting& s : tuner->settings) {
    if (s.key == "chip") {
      *chip = s.value;
    } else if (s.key == "even" || s.key == "nearest") {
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

std::string keep_memory(const std::string& tuner, const std::string& name, const std::string& value,
                        std::vector<std::pair<std::string, std::string>>* memories, std::string* path) {
  if (std::string error = check_memory(name, value); !error.empty()) return error;
  *path = tuner_file_path();
  std::string text, changed;
  bool found = false;
  if (path->empty()) return "no tuner file (neither XDG_CONFIG_HOME nor HOME is set)";
  if (std::string error = read_tuner_text(*path, &text, &found); !error.empty()) return error;
  if (!found) return "no tuner file " + shown(*path, 200);
  std::vector<Tuner> tuners;
  if (std::string error = parse_tuners(text, *path, &tuners); !error.empty()) return error;
  if (std::string error = with_memory(text, *path, tuner, name, value, &changed); !error.empty()) return error;
  if (std::string error = replace_file(*path, changed); !error.empty()) return error;
  memories->clear();
  tuners.clear();
  if (std::string error = parse_tuners(changed, *path, &tuners); !error.empty()) return error;
  for (const Tuner& t : tuners) {
    if (t.name != tuner) continue;
    for (const TunerMemory& m : t.memories) memories->emplace_back(m.name, m.value);
  }
  return "";
}

int run_memory(const Options& o, const PllChip*) {
  if (o.tuner.empty()) fail(status_usage, "memory keeps a frequency in a named tuner: -t NAME memory MEMORY FREQUENCY");
  std::vector<Tuner> tuners;
  std::string path, text, changed;
  read_tuners(&tuners, &path, &text);  // the tuner was found there already
  if (std::string error = with_memory(text, path, o.tuner, o.memory, o.memory_value, &changed); !error.empty()) {
    fail(status_usage, error);
  }
  if (std::string error = replace_file(path, changed); !error.empty()) fail(status_bus, error);
  bool replaced = false;
  for (const auto& m : o.memories) replaced = replaced || m.first == o.memory;
  std::printf("%s memory %s = %s in [%s] of %s\n", replaced ? "changed" : "kept", o.memory.c_str(),
              shown(o.memory_value, 200).c_str(), shown(o.tuner).c_str(), shown(path, 200).c_str());
  return status_done;
}

int run_memories(const Options& o, const PllChip*) {
  if (o.tuner.empty()) fail(status_usage, "memories lists a named tuner's memories: -t NAME memories");
  if (o.json) {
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
  std::vector<Tuner> tuners;
  std::string path;
  bool found = read_tuners(&tuners, &path);
  if (o.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Tuner& t : tuners) {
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
  for (const Tuner& t : tuners) {
    std::string rest;
    for (const TunerSetting& s : t.settings) {
      if (s.key != "chip") rest += (rest.empty() ? "" : ", ") + s.key + " " + shown(s.value, 4096);
    }
    if (!t.memories.empty()) rest += (rest.empty() ? "" : ", ") + std::to_string(t.memories.size()) + " memories";
    std::printf("  %-12s %-8s %s\n", t.name.c_str(), t.get("chip").c_str(), rest.c_str());
  }
  if (tuners.empty()) std::printf("  no tuners; %s", example);
  return status_done;
}
