// SPDX-License-Identifier: MIT
// TSA5523 driver: the band family, 50 kHz steps, with a status read.
#include "pll/pll_driver.h"
#include "pll/tsa5523.h"

PLL_BAND_DRIVER(tsa5523, tsa5, tsa5523_chip)
PLL_STATUS_READ(tsa5523, tsa5523_chip)
