/* SPDX-License-Identifier: MIT */
/* TSA5511 synthesizer: divider from the frequency and a step of
   crystal / 64. Written at 0xC0 + offset, status read at 0xC1 + offset. */
#ifndef PLLTUNE_TSA5511_H
#define PLLTUNE_TSA5511_H

#include <stdint.h>

#include "pll/pll_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

extern pll_xtal_regs tsa5511;

/* Fills the record: control byte cont, band byte 2, crystal xtal (0 = 4 MHz). */
int32_t tsa5511_init(pll_xtal_regs* record, int32_t cont, int32_t xtal);
/* Divider for freq (Hz); even == 1 makes it even. Returns the divider. */
int32_t tsa5511_calc(pll_xtal_regs* record, int32_t freq, int32_t even);
/* Writes the record: 1 when the chip acknowledged the last byte. */
int32_t tsa5511_send(pll_xtal_regs* record, int32_t offset);
/* The status byte, or 0 when the chip does not answer. */
int32_t tsa5511_read(int32_t offset);

#ifdef __cplusplus
}
#endif

#endif
