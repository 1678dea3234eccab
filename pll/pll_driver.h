// SPDX-License-Identifier: MIT
// What a driver module is made of: its record, its init and calc on the
// family's computation, its send putting the computed bytes on the bus, its
// status read. Each chip's module is one line of these.
#ifndef PLLTUNE_PLL_PLL_DRIVER_H
#define PLLTUNE_PLL_PLL_DRIVER_H

#include <stdint.h>

#include "pll/pll_chip.h"

// Start, the bytes (the address byte first), stop: 1 when the last byte was
// acknowledged. Every byte is sent whatever the acknowledges before it.
int32_t pll_send_bytes(const uint8_t* bytes, int count);

// The status byte read from address, or 0 when the chip does not answer.
int32_t pll_read_status(int32_t address);

// Sends a record: its bytes computed, then put on the bus.
template <typename Record>
int32_t pll_send_record(const PllChip& chip, const Record* record, int32_t offset) {
  uint8_t bytes[pll_max_bytes];
  return pll_send_bytes(bytes, pll_record_bytes(chip, *record, offset, bytes));
}

#define PLL_STATUS_READ(prefix, chip)                       \
  extern "C" int32_t prefix##_read(int32_t offset) {        \
    return pll_read_status(pll_bus_address((chip).write_base + 1, offset)); \
  }

#define PLL_CRYSTAL_DRIVER(prefix, record, chip)                                                  \
  pll_xtal_regs record;                                                                         \
  extern "C" int32_t prefix##_init(pll_xtal_regs* r, int32_t cont, int32_t xtal) {              \
    return xtal_pll_init(chip, r, cont, xtal);                                                  \
  }                                                                                             \
  extern "C" int32_t prefix##_calc(pll_xtal_regs* r, int32_t freq, int32_t even) {              \
    return xtal_pll_calc(chip, r, freq, even);                                                  \
  }                                                                                             \
  extern "C" int32_t prefix##_send(pll_xtal_regs* r, int32_t offset) { return pll_send_record(chip, r, offset); } \
  PLL_STATUS_READ(prefix, chip)

#define PLL_BAND_DRIVER(prefix, record, chip)                                                          \
  pll_regs record;                                                                                     \
  extern "C" int32_t prefix##_init(pll_regs* r, int32_t cont) { return band_pll_init(chip, r, cont); } \
  extern "C" int32_t prefix##_calc(pll_regs* r, int32_t freq, int32_t even) {                          \
    return band_pll_calc(chip, r, freq, even);                                                         \
  }                                                                                                    \
  extern "C" int32_t prefix##_send(pll_regs* r, int32_t offset) { return pll_send_record(chip, r, offset); }

#endif
