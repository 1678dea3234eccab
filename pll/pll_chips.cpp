// SPDX-License-Identifier: MIT
// The chips' descriptors, a row each.
#include <stdint.h>
#include <strings.h>


#include "pll/pll_chip.h"

namespace {

// The TSA5059's reference ratios, R3..R0 (4 MHz crystal: code 4 is 125 kHz,
// 5 is 62.5 kHz). Codes 6, 7 and 13 to 15 follow the pattern (128, 256, 80,
// 160, 320) but no data sheet at hand confirms them.
constexpr PllRatio tsa5059_ratios[] = {
    {0, 2, true},   {1, 4, true},    {2, 8, true},    {3, 16, true},   {4, 32, true},   {5, 64, true},
    {6, 128, false}, {7, 256, false}, {8, 24, true},  {9, 5, true},    {10, 10, true},  {11, 20, true},
    {12, 40, true}, {13, 80, false}, {14, 160, false}, {15, 320, false},
};
constexpr const char* tsa5059_pumps[] = {"120uA", "260uA", "555uA", "1200uA"};

// The TSA5522's RSA RSB (bits 2 and 1 of the control byte), with its /8
// prescaler: X0 ratio 640 (50 kHz), 01 1024 (31.25 kHz), 11 512 (62.5 kHz).
constexpr PllRatio tsa5522_ratios[] = {{0x00, 640, true}, {0x04, 640, true}, {0x02, 1024, true}, {0x06, 512, true}};
// The TUA603x's R1 R0 in the same bits: 00 50 kHz, 01 31.25 kHz, 10 166.67
// kHz (ratio 192: no whole number of hertz from 4 MHz), 11 62.5 kHz.
constexpr PllRatio tua603x_ratios[] = {{0x00, 640, true}, {0x02, 1024, true}, {0x04, 192, true}, {0x06, 512, true}};
constexpr const char* cp_bit_pumps[] = {"low", "high"};  // CP, bit 6 of the control byte

// The band bytes of the modules these chips are found in, and where they
// switch.
constexpr PllBand tsa5522_bands[] = {{160000000, 0x01}, {442000000, 0x02}, {INT64_MAX, 0x04}};
constexpr PllBand tsa5523_bands[] = {{169000000, 0xA0}, {454000000, 0x90}, {INT64_MAX, 0x30}};
constexpr PllBand sda3302_bands[] = {{122000000, 0x01}, {471000000, 0x02}, {INT64_MAX, 0x04}};

// A chip with another's bytes under its own name: the facts that differ
// are set on the copy.
constexpr PllChip named(PllChip chip, const char* name, const char* label, int64_t rf_high) {
  chip.name = name;
  chip.label = label;
  chip.rf_high = rf_high;
  chip.rf_low = 0;
  return chip;
}

constexpr PllChip tsa5055_facts = {.name = "tsa5055", .label = "TSA5055", .family = PllFamily::crystal,
    .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC2,
    .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
    .reference_divider = 32, .default_crystal = 4000000,
    .rf_high = 2600000000};  // the data sheet's title: a 2.6 GHz synthesizer

// The TSA5059: 2.7 GHz; the prescaler from 2.3 GHz (the TSA5059A's sheet:
// "about"). The default port byte is the drivers' 0xC0: charge pump 1200
// uA, ports off.
constexpr PllChip tsa5059_facts = {.name = "tsa5059", .label = "TSA5059", .family = PllFamily::tsa5059,
    .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC2,
    .max_divider = 0x1FFFF, .default_control = 0x84, .default_band = 0xC0, .has_status = true,
    .default_crystal = 4000000, .step = 125000, .rf_high = 2700000000,
    .ratios = tsa5059_ratios, .ratio_count = 16, .ratio_mask = 0x0F,
    .prescaler_bit = 0x10, .prescaler_above = 2300000000,
    .pump_mask = 0xC0, .pump_in_last_byte = true, .pumps = tsa5059_pumps, .pump_count = 4, .port_mask = 0x0F};

// The TSA5522: control 1 CP T2 T1 T0 RSA RSB OS, then the band byte P7..P0.
// The default control is the drivers' 0xCE (CP high, T0 set as they send
// it, 62.5 kHz). Its bands, 0x01, 0x02 and 0x04 split at 160 and 442 MHz,
// are a common module's: a module of other bands gives --ports.
constexpr PllChip tsa5522_facts = {.name = "tsa5522", .label = "TSA5522", .family = PllFamily::band,
    .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC0,
    .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 0x01, .has_status = true,
    .default_crystal = 4000000, .intermediate_frequency = 37300000, .bands = tsa5522_bands, .band_count = 3,
    .rf_high = 1400000000, .rf_low = 64000000,  // its sheet: RF input 64 to 1400 MHz
    .ratios = tsa5522_ratios, .ratio_count = 4, .ratio_mask = 0x06, .prescale = 8,
    .pump_mask = 0x40, .pumps = cp_bit_pumps, .pump_count = 2, .port_mask = 0xFF};

// The TUA6034: the TSA5522's bytes with a step table of its own and the
// auxiliary byte; no data-sheet RF range at hand: the divider's.
constexpr PllChip tua6034_facts = [] {
  PllChip c = named(tsa5522_facts, "tua6034", "TUA6034", 0);
  c.ratios = tua603x_ratios;
  c.has_aux = true;
  return c;
}();

}  // namespace

