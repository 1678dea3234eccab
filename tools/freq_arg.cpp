// SPDX-License-Identifier: MIT
// The -f argument read as strtol reads it, clamped to 32 bits.
#include "tools/freq_arg.h"

#include <cstdint>
#include <cstdlib>

int32_t parse_frequency(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}
