/* SPDX-License-Identifier: MIT */
/* Tunes a TSA5055 at 0xC2 to 1.6 GHz through whichever bus library it is
   linked with, and waits up to about ten seconds for it to lock.
   Exit status: 0 locked, 1 no adapter found, 3 the chip did not acknowledge,
   4 no lock in time. */
#include <unistd.h>

#include "bus/iic.h"
#include "pll/tsa5055.h"

int main(void) {
  set_port_delay(12);
  if (init_iic(0) == 0) return 1;           /* search the candidate ports */
  tsa5055_init(&tsa5055, 206, 4000000);     /* control byte, crystal */
  tsa5055_calc(&tsa5055, 1600000000, 0);    /* divider for 1.6 GHz */
  if (!tsa5055_send(&tsa5055, 2)) return 3; /* address 0xC2 */
  for (int poll = 0; poll < 10; ++poll) {
    if (tsa5055_read(2) >= 64) return 0;    /* in lock */
    sleep(1);
  }
  return 4;
}
