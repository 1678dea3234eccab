// SPDX-License-Identifier: MIT
// The synthesizer chips as constant descriptors, every fact about a chip in
// one place; one function per family computes a chip's register bytes into
// a buffer, apart from sending them. Nothing here touches the bus.
#ifndef PLLTUNE_PLL_PLL_CHIP_H
#define PLLTUNE_PLL_PLL_CHIP_H

#include <stdint.h>

#include "pll/pll_regs.h"
#include "pll/tsa6057.h"

enum class PllFamily {
  crystal,  // divider = frequency / (crystal / reference divider): TSA5055, TSA5511
  band,     // divider = (receive + IF) / step, band byte by frequency: SDA3302, TSA5523
  tsa6057,  // reference step chosen by a code, divider over three bytes
};

struct PllChip {
  const char* name;   // "tsa5055"
  const char* label;  // "TSA5055"
  PllFamily family;
  int32_t write_base;           // the write address at offset 0 (0xC0, 0xC4)
  uint8_t addresses[4];         // the write addresses the chip can be strapped to
  int32_t address_count;
  int32_t default_address;      // where the classic programs and plltune look
  int32_t max_divider;
  int32_t default_control;      // control byte
  int32_t default_band;         // band byte after init
  bool has_status;              // answers a status read at the write address + 1
  // crystal family (0 in the others' descriptors)
  int32_t reference_divider = 0;   // D: step = crystal / D
  int32_t default_crystal = 0;     // Hz
  // band family
  int32_t step = 0;                // Hz
  int32_t intermediate_frequency = 0;  // Hz: oscillator = receive + IF
  int32_t low_limit = 0;           // Hz: band byte band_low up to here,
  int32_t high_limit = 0;          // band_mid above it, band_high above this
  int32_t band_low = 0, band_mid = 0, band_high = 0;
  // tsa6057
  int32_t default_reference_code = 0;
  // The data sheet's upper limit of the synthesizer's RF input, the
  // oscillator (divider x step), Hz; 0 where no figure is at hand, and the
  // divider's range is all there is. A frequency above it is still sent.
  int64_t rf_high = 0;
};

// Whether a tuning drives the oscillator above the chip's data-sheet range.
inline bool pll_outside_datasheet(const PllChip& chip, int64_t divider, int64_t step) {
  return chip.rf_high > 0 && divider * step > chip.rf_high;
}

// Every chip, a row each in the order the programs list them
// (pll/pll_chips.cpp): a new chip is a row there.
extern const PllChip pll_chip_rows[];
extern const int pll_chip_count;

// The chips as a list of pointers: for (const PllChip* chip : pll_chips).
struct PllChipList {
  const PllChip* const* begin() const;
  const PllChip* const* end() const;
  const PllChip* operator[](int i) const { return begin()[i]; }
};
constexpr PllChipList pll_chips{};

// The chips that have a module of the classic C API of their own
// (pll/tsa5055.h, ...), by name.
extern const PllChip& tsa5055_chip;
extern const PllChip& tsa5511_chip;
extern const PllChip& sda3302_chip;
extern const PllChip& tsa5523_chip;
extern const PllChip& tsa6057_chip;
// The chip called name, in any case ("TSA5511", "tsa5511"), or nullptr.
const PllChip* pll_find_chip(const char* name);

// The bus address base + offset; only its low 8 bits go on the bus.
int32_t pll_bus_address(int32_t base, int32_t offset);

// The families' computations on the drivers' records.
int32_t xtal_pll_init(const PllChip& chip, pll_xtal_regs* r, int32_t cont, int32_t xtal);
int32_t xtal_pll_calc(const PllChip& chip, pll_xtal_regs* r, int32_t freq, int32_t even);
int32_t band_pll_init(const PllChip& chip, pll_regs* r, int32_t cont);
int32_t band_pll_calc(const PllChip& chip, pll_regs* r, int32_t freq, int32_t even);
int32_t tsa6057_family_init(tsa6057_regs* r, int32_t ctl, int32_t code);
int32_t tsa6057_family_calc(tsa6057_regs* r, int32_t freq, int32_t code);
int32_t tsa6057_step_for(int32_t code);
// Places divider n into the record's three data bytes, for reference code.
void tsa6057_place_divider(tsa6057_regs* r, int32_t n, int32_t code);

// The bytes a write puts on the bus, the address byte first, into out;
// returns their count. The first four fields of either record (the first
// five of the TSA6057's, its step left out) follow the address.
constexpr int pll_max_bytes = 6;
int pll_record_bytes(const PllChip& chip, const pll_regs& r, int32_t offset, uint8_t* out);
int pll_record_bytes(const PllChip& chip, const pll_xtal_regs& r, int32_t offset, uint8_t* out);
int pll_record_bytes(const PllChip& chip, const tsa6057_regs& r, int32_t offset, uint8_t* out);

// The settings a program may give a chip; -1 takes the chip's default.
struct PllSettings {
  int32_t control = -1;
  int64_t xtal = -1;
  int32_t band = -1;
  int32_t reference_code = -1;  // TSA6057: 0 1 kHz, 0x40 10 kHz, else 25 kHz
  int64_t intermediate_frequency = -1;  // band chips, Hz
  bool even = false;
  bool nearest = false;  // the nearest step, not the one below
};

// The frequencies whose divider fits the chip and tunes it to no negative
// frequency, low to high, in Hz (64 bits: the whole divider).
struct PllRange {
  int64_t low;
  int64_t high;
};
PllRange pll_range(const PllChip& chip, const PllSettings& settings);

// What a write for a frequency inside the range is, to a write address: the
// frequency rounded down to the step (to the nearest with settings.nearest).
struct PllTuning {
  int64_t divider;
  int64_t step;   // Hz
  int64_t tuned;  // Hz the chip is tuned to
  uint8_t bytes[pll_max_bytes];  // as sent, the address byte first
  int count;
};
PllTuning pll_tuning(const PllChip& chip, const PllSettings& settings, int32_t address, int64_t frequency);

// The status byte's flags (chips with a status read).
struct PllStatus {
  bool locked;          // FL, bit 6
  bool power_on_reset;  // POR, bit 7
  int adc;              // bits 0-2
};
PllStatus pll_decode_status(int status);

#endif
