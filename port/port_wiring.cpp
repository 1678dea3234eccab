// SPDX-License-Identifier: MIT
// The wiring the bus module told, for the bus in use; an object of its own, so that a program
// with its own port layer links it without the rest of portio.
#include "port/port_wiring.h"

#include "util/context.h"

namespace {
struct Told {
  const adapter_wiring* wiring;
};
}  // namespace

void port_use_wiring(const adapter_wiring* wiring) { context_state<Told>(ContextSlot::wiring).wiring = wiring; }

const adapter_wiring* port_wiring() {
  const Told* told = context_find<Told>(ContextSlot::wiring);
  return told != nullptr ? told->wiring : nullptr;
}
