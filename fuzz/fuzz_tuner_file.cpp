// SPDX-License-Identifier: MIT
// The tuner file's reader with any text: it reads the file or names the
// line at fault, never crashes, and every tuner it returns has a chip and a
// name of its own.
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tools/tuner_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<TunerSection> tuners;
  std::string error = parse_tuners(text, "tuners", &tuners);
  if (!error.empty()) {
    FUZZ_CHECK(error.rfind("tuners:", 0) == 0 && error.find('\n') == std::string::npos);
    return 0;
  }
  std::set<std::string> names;
  for (const TunerSection& t : tuners) {
    FUZZ_CHECK(!t.get("chip").empty());
    FUZZ_CHECK(names.insert(t.name).second);
  }
  return 0;
}
