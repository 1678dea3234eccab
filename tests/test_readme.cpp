// SPDX-License-Identifier: MIT
// The README's commands, run as written: every fenced console block runs on
// the bench, and what each command prints is what the README shows ("..."
// stands for lines left out). The README cannot drift from the programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct Example {
  int line;  // in the README
  std::string command;
  std::vector<std::string> shown;
};

std::vector<Example> console_examples() {
  std::ifstream in(std::string(SOURCE_DIR) + "/README.md");
  std::vector<Example> examples;
  bool inside = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!inside) {
      inside = line == "```console";
      continue;
    }
    if (line == "```") {
      inside = false;
    } else if (line.rfind("$ ", 0) == 0) {
      examples.push_back({number, line.substr(2), {}});
    } else if (!examples.empty()) {
      examples.back().shown.push_back(line);
    }
  }
  return examples;
}

// What a terminal shows: the banner's ISO-8859-1 byte 0xB2 as "²", no
// blanks at the ends of lines.
std::vector<std::string> as_shown(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::string text;
    for (char c : line) text += c == '\xb2' ? std::string("\xc2\xb2") : std::string(1, c);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The shown lines against the printed ones; "..." takes any number of lines.
bool matches(const std::vector<std::string>& shown, size_t i, const std::vector<std::string>& printed, size_t j) {
  if (i == shown.size()) return j == printed.size();
  if (shown[i] == "...") {
    for (size_t k = j; k <= printed.size(); ++k) {
      if (matches(shown, i + 1, printed, k)) return true;
    }
    return false;
  }
  return j < printed.size() && trimmed(shown[i]) == printed[j] && matches(shown, i + 1, printed, j + 1);
}

TEST(Readme, ConsoleExamplesPrintWhatTheyShow) {
  std::vector<Example> examples = console_examples();
  ASSERT_GE(examples.size(), 5u);
  ScratchDir dir;
  // The README's commands name build/ from the top of the sources.
  ASSERT_EQ(symlink(BUILD_DIR, dir.file("build").c_str()), 0);
  for (const Example& e : examples) {
    // The bench only: no example reaches a device (/dev/null aside).
    std::string command = e.command;
    for (size_t at; (at = command.find("/dev/null")) != std::string::npos;) command.erase(at, 9);
    ASSERT_EQ(command.find("/dev/"), std::string::npos) << "README line " << e.line;
    ProgramOptions options{{"-c", "cd " + dir.path() + " && { " + e.command + "; } 2>&1"}, {"IIC_PORT=sim"}};
    ProgramRun run = run_program("/bin/bash", options);
    std::vector<std::string> printed = as_shown(run.out);
    std::string all;
    for (const std::string& p : printed) all += p + "\n";
    EXPECT_TRUE(matches(e.shown, 0, printed, 0)) << "README line " << e.line << ": $ " << e.command << "\nprints:\n"
                                                 << all;
  }
}

}  // namespace

namespace {

// The README's list of what tests/install-deps.sh installs holds every
// package the script may install.
TEST(Readme, ListsWhatInstallDepsInstalls) {
  std::ifstream script(std::string(SOURCE_DIR) + "/tests/install-deps.sh");
  std::ifstream readme_file(std::string(SOURCE_DIR) + "/README.md");
  std::stringstream readme;
  readme << readme_file.rdbuf();
  int packages = 0;
  for (std::string line; std::getline(script, line);) {
    std::istringstream words(line);
    std::string first, package;
    if (!(words >> first >> package) || first != "need") continue;
    ++packages;
    EXPECT_NE(readme.str().find("`" + package + "`"), std::string::npos) << package << " is not in the README's list";
  }
  EXPECT_GT(packages, 10);
}

}  // namespace
