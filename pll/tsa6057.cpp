#include "pll/tsa6057.h"

#include "pll/pll_core.h"

namespace {

int32_t step_for(int32_t r) {
  switch (r) {
    case 0: return 1000;
    case 0x40: return 10000;
    default: return 25000;
  }
}

// Sums taken modulo 2^32: r is a code, not a count, and any value must be safe.
int32_t add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

tsa6057_regs tsa;

extern "C" {

int32_t tsa6057_init(tsa6057_regs* record, int32_t ctl, int32_t r) {
  *record = tsa6057_regs{};
  record->db2 = add(add(ctl, r), 4);
  record->step = step_for(r);
  return ctl;
}

// db0 bit 0 is set by every calc and clear after init: on a record that has
// been through calc before, bits 0-1 of db2 hold the old divider bits 15-16,
// which the new ones replace.
int32_t tsa6057_calc(tsa6057_regs* record, int32_t freq, int32_t r) {
  int32_t kept = record->db2 & 0x3F;
  if (record->db0 & 1) kept &= ~0x03;
  record->db2 = add(kept, r);
  record->step = step_for(r);
  int32_t n = freq / record->step;
  record->db0 = (n & 0x7F) * 2 + 1;
  record->db1 = (n & 0x7F80) >> 7;
  record->db2 = add(record->db2, (n & 0x18000) >> 15);
  return n;
}

int32_t tsa6057_send(tsa6057_regs* record, int32_t offset) {
  const int32_t bytes[] = {record->subaddr, record->db0, record->db1, record->db2, record->db3};
  return pll_write(pll_bus_address(0xC4, offset), bytes, 5);
}

}  // extern "C"
