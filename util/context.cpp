// SPDX-License-Identifier: MIT
// Contexts: a bus's state, a slot per module.
#include "util/context.h"

#include "util/shutdown.h"

namespace {

BusContext* const process_context = &context_process_storage;

std::atomic<int> slots_taken{0};

// The last taken first.
void release_slots(BusContext* context) {
  for (int i = context_slot_count - 1; i >= 0; --i) {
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

int context_new_slot() {
  int slot = slots_taken.fetch_add(1, std::memory_order_relaxed);
  // More modules keeping state for a bus than there are slots is a fault
  // of the build, never of a run: raise context_slot_count.
  if (slot >= context_slot_count) __builtin_trap();
  return slot;
}

void* context_slot(BusContext* c, int slot, void* (*make)(), void (*release)(void*)) {
  if (c->slots[slot] == nullptr) {
    c->slots[slot] = make();
    c->releases[slot] = release;
  }
  return c->slots[slot];
}
