// SPDX-License-Identifier: MIT
// A bus's own state: its port. The modules below the programs that keep
// state for a bus (the port layer and its backends, the line tap, the bench,
// the transcript) keep it in the bus's context, a slot each, and are handed
// the context by whoever works on the bus: a transport passes its own, and
// the C API of iic.h, with its one linked instance, the process's own.
#ifndef PLLTUNE_UTIL_CONTEXT_H
#define PLLTUNE_UTIL_CONTEXT_H

#include <new>
#include <type_traits>
#include <utility>

enum class ContextSlot { ports, wiring, stream, bridge, tap, device, tty, ppdev, direct, cable, usb, bench, trace, count };

// A bus's state: a slot per module, each freed by its release.
struct BusContext {
  void* slots[static_cast<int>(ContextSlot::count)] = {};
  void (*releases[static_cast<int>(ContextSlot::count)])(void*) = {};
};

// The process's own context, which the C API's one port uses.
extern BusContext context_process_storage;
inline BusContext* context_process() { return &context_process_storage; }

// A new, empty context. context_destroy runs its teardown steps (the port
// given back, the tap settled, the files finished: util/shutdown.h) with
// the status the bus ends with (2: a refused run, whose new files are taken
// away again) and returns the status they leave (a file that could not be
// finished turns 0 into 1), then frees its state. The process's own is
// never destroyed.
BusContext* context_create();
int context_destroy(BusContext* context, int status);

// A slot of a context: what is there, or nullptr (no allocation: for
// teardown steps, which may run from a signal).
inline void* context_peek(BusContext* c, ContextSlot slot) { return c->slots[static_cast<int>(slot)]; }
// A slot of a context, made with make the first time.
void* context_slot(BusContext* c, ContextSlot slot, void* (*make)(), void (*release)(void*));

// Whether a module's state keeps its bus's context (a member context), for
// the calls it makes on the bus's other modules.
template <class T, class = void>
struct keeps_context : std::false_type {};
template <class T>
struct keeps_context<T, std::void_t<decltype(std::declval<T&>().context)>> : std::true_type {};

// The state a module keeps in its slot of a context, made value-initialised
// the first time it is asked for; a state that keeps its bus's context is
// given it then (one that is reset whole takes it again itself).
template <class T>
T& context_state(BusContext* c, ContextSlot slot) {
  if (void* p = context_peek(c, slot)) return *static_cast<T*>(p);
  T& made = *static_cast<T*>(context_slot(
      c, slot, []() -> void* { return new T{}; }, [](void* p) { delete static_cast<T*>(p); }));
  if constexpr (keeps_context<T>::value) made.context = c;
  return made;
}
// The state, or nullptr when it was never made (nothing is made).
template <class T>
T* context_find(BusContext* c, ContextSlot slot) {
  return static_cast<T*>(context_peek(c, slot));
}

// For the end of the run (util/shutdown.cpp), after its teardown: the
// process's own context's state freed.
void context_release_process();

#endif
