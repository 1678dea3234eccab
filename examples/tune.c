/* Tunes a TSA5055 at 0xC2 to 1.6 GHz through whichever bus library is
   linked, and tells whether it is in lock. */
#include "bus/iic.h"
#include "pll/tsa5055.h"

int main(void) {
  set_port_delay(12);
  if (init_iic(0) == 0) return 1;          /* search the candidate ports */
  tsa5055_init(&tsa5055, 206, 4000000);    /* control byte, crystal */
  tsa5055_calc(&tsa5055, 1600000000, 0);   /* divider for 1.6 GHz */
  tsa5055_send(&tsa5055, 2);               /* address 0xC2 */
  return tsa5055_read(2) >= 64 ? 0 : 2;    /* in lock? */
}
