#include "pll/pll_core.h"

#include <limits.h>

#include "bus/iic.h"

namespace {
constexpr int32_t default_crystal = 4000000;

int32_t make_even(int32_t n, int32_t even) { return (even == 1 && (n & 1)) ? n - 1 : n; }
}  // namespace

int32_t pll_bus_address(int32_t base, int32_t offset) {
  return static_cast<int32_t>((static_cast<uint32_t>(base) + static_cast<uint32_t>(offset)) & 0xFFu);
}

void pll_split_divider(int32_t n, int32_t* div1, int32_t* div2) {
  *div1 = (n & 0x7F00) >> 8;
  *div2 = n - (n & 0x7F00);
}

int32_t xtal_pll_init(const xtal_pll_chip& chip, pll_xtal_regs* r, int32_t cont, int32_t xtal) {
  *r = pll_xtal_regs{};
  r->cont1 = cont;
  r->cont2 = 2;
  r->q = default_crystal;
  r->step = default_crystal / chip.reference_divider;
  if (xtal != 0) {
    r->q = xtal;
    r->step = xtal / chip.reference_divider;
  }
  return cont;
}

// A crystal below the reference divider leaves no reference to divide by,
// and INT_MIN / -1 does not fit: both give divider 0.
int32_t xtal_pll_calc(const xtal_pll_chip& chip, pll_xtal_regs* r, int32_t freq, int32_t even) {
  int32_t ref = r->q / chip.reference_divider;
  if (ref == 0 || (ref == -1 && freq == INT_MIN)) {
    r->div1 = 0;
    r->div2 = 0;
    return 0;
  }
  int32_t n = make_even(freq / ref, even);
  pll_split_divider(n, &r->div1, &r->div2);
  return n;
}

int32_t band_pll_init(pll_regs* r, int32_t cont) {
  r->div1 = 0;
  r->div2 = 0;
  r->cont1 = cont;
  r->cont2 = 2;
  return cont;
}

// The sum with the IF is taken in 64 bits: a receive frequency near the top
// of the 32-bit range still gives its true divider.
int32_t band_pll_calc(const band_pll_chip& chip, pll_regs* r, int32_t freq, int32_t even) {
  int64_t oscillator = freq + pll_intermediate_frequency;
  int32_t n = make_even(static_cast<int32_t>(oscillator / chip.step), even);
  pll_split_divider(n, &r->div1, &r->div2);
  r->cont2 = chip.band_low;
  if (freq > chip.low_limit) r->cont2 = chip.band_mid;
  if (freq > chip.high_limit) r->cont2 = chip.band_high;
  return n;
}

int32_t pll_write(int32_t address, const int32_t* bytes, int count) {
  iic_start();
  int32_t ack = iic_send_byte(address);
  for (int i = 0; i < count; ++i) ack = iic_send_byte(bytes[i]);
  iic_stop();
  return ack;
}

int32_t pll_read_status(int32_t address) {
  iic_start();
  int32_t value = iic_send_byte(address) ? iic_read_byte(0) : 0;
  iic_stop();
  return value;
}
