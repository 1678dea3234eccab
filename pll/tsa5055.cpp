// SPDX-License-Identifier: MIT
// TSA5055 driver: the crystal family with reference divider 32.
#include "pll/pll_driver.h"
#include "pll/tsa5055.h"

PLL_CRYSTAL_DRIVER(tsa5055, tsa5055, tsa5055_chip)