// Each chip's facts by name; a fact its family does not use stays 0.
constexpr PllChip pll_chip_rows[] = {
    tsa5055_facts,
    {.name = "tsa5511", .label = "TSA5511", .family = PllFamily::crystal,
      .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC2,
      .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
      .reference_divider = 64, .default_crystal = 4000000,
      .rf_high = 1300000000},  // the data sheet's title: a 1.3 GHz synthesizer
    {.name = "tsa5523", .label = "TSA5523", .family = PllFamily::band,
      .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC0,
      .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
      .step = 50000, .intermediate_frequency = 37300000, .bands = tsa5523_bands, .band_count = 3,
      .rf_high = 1400000000},  // as its family's TSA5522 (64 to 1400 MHz); to be confirmed on its own sheet
    {.name = "sda3302", .label = "SDA3302", .family = PllFamily::band,
      .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC0,
      .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = false,
      .step = 62500, .intermediate_frequency = 37300000, .bands = sda3302_bands, .band_count = 3},  // no data-sheet RF range at hand: the divider's
    {.name = "tsa6057", .label = "TSA6057", .family = PllFamily::tsa6057,
      .write_base = 0xC4, .addresses = {0xC4, 0xC6}, .address_count = 2, .default_address = 0xC4,
      .max_divider = 0x1FFFF, .default_control = 0x00, .default_band = 0, .has_status = false,
      .default_reference_code = 0x40},  // no data-sheet RF range at hand: the divider's
    // The TSA5055's bytes; no data-sheet range at hand: the divider's.
    named(tsa5055_facts, "sp5055", "SP5055", 0),
    tsa5059_facts,
    // The SP5659: the TSA5059's bytes, to 2 GHz without the prescaler; its
    // upper limit with it is not at hand. The SP5669: the SP5659's bytes.
    [] {
      PllChip c = named(tsa5059_facts, "sp5659", "SP5659", 0);
      c.prescaler_above = 2000000000;
      return c;
    }(),
    [] {
      PllChip c = named(tsa5059_facts, "sp5669", "SP5669", 0);
      c.prescaler_above = 2000000000;
      return c;
    }(),
    tsa5522_facts,
    // The TSA5526 and TSA5527: the TSA5522's bytes; their ranges not at hand.
    named(tsa5522_facts, "tsa5526", "TSA5526", 0),
    named(tsa5522_facts, "tsa5527", "TSA5527", 0),
    named(tua6034_facts, "tua6030", "TUA6030", 0),
    tua6034_facts,
    named(tua6034_facts, "tua6039", "TUA6039", 0),
};

namespace {

constexpr int row_count = sizeof pll_chip_rows / sizeof pll_chip_rows[0];

// The rows as pointers, made once.
struct Pointers {
  const PllChip* p[row_count];
  constexpr Pointers() : p() {
    for (int i = 0; i < row_count; ++i) p[i] = &pll_chip_rows[i];
  }
};
constexpr Pointers pointers;

// The row of a chip with a module of its own, found by name at compile time.
constexpr const PllChip& row_named(const char* name) {
  for (const PllChip& chip : pll_chip_rows) {
    const char* a = chip.name;
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == *b) return chip;
  }
  throw "no row of that name";  // never a constant expression: a name missing does not compile
}

// Each found at compile time (constexpr).
constexpr const PllChip& tsa5055_row = row_named("tsa5055");
constexpr const PllChip& tsa5511_row = row_named("tsa5511");
constexpr const PllChip& tsa5523_row = row_named("tsa5523");
constexpr const PllChip& sda3302_row = row_named("sda3302");
constexpr const PllChip& tsa6057_row = row_named("tsa6057");

}  // namespace

const int pll_chip_count = row_count;

const PllChip* const* PllChipList::begin() const { return pointers.p; }
const PllChip* const* PllChipList::end() const { return pointers.p + row_count; }

const PllChip& tsa5055_chip = tsa5055_row;
const PllChip& tsa5511_chip = tsa5511_row;
const PllChip& tsa5523_chip = tsa5523_row;
const PllChip& sda3302_chip = sda3302_row;
const PllChip& tsa6057_chip = tsa6057_row;

const PllChip* pll_find_chip(const char* name) {
  for (const PllChip* chip : pll_chips) {
    if (strcasecmp(chip->name, name) == 0) return chip;
  }
  return nullptr;
}
