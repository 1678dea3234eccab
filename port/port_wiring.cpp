// SPDX-License-Identifier: MIT
// The wiring the bus module told; an object of its own, so that a program
// with its own port layer links it without the rest of portio.
#include "port/port_wiring.h"

namespace {
const adapter_wiring* told = nullptr;
}

void port_use_wiring(const adapter_wiring* wiring) { told = wiring; }

const adapter_wiring* port_wiring() { return told; }
