// SPDX-License-Identifier: MIT
// The five chips' descriptors.
#include <cstring>

#include "pll/pll_chip.h"

// name, label, family, write base, addresses, count, default address, max divider, control, band,
// status read; crystal: D, crystal; band: step, IF, limits, band bytes; tsa6057: reference code
const PllChip tsa5055_chip = {"tsa5055", "TSA5055", PllFamily::crystal, 0xC0, {0xC0, 0xC2, 0xC4, 0xC6}, 4, 0xC2,
                              0x7FFF, 0xCE, 2, true, 32, 4000000, 0, 0, 0, 0, 0, 0, 0, 0};
const PllChip tsa5511_chip = {"tsa5511", "TSA5511", PllFamily::crystal, 0xC0, {0xC0, 0xC2, 0xC4, 0xC6}, 4, 0xC2,
                              0x7FFF, 0xCE, 2, true, 64, 4000000, 0, 0, 0, 0, 0, 0, 0, 0};
const PllChip tsa5523_chip = {"tsa5523", "TSA5523", PllFamily::band, 0xC0, {0xC0, 0xC2, 0xC4, 0xC6}, 4, 0xC0,
                              0x7FFF, 0xCE, 2, true, 0, 0, 50000, 37300000, 169000000, 454000000, 0xA0, 0x90, 0x30, 0};
const PllChip sda3302_chip = {"sda3302", "SDA3302", PllFamily::band, 0xC0, {0xC0, 0xC2, 0xC4, 0xC6}, 4, 0xC0,
                              0x7FFF, 0xCE, 2, false, 0, 0, 62500, 37300000, 122000000, 471000000, 1, 2, 4, 0};
const PllChip tsa6057_chip = {"tsa6057", "TSA6057", PllFamily::tsa6057, 0xC4, {0xC4, 0xC6}, 2, 0xC4,
                              0x1FFFF, 0x00, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40};

const PllChip* const pll_chips[pll_chip_count] = {&tsa5055_chip, &tsa5511_chip, &tsa5523_chip, &sda3302_chip,
                                                  &tsa6057_chip};

const PllChip* pll_find_chip(const char* name) {
  for (const PllChip* chip : pll_chips) {
    if (std::strcmp(chip->name, name) == 0) return chip;
  }
  return nullptr;
}
