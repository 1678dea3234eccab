// SPDX-License-Identifier: MIT
// Contexts: a bus's state, a slot per module.
#include "util/context.h"

#include "util/shutdown.h"

namespace {

BusContext* const process_context = &context_process_storage;

void release_slots(BusContext* context) {
  for (int i = 0; i < static_cast<int>(ContextSlot::count); ++i) {
    if (context->slots[i] != nullptr) context->releases[i](context->slots[i]);
    context->slots[i] = nullptr;
  }
}

}  // namespace

// Constant-initialised and trivially destroyed: the exit teardown finds it
// whatever static objects are gone by then; its state is freed after that
// teardown (context_release_process).
BusContext context_process_storage;

BusContext* context_create() { return new BusContext; }

int context_destroy(BusContext* context, int status) {
  if (context == nullptr || context == process_context) return status;
  status = shutdown_run_steps_of(context, status);
  release_slots(context);
  delete context;
  return status;
}

void context_release_process() { release_slots(process_context); }

void* context_slot(BusContext* c, ContextSlot slot, void* (*make)(), void (*release)(void*)) {
  int i = static_cast<int>(slot);
  if (c->slots[i] == nullptr) {
    c->slots[i] = make();
    c->releases[i] = release;
  }
  return c->slots[i];
}
