// SPDX-License-Identifier: MIT
// The program's name before every line on standard error.
#include "util/say.h"

#include <cstdio>

#include "util/notice.h"

namespace {
const char* name = "";
}

void set_program_name(const char* program) {
  name = program;
  notice_to(say);
}

const char* program_name() { return name; }

void say(const std::string& line) {
  std::fflush(stdout);
  if (*name) {
    std::fprintf(stderr, "%s: %s\n", name, line.c_str());
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}
