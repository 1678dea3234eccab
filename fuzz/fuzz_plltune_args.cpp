// SPDX-License-Identifier: MIT
// plltune's command line: any words are read without a crash, a usage
// error is one line, and every frequency taken reads back as written.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "tools/plltune_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is the words of a command line, separated by NUL bytes.
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);

  Options options;
  std::string error = parse_command_line(words, &options);
  FUZZ_CHECK(error.find('\n') == std::string::npos);
  FUZZ_CHECK(error.size() < 200);

  for (const std::string& w : words) {
    int64_t hz = 0;
    int unit = 0;
    if (!parse_hertz(w, &hz, &unit)) continue;
    // The frequency in the unit it was typed in, with that unit, is the same
    // frequency.
    std::string again = in_unit(hz, unit) + (unit == 3 ? "k" : unit == 6 ? "M" : unit == 9 ? "G" : "");
    int64_t back = 0;
    int back_unit = 0;
    FUZZ_CHECK(parse_hertz(again, &back, &back_unit));
    FUZZ_CHECK(back == hz && back_unit == unit);
  }
  return 0;
}
