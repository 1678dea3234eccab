#include "pll/tsa5511.h"

#include "pll/pll_core.h"

const xtal_pll_chip tsa5511_chip = {64};

pll_xtal_regs tsa5511;

extern "C" {

int32_t tsa5511_init(pll_xtal_regs* record, int32_t cont, int32_t xtal) {
  return xtal_pll_init(tsa5511_chip, record, cont, xtal);
}

int32_t tsa5511_calc(pll_xtal_regs* record, int32_t freq, int32_t even) {
  return xtal_pll_calc(tsa5511_chip, record, freq, even);
}

int32_t tsa5511_send(pll_xtal_regs* record, int32_t offset) {
  const int32_t bytes[] = {record->div1, record->div2, record->cont1, record->cont2};
  return pll_write(pll_bus_address(0xC0, offset), bytes, 4);
}

int32_t tsa5511_read(int32_t offset) { return pll_read_status(pll_bus_address(0xC1, offset)); }

}  // extern "C"
