// SPDX-License-Identifier: MIT
// plltune serve in a build without civetweb: it says what it needs.
#include "tools/plltune.h"

int run_serve(const Options&, const PllChip*) {
  fail(status_usage, "serve is not in this build: it needs civetweb (Debian: libcivetweb-dev)");
}
