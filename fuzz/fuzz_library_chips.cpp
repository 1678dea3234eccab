// SPDX-License-Identifier: MIT
// libplltune's chip functions with any chip, settings, address and
// frequency a caller can pass: each returns 0 or a negative errno, never
// crashes, and a tuning it computes is of a frequency in the range it
// gives, rounded to a step of at least 1 Hz.
#include <plltune.h>

#include <cerrno>

#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // chip, control, xtal (2 words), band, reference, if (2 words), even,
  // nearest, address, frequency (2 words)
  auto v = fuzz_ints<13>(data, size);
  auto wide = [&](int i) { return static_cast<long long>((static_cast<uint64_t>(static_cast<uint32_t>(v[i + 1])) << 32) |
                                                         static_cast<uint32_t>(v[i])); };
  const plltune_chip* chip = plltune_chip_at(static_cast<int>(static_cast<uint32_t>(v[0]) % plltune_chip_count()));
  plltune_settings s;
  plltune_settings_init(&s);
  s.control = v[1];
  s.xtal_hz = wide(2);
  s.band = v[4];
  s.reference_code = v[5];
  s.if_hz = wide(6);
  s.even = v[8];
  s.nearest = v[9];
  int address = v[10];
  long long hz = wide(11);

  long long low = 0, high = 0;
  int r = plltune_chip_range(chip, &s, &low, &high);
  FUZZ_CHECK(r == 0 || r == -EINVAL);
  plltune_tuning t{};
  int c = plltune_compute(chip, &s, address, hz, &t);
  FUZZ_CHECK(c == 0 || c == -EINVAL || c == -ERANGE);
  if (c == 0) {
    FUZZ_CHECK(r == 0 && low <= hz && hz <= high);
    FUZZ_CHECK(t.step_hz >= 1 && t.divider >= 0 && t.count > 0 && t.count <= 8);
    // Within a step of what was asked; two with an even divider.
    long long apart = s.even ? 2 * t.step_hz : t.step_hz;
    FUZZ_CHECK(t.tuned_hz >= 0 && t.tuned_hz <= hz + t.step_hz && hz - t.tuned_hz < apart);
  }
  return 0;
}
