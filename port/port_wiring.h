// SPDX-License-Identifier: MIT
// Which adapter the port layer serves: the bus module says so before it asks
// for a port, so the device backends know whether to be a UART or a parallel
// port. Kept apart from port_io.h, whose three functions a program may
// replace with its own: this one stays the port layer's.
#ifndef PLLTUNE_PORT_PORT_WIRING_H
#define PLLTUNE_PORT_PORT_WIRING_H

#include "port/wiring.h"

struct BusContext;  // util/context.h: the bus whose port it is

void port_use_wiring(BusContext* c, const adapter_wiring* wiring);
// The wiring last told, or nullptr.
const adapter_wiring* port_wiring(BusContext* c);

#endif
