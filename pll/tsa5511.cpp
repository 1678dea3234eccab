// SPDX-License-Identifier: MIT
// TSA5511 driver: the crystal family with reference divider 64.
#include "pll/pll_driver.h"
#include "pll/tsa5511.h"

PLL_CRYSTAL_DRIVER(tsa5511, tsa5511, tsa5511_chip)
