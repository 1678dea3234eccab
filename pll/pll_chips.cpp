// SPDX-License-Identifier: MIT
// The five chips' descriptors.
#include <strings.h>

#include <cstring>

#include "pll/pll_chip.h"

// Each chip's facts by name; a fact its family does not use stays 0.
const PllChip tsa5055_chip = {
    .name = "tsa5055", .label = "TSA5055", .family = PllFamily::crystal,
    .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC2,
    .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
    .reference_divider = 32, .default_crystal = 4000000};
const PllChip tsa5511_chip = {
    .name = "tsa5511", .label = "TSA5511", .family = PllFamily::crystal,
    .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC2,
    .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
    .reference_divider = 64, .default_crystal = 4000000};
const PllChip tsa5523_chip = {
    .name = "tsa5523", .label = "TSA5523", .family = PllFamily::band,
    .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC0,
    .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = true,
    .step = 50000, .intermediate_frequency = 37300000, .low_limit = 169000000, .high_limit = 454000000,
    .band_low = 0xA0, .band_mid = 0x90, .band_high = 0x30};
const PllChip sda3302_chip = {
    .name = "sda3302", .label = "SDA3302", .family = PllFamily::band,
    .write_base = 0xC0, .addresses = {0xC0, 0xC2, 0xC4, 0xC6}, .address_count = 4, .default_address = 0xC0,
    .max_divider = 0x7FFF, .default_control = 0xCE, .default_band = 2, .has_status = false,
    .step = 62500, .intermediate_frequency = 37300000, .low_limit = 122000000, .high_limit = 471000000,
    .band_low = 1, .band_mid = 2, .band_high = 4};
const PllChip tsa6057_chip = {
    .name = "tsa6057", .label = "TSA6057", .family = PllFamily::tsa6057,
    .write_base = 0xC4, .addresses = {0xC4, 0xC6}, .address_count = 2, .default_address = 0xC4,
    .max_divider = 0x1FFFF, .default_control = 0x00, .default_band = 0, .has_status = false,
    .default_reference_code = 0x40};

const PllChip* const pll_chips[pll_chip_count] = {&tsa5055_chip, &tsa5511_chip, &tsa5523_chip, &sda3302_chip,
                                                  &tsa6057_chip};

const PllChip* pll_find_chip(const char* name) {
  for (const PllChip* chip : pll_chips) {
    if (strcasecmp(chip->name, name) == 0) return chip;
  }
  return nullptr;
}
