// SPDX-License-Identifier: MIT
// A bus's own state: its port. The modules below the programs that keep
// state for a bus (the port layer and its backends, the line tap, the bench,
// the transcript) keep it in the bus's context, a slot each, keyed by the
// type of their state, and are handed
// the context by whoever works on the bus: a transport passes its own, and
// the C API of iic.h, with its one linked instance, the process's own.
#ifndef PLLTUNE_UTIL_CONTEXT_H
#define PLLTUNE_UTIL_CONTEXT_H

#include <new>
#include <type_traits>
#include <utility>

// The most modules that keep state for one bus.
constexpr int context_slot_count = 32;

// A bus's state: a slot per module that has asked for one, in the order
// they asked, each keyed by the module's own type (context_key) and freed
// by its release. This layer names no module above it.
struct BusContext {
  const void* keys[context_slot_count] = {};
  void* slots[context_slot_count] = {};
  void (*releases[context_slot_count])(void*) = {};
};

// The key of a module's state: one object per state type, so a slot is
// found by the type alone and two modules never share one.
template <class T>
inline constexpr char context_key = 0;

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
inline void* context_peek(BusContext* c, const void* key) {
  for (int i = 0; i < context_slot_count && c->keys[i] != nullptr; ++i) {
    if (c->keys[i] == key) return c->slots[i];
  }
  return nullptr;
}
// A slot of a context, made with make the first time.
void* context_slot(BusContext* c, const void* key, void* (*make)(), void (*release)(void*));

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
T& context_state(BusContext* c) {
  if (void* p = context_peek(c, &context_key<T>)) return *static_cast<T*>(p);
  T& made = *static_cast<T*>(context_slot(
      c, &context_key<T>, []() -> void* { return new T{}; }, [](void* p) { delete static_cast<T*>(p); }));
  if constexpr (keeps_context<T>::value) made.context = c;
  return made;
}
// The state, or nullptr when it was never made (nothing is made).
template <class T>
T* context_find(BusContext* c) {
  return static_cast<T*>(context_peek(c, &context_key<T>));
}

// For the end of the run (util/shutdown.cpp), after its teardown: the
// process's own context's state freed.
void context_release_process();

#endif
