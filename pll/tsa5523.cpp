#include "pll/tsa5523.h"

#include "pll/pll_core.h"

// step, band limits (Hz), band bytes: up to the low limit, above it, above the high limit
const band_pll_chip tsa5523_chip = {50000, 169000000, 454000000, 0xA0, 0x90, 0x30};

pll_regs tsa5;

extern "C" {

int32_t tsa5523_init(pll_regs* record, int32_t cont) { return band_pll_init(record, cont); }

int32_t tsa5523_calc(pll_regs* record, int32_t freq, int32_t even) { return band_pll_calc(tsa5523_chip, record, freq, even); }

int32_t tsa5523_send(pll_regs* record, int32_t offset) {
  const int32_t bytes[] = {record->div1, record->div2, record->cont1, record->cont2};
  return pll_write(pll_bus_address(0xC0, offset), bytes, 4);
}

int32_t tsa5523_read(int32_t offset) { return pll_read_status(pll_bus_address(0xC1, offset)); }

}  // extern "C"
