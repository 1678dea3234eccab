// SPDX-License-Identifier: MIT
// The chips' descriptors, a row each.
#include <strings.h>


#include "pll/pll_chip.h"

// Each chip's facts by name; a fact its family does not use stays 0.
constexpr PllChip pll_chip_rows[] = {
    {.name = "tsa5055", .label = "TSA5055", .family = PllFamily::crystal,
      .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC2,
      .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
      .reference_divider = 32, .default_crystal = 4000000,
      .rf_high = 2600000000},  // the data sheet's title: a 2.6 GHz synthesizer
    {.name = "tsa5511", .label = "TSA5511", .family = PllFamily::crystal,
      .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC2,
      .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
      .reference_divider = 64, .default_crystal = 4000000,
      .rf_high = 1300000000},  // the data sheet's title: a 1.3 GHz synthesizer
    {.name = "tsa5523", .label = "TSA5523", .family = PllFamily::band,
      .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC0,
      .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
      .step = 50000, .intermediate_frequency = 37300000, .low_limit = 169000000, .high_limit = 454000000,
      .band_low = 0xA0, .band_mid = 0x90, .band_high = 0x30,
      .rf_high = 1400000000},  // as its family's TSA5522 (64 to 1400 MHz); to be confirmed on its own sheet
    {.name = "sda3302", .label = "SDA3302", .family = PllFamily::band,
      .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC0,
      .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = false,
      .step = 62500, .intermediate_frequency = 37300000, .low_limit = 122000000, .high_limit = 471000000,
      .band_low = 1, .band_mid = 2, .band_high = 4},  // no data-sheet RF range at hand: the divider's
    {.name = "tsa6057", .label = "TSA6057", .family = PllFamily::tsa6057,
      .write_base = 0xC4, .addresses = {0xC4, 0xC6}, .address_count = 2, .default_address = 0xC4,
      .max_divider = 0x1FFFF, .default_control = 0x00, .default_band = 0, .has_status = false,
      .default_reference_code = 0x40},  // no data-sheet RF range at hand: the divider's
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
