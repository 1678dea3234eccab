/* SPDX-License-Identifier: MIT */
/* The one seam between the bus modules and the PC's I/O ports. */
#ifndef PLLTUNE_PORT_IO_H
#define PLLTUNE_PORT_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Grants (on != 0) or gives back (on == 0) access to count ports from base,
   as ioperm does: 0 when done, nonzero when refused. */
int32_t port_grant(int32_t base, int32_t count, int32_t on);

/* Reads one byte (0-255) from a port. */
int32_t port_read(int32_t port);

/* Writes the low 8 bits of value to a port. */
void port_write(int32_t port, int32_t value);

#ifdef __cplusplus
}
#endif

#endif
