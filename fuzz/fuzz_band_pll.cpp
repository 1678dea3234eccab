// SPDX-License-Identifier: MIT
// SDA3302 and TSA5523: init and calc over the whole range of every argument,
// and for every receive frequency tune3302 accepts (a divider of 0 to
// 32 767), what reaches the bench's chip: the divider it decodes is the one
// printed, and the receive frequency it tunes to the "Fres" printed,
// N x step - 37.3 MHz.
#include "fuzz_bench.h"
#include "pll/sda3302.h"
#include "pll/tsa5523.h"
#include "util/context.h"

namespace {

struct Chip {
  int32_t (*init)(pll_regs*, int32_t);
  int32_t (*calc)(pll_regs*, int32_t, int32_t);
  int32_t (*send)(pll_regs*, int32_t);
  int offset;
  int64_t step;
};

const Chip sda3302_kind{sda3302_init, sda3302_calc, sda3302_send, 0, 62500};
const Chip tsa5523_kind{tsa5523_init, tsa5523_calc, tsa5523_send, 4, 50000};

void check(const Chip& chip, int32_t cont, int32_t freq, int32_t even) {
  pll_regs r;
  FUZZ_CHECK(chip.init(&r, cont) == cont);
  int32_t n = chip.calc(&r, freq, even);
  // A control byte whose bit 7 is 0 reads as a second divider, which the
  // chip refuses: the bench's chip then keeps what it had.
  if (n < 0 || n > 32767 || (cont & 0x80) == 0) return;
  FUZZ_CHECK(chip.send(&r, chip.offset) == 1);
  const bench::Chip* seen = bench::chip(context_process(), 0xC0 + chip.offset);
  FUZZ_CHECK(seen != nullptr && seen->divider == n);
  FUZZ_CHECK(seen->frequency == n * chip.step - 37300000);
  FUZZ_CHECK(seen->band == r.cont2 && seen->control == (cont & 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_bench("sim:sda3302@0xc0,tsa5523@0xc4");
  auto [cont, freq, even] = fuzz_ints<3>(data, size);
  check(sda3302_kind, cont, freq, even);
  check(tsa5523_kind, cont, freq, even);
  return 0;
}
