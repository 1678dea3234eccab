/* SPDX-License-Identifier: MIT */
/* SDA3302 tuner synthesizer: given the receive frequency, divider of
   (receive + 37.3 MHz IF) / 62 500 Hz and a band byte chosen by frequency.
   Written at 0xC0 + offset. */
#ifndef PLLTUNE_SDA3302_H
#define PLLTUNE_SDA3302_H

#include <stdint.h>

#include "pll/pll_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

extern pll_regs sda;

/* Fills the record: divider 0, control byte cont, band byte 2. */
int32_t sda3302_init(pll_regs* record, int32_t cont);
/* Divider and band byte for the receive frequency freq (Hz); even == 1
   makes the divider even. Returns the divider. */
int32_t sda3302_calc(pll_regs* record, int32_t freq, int32_t even);
/* Writes the record: 1 when the chip acknowledged the last byte. */
int32_t sda3302_send(pll_regs* record, int32_t offset);

#ifdef __cplusplus
}
#endif

#endif
