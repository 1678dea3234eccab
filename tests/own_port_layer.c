/* SPDX-License-Identifier: MIT */
/* A program with a port layer of its own: its port_grant, port_read and
   port_write take the place of the bus library's default one. It refuses
   every port, so the search finds nothing, and says so. */
#include <stdio.h>

#include "bus/iic.h"
#include "port/port_io.h"

int32_t port_grant(int32_t base, int32_t count, int32_t on) {
  if (on) printf("own port layer asked for 0x%03x (%d ports)\n", (unsigned)base, (int)count);
  return on ? -1 : 0;
}
int32_t port_read(int32_t port) { return (void)port, 0xFF; }
void port_write(int32_t port, int32_t value) { (void)port, (void)value; }

int main(void) { return init_iic(0) == 0 ? 0 : 1; }
