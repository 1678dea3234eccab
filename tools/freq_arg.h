// SPDX-License-Identifier: MIT
// The -f argument of the tuning programs.
#ifndef PLLTUNE_FREQ_ARG_H
#define PLLTUNE_FREQ_ARG_H

#include <stdint.h>

// Decimal hertz as strtol reads them (leading blanks and a sign accepted,
// stops at the first non-digit, no digits gives 0), clamped to 32 bits.
int32_t parse_frequency(const char* text);

#endif
