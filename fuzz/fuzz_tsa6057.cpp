// TSA6057 init and calc over the whole range of every argument.
#include "fuzz_input.h"
#include "pll/tsa6057.h"

namespace {

int32_t step_for(int32_t r) { return r == 0 ? 1000 : r == 0x40 ? 10000 : 25000; }
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
bool same(const tsa6057_regs& a, const tsa6057_regs& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [ctl, r, freq, r2] = fuzz_ints<4>(data, size);
  tsa6057_regs t;
  FUZZ_CHECK(tsa6057_init(&t, ctl, r) == ctl);
  int32_t db2 = wrap(int64_t{ctl} + r + 4);
  FUZZ_CHECK(t.subaddr == 0 && t.db0 == 0 && t.db1 == 0 && t.db3 == 0 && t.db2 == db2 && t.step == step_for(r));

  int32_t n = tsa6057_calc(&t, freq, r2);
  FUZZ_CHECK(t.step == step_for(r2) && n == freq / t.step);
  // The divider bytes reassemble to the divider (bits 0-16).
  FUZZ_CHECK((t.db0 & 1) == 1 && t.db0 >> 1 == (n & 0x7F) && t.db1 == ((n >> 7) & 0xFF));
  FUZZ_CHECK(t.db2 == wrap(int64_t{db2 & 0x3F} + r2 + ((n & 0x18000) >> 15)));
  FUZZ_CHECK(t.subaddr == 0 && t.db3 == 0);

  // A further calc replaces the divider bits in db2: with a reference code
  // and a control value that leave db2 bits 0-1 to the divider, the record
  // is the same again.
  if ((r2 & 0x3F) == 0 && (db2 & 3) == 0) {
    tsa6057_regs again = t;
    FUZZ_CHECK(tsa6057_calc(&again, freq, r2) == n && same(again, t));
  }
  return 0;
}
