// SPDX-License-Identifier: MIT
// plltune serve in a build without Boost.Beast: it says what it needs.
#include "tools/plltune.h"

int run_serve(const Options&, const PllChip*) {
  fail(status_usage, "serve is not in this build: it needs Boost.Beast and nlohmann-json (Debian: libboost-dev, "
                     "nlohmann-json3-dev)");
}
