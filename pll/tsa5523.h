/* SPDX-License-Identifier: MIT */
/* TSA5523 tuner synthesizer: given the receive frequency, divider of
   (receive + 37.3 MHz IF) / 50 000 Hz and a band byte chosen by frequency.
   Written at 0xC0 + offset, status read at 0xC1 + offset. */
#ifndef PLLTUNE_TSA5523_H
#define PLLTUNE_TSA5523_H

#include <stdint.h>

#include "pll/pll_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

extern pll_regs tsa5;

/* Fills the record: divider 0, control byte cont, band byte 2. */
int32_t tsa5523_init(pll_regs* record, int32_t cont);
/* Divider and band byte for the receive frequency freq (Hz); even == 1
   makes the divider even. Returns the divider. */
int32_t tsa5523_calc(pll_regs* record, int32_t freq, int32_t even);
/* Writes the record: 1 when the chip acknowledged the last byte. */
int32_t tsa5523_send(pll_regs* record, int32_t offset);
/* The status byte, or 0 when the chip does not answer. */
int32_t tsa5523_read(int32_t offset);

#ifdef __cplusplus
}
#endif

#endif
