// What the synthesizer drivers share: the two chip families, each one piece
// of code driven by a descriptor of the chip's constants, and the bus writes
// and status reads.
#ifndef PLLTUNE_PLL_CORE_H
#define PLLTUNE_PLL_CORE_H

#include <stdint.h>

#include "pll/pll_regs.h"

// Chips that divide the frequency by a step derived from the crystal.
struct xtal_pll_chip {
  int32_t reference_divider;  // D
};

int32_t xtal_pll_init(const xtal_pll_chip& chip, pll_xtal_regs* r, int32_t cont, int32_t xtal);
int32_t xtal_pll_calc(const xtal_pll_chip& chip, pll_xtal_regs* r, int32_t freq, int32_t even);

// Tuner chips given the receive frequency: oscillator = receive + IF.
constexpr int64_t pll_intermediate_frequency = 37300000;
struct band_pll_chip {
  int32_t step;  // Hz
  int32_t low_limit;
  int32_t high_limit;
  int32_t band_low;   // band byte up to the low limit
  int32_t band_mid;   // above the low limit
  int32_t band_high;  // above the high limit
};

int32_t band_pll_init(pll_regs* r, int32_t cont);
int32_t band_pll_calc(const band_pll_chip& chip, pll_regs* r, int32_t freq, int32_t even);

// Each chip's constants, for programs that describe the chips.
extern const xtal_pll_chip tsa5055_chip;
extern const xtal_pll_chip tsa5511_chip;
extern const band_pll_chip sda3302_chip;
extern const band_pll_chip tsa5523_chip;

// Start, the address byte and the data bytes (low 8 bits of each), stop:
// 1 when the last byte was acknowledged.
int32_t pll_write(int32_t address, const int32_t* bytes, int count);
// The status byte read from address, or 0 when the chip does not answer.
int32_t pll_read_status(int32_t address);

// The bus address base + offset; only its low 8 bits go on the bus.
int32_t pll_bus_address(int32_t base, int32_t offset);

// Splits a 15-bit divider into the first two data bytes.
void pll_split_divider(int32_t n, int32_t* div1, int32_t* div2);

#endif
