// SPDX-License-Identifier: MIT
// Notices, to the program's voice or nowhere.
#include "util/notice.h"

namespace {
void (*notice_sink)(const std::string&) = nullptr;
}

void notice(const std::string& line) {
  if (notice_sink != nullptr) notice_sink(line);
}

void notice_to(void (*sink)(const std::string& line)) { notice_sink = sink; }
