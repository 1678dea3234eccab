// SPDX-License-Identifier: MIT
// Contexts: a bus's state, a slot per module.
#include "util/context.h"

#include "util/shutdown.h"

namespace {

BusContext* const process_context = &context_process_storage;

// The last made first.
void release_slots(BusContext* context) {
  for (int i = context_slot_count - 1; i >= 0; --i) {
    if (context->slots[i] != nullptr) context->releases[i](context->slots[i]);
    context->keys[i] = nullptr;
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

void* context_slot(BusContext* c, const void* key, void* (*make)(), void (*release)(void*)) {
  int i = 0;
  while (i < context_slot_count && c->keys[i] != nullptr && c->keys[i] != key) ++i;
  // More modules keeping state for a bus than there are slots is a fault
  // of the build, never of a run: raise context_slot_count.
  if (i == context_slot_count) __builtin_trap();
  if (c->keys[i] == nullptr) {
    c->slots[i] = make();
    c->releases[i] = release;
    c->keys[i] = key;
  }
  return c->slots[i];
}
