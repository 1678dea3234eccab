// SPDX-License-Identifier: MIT
// The wiring the bus module told, for each bus; an object of its own, so that a program
// with its own port layer links it without the rest of portio.
#include "port/port_wiring.h"

#include "util/context.h"

namespace {
struct Told {
  const adapter_wiring* wiring;
};
}  // namespace

void port_use_wiring(BusContext* c, const adapter_wiring* wiring) {
  context_state<Told>(c).wiring = wiring;
}

const adapter_wiring* port_wiring(BusContext* c) {
  const Told* told = context_find<Told>(c);
  return told != nullptr ? told->wiring : nullptr;
}
