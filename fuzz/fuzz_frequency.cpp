// SPDX-License-Identifier: MIT
// The -f conversion against a digit-by-digit reading that saturates.
#include <cctype>
#include <string>

#include "fuzz_input.h"
#include "tools/freq_arg.h"

namespace {

// A second reading of the text (leading white space, one optional sign, digits up to the first
// other character) gives a value clamped to 32 bits, and the fuzz entry requires parse_frequency
// to agree on the input cut at its first NUL.
int64_t expected(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capped after each digit, so the next multiplication by ten stays within 64 bits.
    if (value > int64_t{1} << 40) value = int64_t{1} << 40;  // far outside 32 bits either way
  }
  value = negative ? -value : value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  FUZZ_CHECK(parse_frequency(text.c_str()) == expected(text));
  return 0;
}
