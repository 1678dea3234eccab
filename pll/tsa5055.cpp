#include "pll/tsa5055.h"

#include "pll/pll_core.h"

const xtal_pll_chip tsa5055_chip = {32};

pll_xtal_regs tsa5055;

extern "C" {

int32_t tsa5055_init(pll_xtal_regs* record, int32_t cont, int32_t xtal) {
  return xtal_pll_init(tsa5055_chip, record, cont, xtal);
}

int32_t tsa5055_calc(pll_xtal_regs* record, int32_t freq, int32_t even) {
  return xtal_pll_calc(tsa5055_chip, record, freq, even);
}

int32_t tsa5055_send(pll_xtal_regs* record, int32_t offset) {
  const int32_t bytes[] = {record->div1, record->div2, record->cont1, record->cont2};
  return pll_write(pll_bus_address(0xC0, offset), bytes, 4);
}

int32_t tsa5055_read(int32_t offset) { return pll_read_status(pll_bus_address(0xC1, offset)); }

}  // extern "C"
