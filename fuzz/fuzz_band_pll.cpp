// SDA3302 and TSA5523 init and calc over the whole range of every argument.
#include "fuzz_input.h"
#include "pll/sda3302.h"
#include "pll/tsa5523.h"

namespace {

struct Chip {
  int32_t (*init)(pll_regs*, int32_t);
  int32_t (*calc)(pll_regs*, int32_t, int32_t);
  int64_t step;
  int64_t low, high;
  int32_t bands[3];
};

bool same(const pll_regs& a, const pll_regs& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check(const Chip& chip, int32_t cont, int32_t freq, int32_t even) {
  pll_regs r;
  FUZZ_CHECK(chip.init(&r, cont) == cont);
  FUZZ_CHECK(r.div1 == 0 && r.div2 == 0 && r.cont1 == cont && r.cont2 == 2);
  int32_t n = chip.calc(&r, freq, even);
  int64_t want = (int64_t{freq} + 37300000) / chip.step;
  if (even == 1 && (want & 1)) --want;
  FUZZ_CHECK(n == want);
  FUZZ_CHECK(r.div1 >= 0 && r.div1 <= 0x7F);
  FUZZ_CHECK((int64_t{r.div1} << 8) + r.div2 == n);
  FUZZ_CHECK(r.cont2 == chip.bands[freq > chip.high ? 2 : freq > chip.low ? 1 : 0]);
  pll_regs again = r;
  FUZZ_CHECK(chip.calc(&again, freq, even) == n && same(again, r));
}

const Chip sda3302_chip{sda3302_init, sda3302_calc, 62500, 122000000, 471000000, {1, 2, 4}};
const Chip tsa5523_chip{tsa5523_init, tsa5523_calc, 50000, 169000000, 454000000, {0xA0, 0x90, 0x30}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [cont, freq, even] = fuzz_ints<3>(data, size);
  check(sda3302_chip, cont, freq, even);
  check(tsa5523_chip, cont, freq, even);
  return 0;
}
