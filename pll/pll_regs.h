/* SPDX-License-Identifier: MIT */
/* Register records of the synthesizer drivers. The first four fields are the
   four bytes that follow the address byte on the bus, in this order. */
#ifndef PLLTUNE_PLL_REGS_H
#define PLLTUNE_PLL_REGS_H

#include <stdint.h>

/* TSA5523 and SDA3302. */
typedef struct pll_regs {
  int32_t div1;  /* divider bits 8-14 */
  int32_t div2;  /* divider with bits 8-14 cleared; its low 8 bits are sent */
  int32_t cont1; /* control byte */
  int32_t cont2; /* band byte */
} pll_regs;

/* TSA5055 and TSA5511. */
typedef struct pll_xtal_regs {
  int32_t div1;
  int32_t div2;
  int32_t cont1;
  int32_t cont2;
  int32_t q;    /* crystal frequency, Hz */
  int32_t step; /* tuning step, Hz: q / reference divider */
} pll_xtal_regs;

#endif
