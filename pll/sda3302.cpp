#include "pll/sda3302.h"

#include "pll/pll_core.h"

// step, band limits (Hz), band bytes: up to the low limit, above it, above the high limit
const band_pll_chip sda3302_chip = {62500, 122000000, 471000000, 1, 2, 4};

pll_regs sda;

extern "C" {

int32_t sda3302_init(pll_regs* record, int32_t cont) { return band_pll_init(record, cont); }

int32_t sda3302_calc(pll_regs* record, int32_t freq, int32_t even) { return band_pll_calc(sda3302_chip, record, freq, even); }

int32_t sda3302_send(pll_regs* record, int32_t offset) {
  const int32_t bytes[] = {record->div1, record->div2, record->cont1, record->cont2};
  return pll_write(pll_bus_address(0xC0, offset), bytes, 4);
}

}  // extern "C"
