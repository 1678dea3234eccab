// SPDX-License-Identifier: MIT
// SDA3302 driver: the band family, 62.5 kHz steps, no status read.
#include "pll/pll_driver.h"
#include "pll/sda3302.h"

PLL_BAND_DRIVER(sda3302, sda, sda3302_chip)
