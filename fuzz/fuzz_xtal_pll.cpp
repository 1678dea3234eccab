// TSA5055 and TSA5511 init and calc over the whole range of every argument.
#include <climits>

#include "fuzz_input.h"
#include "pll/tsa5055.h"
#include "pll/tsa5511.h"

namespace {

bool same(const pll_xtal_regs& a, const pll_xtal_regs& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check(int32_t (*init)(pll_xtal_regs*, int32_t, int32_t), int32_t (*calc)(pll_xtal_regs*, int32_t, int32_t),
           int32_t d, int32_t cont, int32_t xtal, int32_t freq, int32_t even) {
  pll_xtal_regs r;
  FUZZ_CHECK(init(&r, cont, xtal) == cont);
  int32_t q = xtal != 0 ? xtal : 4000000;
  FUZZ_CHECK(r.div1 == 0 && r.div2 == 0 && r.cont1 == cont && r.cont2 == 2 && r.q == q && r.step == q / d);

  int32_t n = calc(&r, freq, even);
  int64_t ref = q / d;
  if (ref == 0 || (ref == -1 && freq == INT_MIN)) {
    FUZZ_CHECK(n == 0 && r.div1 == 0 && r.div2 == 0);
  } else {
    int64_t want = freq / ref;
    if (even == 1 && (want & 1)) --want;
    FUZZ_CHECK(n == want);
  }
  // The divider bytes reassemble to the divider.
  FUZZ_CHECK(r.div1 >= 0 && r.div1 <= 0x7F);
  FUZZ_CHECK((int64_t{r.div1} << 8) + r.div2 == n);
  FUZZ_CHECK(r.cont1 == cont && r.cont2 == 2 && r.q == q);

  pll_xtal_regs again = r;
  FUZZ_CHECK(calc(&again, freq, even) == n && same(again, r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [cont, xtal, freq, even] = fuzz_ints<4>(data, size);
  check(tsa5055_init, tsa5055_calc, 32, cont, xtal, freq, even);
  check(tsa5511_init, tsa5511_calc, 64, cont, xtal, freq, even);
  return 0;
}
