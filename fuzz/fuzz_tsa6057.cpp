// SPDX-License-Identifier: MIT
// TSA6057: init and calc over the whole range of every argument, a further
// calc that replaces the divider bits, and for the reference codes programs
// use (0, 0x40, 0x80), what reaches the bench's chip: the divider and the
// step it decodes, and so the frequency, are the ones calc gave.
#include "fuzz_bench.h"
#include "pll/tsa6057.h"
#include "util/context.h"

namespace {

bool same(const tsa6057_regs& a, const tsa6057_regs& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_bench("sim:tsa6057@0xc4");
  auto [ctl, r, freq, r2] = fuzz_ints<4>(data, size);
  tsa6057_regs t;
  FUZZ_CHECK(tsa6057_init(&t, ctl, r) == ctl);
  int32_t n = tsa6057_calc(&t, freq, r2);
  // A further calc replaces the divider bits of db2 rather than adding to
  // them: with db2 bits 0-1 left to the divider, the record is the same.
  if ((r2 & 0x3F) == 0 && ((int64_t{ctl} + r + 4) & 3) == 0) {
    tsa6057_regs again = t;
    FUZZ_CHECK(tsa6057_calc(&again, freq, r2) == n && same(again, t));
  }

  // As a program drives it: a control value of 0 to 0x38 that leaves db2
  // bits 0-1 free, one of the three reference codes.
  const int32_t codes[] = {0, 0x40, 0x80};
  int32_t code = codes[static_cast<uint32_t>(r) % 3];
  int32_t control = static_cast<int32_t>(static_cast<uint32_t>(ctl) % 15) * 4;
  tsa6057_init(&t, control, code);
  n = tsa6057_calc(&t, freq, code);
  if (n < 0 || n > 0x1FFFF) return 0;
  FUZZ_CHECK(tsa6057_send(&t, 0) == 1);
  const bench::Chip* seen = bench::chip(context_process(), 0xC4);
  FUZZ_CHECK(seen != nullptr && seen->divider == n);
  FUZZ_CHECK(seen->frequency == int64_t{n} * t.step);
  return 0;
}
