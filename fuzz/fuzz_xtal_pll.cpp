// SPDX-License-Identifier: MIT
// TSA5055 and TSA5511: init and calc over the whole range of every argument
// (no crash, no undefined behaviour), and for every frequency tune5055
// accepts (a divider of 0 to 32 767), the bytes that reach the bench's chip:
// the divider the chip decodes is the one printed ("Teiler n"), and the
// frequency it tunes to the one printed ("Fres").
#include <climits>

#include "fuzz_bench.h"
#include "pll/tsa5055.h"
#include "pll/tsa5511.h"
#include "util/context.h"

namespace {

struct Chip {
  int32_t (*init)(pll_xtal_regs*, int32_t, int32_t);
  int32_t (*calc)(pll_xtal_regs*, int32_t, int32_t);
  int32_t (*send)(pll_xtal_regs*, int32_t);
  int offset;  // where the chip sits on the bench: 0xC0 + offset
  int64_t step;
};

const Chip tsa5055_kind{tsa5055_init, tsa5055_calc, tsa5055_send, 2, 125000};
const Chip tsa5511_kind{tsa5511_init, tsa5511_calc, tsa5511_send, 4, 62500};

void check(const Chip& chip, int32_t cont, int32_t xtal, int32_t freq, int32_t even) {
  pll_xtal_regs r;
  FUZZ_CHECK(chip.init(&r, cont, xtal) == cont);
  int32_t n = chip.calc(&r, freq, even);
  if (r.q / (chip.step == 125000 ? 32 : 64) == 0) FUZZ_CHECK(n == 0 && r.div1 == 0 && r.div2 == 0);
  // The chip model knows a 4 MHz crystal only; a control byte whose bit 7
  // is 0 reads as a second divider, which the chip refuses.
  if (r.q != 4000000 || n < 0 || n > 32767 || (cont & 0x80) == 0) return;
  FUZZ_CHECK(chip.send(&r, chip.offset) == 1);
  const bench::Chip* seen = bench::chip(context_process(), 0xC0 + chip.offset);
  FUZZ_CHECK(seen != nullptr && seen->divider == n);
  FUZZ_CHECK(seen->frequency == n * chip.step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_bench("sim:tsa5055@0xc2,tsa5511@0xc4");
  auto [cont, xtal, freq, even] = fuzz_ints<4>(data, size);
  // Half the inputs with the programs' crystal, so that the bench sees them.
  if (xtal & 1) xtal = 4000000;
  check(tsa5055_kind, cont, xtal, freq, even);
  check(tsa5511_kind, cont, xtal, freq, even);
  return 0;
}
