// SPDX-License-Identifier: MIT
// TSA6057 driver: the reference step chosen by a code, six bytes with a
// subaddress.
#include "pll/pll_driver.h"
#include "pll/tsa6057.h"

tsa6057_regs tsa;

extern "C" {

int32_t tsa6057_init(tsa6057_regs* record, int32_t ctl, int32_t r) { return tsa6057_family_init(record, ctl, r); }
int32_t tsa6057_calc(tsa6057_regs* record, int32_t freq, int32_t r) { return tsa6057_family_calc(record, freq, r); }
int32_t tsa6057_send(tsa6057_regs* record, int32_t offset) { return pll_send_record(tsa6057_chip, record, offset); }

}  // extern "C"
