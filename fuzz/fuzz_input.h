// SPDX-License-Identifier: MIT
// Fixed-size fuzz inputs: the fuzzer's bytes read as 32-bit integers, the
// missing ones zero, so that seeds are plain little-endian records.
#ifndef PLLTUNE_FUZZ_INPUT_H
#define PLLTUNE_FUZZ_INPUT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

template <size_t N>
std::array<int32_t, N> fuzz_ints(const uint8_t* data, size_t size) {
  std::array<int32_t, N> values{};
  std::memcpy(values.data(), data, size < sizeof values ? size : sizeof values);
  return values;
}

// A property that must hold: a failure stops the fuzzer with a crash report.
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) std::abort(); \
  } while (0)

#endif
