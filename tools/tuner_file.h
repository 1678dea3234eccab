// SPDX-License-Identifier: MIT
// Named tuners: a file of sections, each a tuner's chip, port, address, IF
// and settings, so that "plltune -t satbox tune 1.2G" stands for the whole
// command line.
//
//   # the satellite receiver's tuner on the bench cable
//   [satbox]
//   chip = tsa5055
//   port = ftdi:/dev/ttyUSB0
//   address = 0xc2
//   xtal = 4M
//
// A line is a comment (#, ;), blank, [NAME] or KEY = VALUE. The keys are
// the chip and the long options that set up a tuner; every value is read
// as the option reads it. "memory NAME = FREQUENCY" keeps a frequency (or a
// channel) under a name, which then stands for it: plltune -t satbox tune
// beacon.
#ifndef PLLTUNE_TOOLS_TUNER_FILE_H
#define PLLTUNE_TOOLS_TUNER_FILE_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/small_file.h"

struct TunerSetting {
  std::string key, value;
  int line;
};

// memory NAME = FREQUENCY: a frequency kept under a name.
struct TunerMemory {
  std::string name, value;
  int line;
};

struct TunerSection {
  std::string name;
  int line = 0;  // of its [NAME]
  std::vector<TunerSetting> settings;
  std::vector<TunerMemory> memories;
  std::string get(const std::string& key) const;  // "" when not set
};

// The keys a tuner takes, in the order they are listed.
extern const char* const tuner_keys[];
extern const int tuner_key_count;

// Reads the text of a tuner file: "" and the tuners, or "PATH:LINE: what
// is wrong". Each value is checked as its option checks it.
std::string parse_tuners(const std::string& text, const std::string& path, std::vector<TunerSection>* tuners);

// A memory's value: its frequency (or channel), then the options that say
// how to take it, as tune takes them ("11.7G --lnb 9750M", "14 --plan us",
// "1296.5M --nearest"): the frequency's own, not the tuner's settings.
extern const char* const memory_option_keys[];  // "lnb", "plan", "if", "nearest", "even"
struct MemoryValue {
  std::string frequency;
  std::vector<std::pair<std::string, std::string>> options;  // (key, value); a flag's value is "yes"
};
// "" and the value split, or what is wrong with its options.
std::string split_memory(const std::string& value, MemoryValue* split);
// Options as they follow a memory's frequency: " --lnb 9750M --nearest".
std::string memory_options_text(const std::vector<std::pair<std::string, std::string>>& options);
struct Options;
// The memory NAME = VALUE taken into o, where it stands for a frequency:
// its frequency as frequency_text, and its options where the command line
// gives none of the same (over the tuner's settings, under the command
// line's). "" or what is wrong; split receives the value split.
std::string take_memory(const std::string& name, const std::string& value, Options* o, MemoryValue* split);

// Whether NAME = VALUE can be a memory: "" or what is wrong with it.
std::string check_memory(const std::string& name, const std::string& value);

// The text of a tuner file with "memory NAME = VALUE" set in the tuner's
// section: the memory's own line given the new value, or a new line after
// the section's last setting or memory; every other line kept byte for
// byte, comments and order and line ends. "" and the text in changed, or
// what is wrong (no such tuner, a memory that cannot be).
std::string with_memory(const std::string& text, const std::string& path, const std::string& tuner,
                        const std::string& name, const std::string& value, std::string* changed);

// The text of a tuner file with a new section [NAME] at its end, its
// settings in their order (chip first), every other line as it was. "" and
// the text in changed, or what is wrong (a name or a value that cannot be,
// a tuner of that name there already).
std::string with_new_tuner(const std::string& text, const std::string& path, const std::string& name,
                           const std::vector<std::pair<std::string, std::string>>& settings, std::string* changed);

// The tuner file's text read, as read_small_file reads it.
std::string read_tuner_text(const std::string& path, std::string* text, bool* found);

// The tuner file changed under its lock, as change_small_file changes it.
std::string change_file(const std::string& path, const FileChange& change, bool* refused);

// Where the file is: $XDG_CONFIG_HOME/plltune/tuners, else
// $HOME/.config/plltune/tuners; "" when neither is set.
std::string tuner_file_path();

#endif
