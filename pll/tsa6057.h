/* SPDX-License-Identifier: MIT */
/* TSA6057 synthesizer: reference step chosen by a code, divider spread over
   three data bytes, written as subaddress and four data bytes at
   0xC4 + offset. */
#ifndef PLLTUNE_TSA6057_H
#define PLLTUNE_TSA6057_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tsa6057_regs {
  int32_t subaddr; /* sent right after the address byte */
  int32_t step;    /* Hz: 1 000, 10 000 or 25 000; not sent */
  int32_t db0;     /* divider bits 0-6 in bits 1-7, bit 0 always 1 */
  int32_t db1;     /* divider bits 7-14 */
  int32_t db2;     /* divider bits 15-16, control bits, reference code in bits 6-7 */
  int32_t db3;
} tsa6057_regs;

extern tsa6057_regs tsa;

/* Reference codes: 0 selects 1 kHz, 0x40 10 kHz, any other value 25 kHz. */
int32_t tsa6057_init(tsa6057_regs* record, int32_t ctl, int32_t r);
/* Divider freq / step for reference code r. Returns the divider. */
int32_t tsa6057_calc(tsa6057_regs* record, int32_t freq, int32_t r);
/* Writes the six bytes: 1 when the chip acknowledged the last one. */
int32_t tsa6057_send(tsa6057_regs* record, int32_t offset);

#ifdef __cplusplus
}
#endif

#endif
