// SPDX-License-Identifier: MIT
// Named tuners: -t NAME puts a tuner's settings before the command line,
// and plltune tuners lists them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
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

// The tuner file read: false when there is none; a file that cannot be
// read or is wrong ends the run.
bool read_tuners(std::vector<Tuner>* tuners, std::string* path) {
  *path = tuner_file_path();
  if (path->empty()) return false;
  std::ifstream in(*path);
  if (!in) {
    if (errno == ENOENT) return false;
    fail(status_usage, shown(*path, 200) + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string error = parse_tuners(text.str(), *path, tuners);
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

std::vector<std::string> with_tuner(const std::vector<std::string>& args, std::string* chip, size_t* put) {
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
  *put = merged.size();
  merged.insert(merged.end(), args.begin(), args.end());
  return merged;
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
    std::printf("%s\n", nlohmann::json{{"file", path}, {"tuners", list}}.dump().c_str());
    return status_done;
  }
  if (!found) {
    std::printf("no tuner file%s%s; %s", path.empty() ? "" : " ", path.c_str(), example);
    return status_done;
  }
  std::printf("%s:\n", path.c_str());
  for (const Tuner& t : tuners) {
    std::string rest;
    for (const TunerSetting& s : t.settings) {
      if (s.key != "chip") rest += (rest.empty() ? "" : ", ") + s.key + " " + s.value;
    }
    std::printf("  %-12s %-8s %s\n", t.name.c_str(), t.get("chip").c_str(), rest.c_str());
  }
  if (tuners.empty()) std::printf("  no tuners; %s", example);
  return status_done;
}
