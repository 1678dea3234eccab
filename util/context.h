// SPDX-License-Identifier: MIT
// A bus's own state: its port. The modules below the programs that keep
// state for a bus (the port layer and its backends, the line tap, the bench,
// the transcript) keep it in the bus's context, a slot each, keyed by the
// type of their state, and are handed
// the context by whoever works on the bus: a transport passes its own, and
// the C API of iic.h, with its one linked instance, the process's own.
#ifndef PLLTUNE_UTIL_CONTEXT_H
#define PLLTUNE_UTIL_CONTEXT_H

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

// The most modules that keep state for one bus.
constexpr int context_slot_count = 32;

// A bus's state: a slot per module that keeps state for it, each found by
// the type of the module's state (context_state<T>) and freed by its
// release. This layer names no module above it.
struct BusContext {
  void* slots[context_slot_count] = {};
  void (*releases[context_slot_count])(void*) = {};
};

// A new slot's place, the same in every context: the next of the process's,
// taken once per state type (lock-free, so a signal may find the slots).
int context_new_slot();

// The place of a module's state in every context: given the first time the
// type asks for one, so a slot is found by the type alone, at a known index,
// and two modules never share one. -1 until then.
template <class T>
struct ContextSlotOf {
  static inline std::atomic<int> index{-1};
  static int taken() { return index.load(std::memory_order_acquire); }
  static int take() {
    int i = taken();
    if (i >= 0) return i;
    int made = context_new_slot();
    int expected = -1;
    return index.compare_exchange_strong(expected, made, std::memory_order_acq_rel) ? made : expected;
  }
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
inline void* context_peek(BusContext* c, int slot) { return slot >= 0 ? c->slots[slot] : nullptr; }
// A slot of a context, made with make the first time.
void* context_slot(BusContext* c, int slot, void* (*make)(), void (*release)(void*));

// Whether a module's state keeps its bus's context (a member context), for
// the calls it makes on the bus's other modules.
template <class T, class = void>
struct keeps_context : std::false_type {};
template <class T>
struct keeps_context<T, std::void_t<decltype(std::declval<T&>().context)>> : std::true_type {};

// The state a module keeps in its slot of a context, made value-initialised
// the first time it is asked for; a state that keeps its bus's context is
// given it then (one that is reset whole takes it again itself). The slot
// taken and the state made out of line: a port access asks for its state
// every time.
template <class T>
[[gnu::noinline]] T& context_make(BusContext* c) {
  T& made = *static_cast<T*>(context_slot(
      c, ContextSlotOf<T>::take(), []() -> void* { return new T{}; }, [](void* p) { delete static_cast<T*>(p); }));
  if constexpr (keeps_context<T>::value) made.context = c;
  return made;
}
template <class T>
inline T& context_state(BusContext* c) {
  int slot = ContextSlotOf<T>::taken();
  if (slot >= 0) {
    if (void* p = c->slots[slot]) return *static_cast<T*>(p);
  }
  return context_make<T>(c);
}
// The state, or nullptr when it was never made (nothing is made).
template <class T>
T* context_find(BusContext* c) {
  return static_cast<T*>(context_peek(c, ContextSlotOf<T>::taken()));
}

// For the end of the run (util/shutdown.cpp), after its teardown: the
// process's own context's state freed.
void context_release_process();

#endif
