// SPDX-License-Identifier: MIT
// The families' computations for the drivers: records filled from a chip's
// descriptor and the bytes of a write. No heap: the drivers keep their
// state in their records.
#include <limits.h>

#include "pll/pll_chip.h"

namespace {

int32_t make_even(int32_t n, int32_t even) { return (even == 1 && (n & 1)) ? n - 1 : n; }

// Sums taken modulo 2^32: the TSA6057's code r is a code, not a count, and
// any value must be safe.
int32_t add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

}  // namespace

void pll_split_divider(int32_t n, int32_t* div1, int32_t* div2) {
  *div1 = (n & 0x7F00) >> 8;
  *div2 = n - (n & 0x7F00);
}

int32_t pll_band_byte(const PllChip& chip, int64_t freq) {
  for (int i = 0; i < chip.band_count; ++i) {
    if (freq <= chip.bands[i].up_to || i == chip.band_count - 1) return chip.bands[i].byte;
  }
  return chip.default_band;
}

bool pll_strapped_to(const PllChip& chip, int32_t address) {
  for (int i = 0; i < chip.address_count; ++i) {
    if (chip.addresses[i] == address) return true;
  }
  return false;
}

namespace {

int four_bytes(const PllChip& chip, int32_t offset, const int32_t (&fields)[4], uint8_t* out) {
  out[0] = static_cast<uint8_t>(pll_bus_address(chip.write_base, offset));
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(fields[i] & 0xFF);
  return 5;
}

}  // namespace

int32_t pll_bus_address(int32_t base, int32_t offset) {
  return static_cast<int32_t>((static_cast<uint32_t>(base) + static_cast<uint32_t>(offset)) & 0xFFu);
}

int32_t xtal_pll_init(const PllChip& chip, pll_xtal_regs* r, int32_t cont, int32_t xtal) {
  *r = pll_xtal_regs{};
  r->cont1 = cont;
  r->cont2 = chip.default_band;
  r->q = chip.default_crystal;
  r->step = chip.default_crystal / chip.reference_divider;
  if (xtal != 0) {
    r->q = xtal;
    r->step = xtal / chip.reference_divider;
  }
  return cont;
}

// A crystal below the reference divider leaves no reference to divide by,
// and INT_MIN / -1 does not fit: both give divider 0.
int32_t xtal_pll_calc(const PllChip& chip, pll_xtal_regs* r, int32_t freq, int32_t even) {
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

int32_t band_pll_init(const PllChip& chip, pll_regs* r, int32_t cont) {
  r->div1 = 0;
  r->div2 = 0;
  r->cont1 = cont;
  r->cont2 = chip.default_band;
  return cont;
}

// The sum with the IF is taken in 64 bits: a receive frequency near the top
// of the 32-bit range still gives its true divider.
int32_t band_pll_calc(const PllChip& chip, pll_regs* r, int32_t freq, int32_t even) {
  int64_t oscillator = static_cast<int64_t>(freq) + chip.intermediate_frequency;
  int32_t n = make_even(static_cast<int32_t>(oscillator / chip.step), even);
  pll_split_divider(n, &r->div1, &r->div2);
  r->cont2 = pll_band_byte(chip, freq);
  return n;
}

int32_t tsa6057_step_for(int32_t code) {
  switch (code) {
    case 0: return 1000;
    case 0x40: return 10000;
    default: return 25000;
  }
}

int32_t tsa6057_family_init(tsa6057_regs* r, int32_t ctl, int32_t code) {
  *r = tsa6057_regs{};
  r->db2 = add(add(ctl, code), 4);
  r->step = tsa6057_step_for(code);
  return ctl;
}

// db0 bit 0 is set by every calc and clear after init: on a record that has
// been through calc before, bits 0-1 of db2 hold the old divider bits 15-16,
// which the new ones replace.
int32_t tsa6057_family_calc(tsa6057_regs* r, int32_t freq, int32_t code) {
  int32_t n = freq / tsa6057_step_for(code);
  tsa6057_place_divider(r, n, code);
  return n;
}

void tsa6057_place_divider(tsa6057_regs* r, int32_t n, int32_t code) {
  int32_t kept = r->db2 & 0x3F;
  if (r->db0 & 1) kept &= ~0x03;
  r->db2 = add(kept, code);
  r->step = tsa6057_step_for(code);
  r->db0 = (n & 0x7F) * 2 + 1;
  r->db1 = (n & 0x7F80) >> 7;
  r->db2 = add(r->db2, (n & 0x18000) >> 15);
}

int pll_record_bytes(const PllChip& chip, const pll_regs& r, int32_t offset, uint8_t* out) {
  return four_bytes(chip, offset, {r.div1, r.div2, r.cont1, r.cont2}, out);
}

int pll_record_bytes(const PllChip& chip, const pll_xtal_regs& r, int32_t offset, uint8_t* out) {
  return four_bytes(chip, offset, {r.div1, r.div2, r.cont1, r.cont2}, out);
}

int pll_record_bytes(const PllChip& chip, const tsa6057_regs& r, int32_t offset, uint8_t* out) {
  out[0] = static_cast<uint8_t>(pll_bus_address(chip.write_base, offset));
  const int32_t fields[] = {r.subaddr, r.db0, r.db1, r.db2, r.db3};
  for (int i = 0; i < 5; ++i) out[1 + i] = static_cast<uint8_t>(fields[i] & 0xFF);
  return 6;
}

PllStatus pll_decode_status(int status) { return {(status & 0x40) != 0, (status & 0x80) != 0, status & 0x07}; }
