// SPDX-License-Identifier: MIT
// A bus's own state. The modules below the programs that keep state for a
// bus (the port layer and its backends, the line tap, the bench, the
// transcript) keep it in a context, a slot each, so that several buses can
// be open at once, each on its own port. The context in use is this
// thread's current one: a transport makes its own current while it works,
// and everything else (the C API of iic.h, with its one linked instance)
// uses the process's own.
#ifndef PLLTUNE_UTIL_CONTEXT_H
#define PLLTUNE_UTIL_CONTEXT_H

#include <new>

enum class ContextSlot { ports, wiring, stream, tap, device, tty, ppdev, direct, cable, bench, trace, count };

// A bus's state: a slot per module, each freed by its release.
struct BusContext {
  void* slots[static_cast<int>(ContextSlot::count)] = {};
  void (*releases[static_cast<int>(ContextSlot::count)])(void*) = {};
};

// This thread's current context (nullptr: the process's own), and the
// process's own. Read on every port access, so read inline, and in the
// initial-exec model: one instruction in a program and in a shared library
// alike (a library loaded later takes it from glibc's spare static TLS).
extern __thread BusContext* context_in_use __attribute__((tls_model("initial-exec")));
extern BusContext context_process_storage;

// The context in use: this thread's current one, or the process's own.
// During the teardown of a context, that one.
inline BusContext* context_current() {
  BusContext* c = context_in_use;
  return c != nullptr ? c : &context_process_storage;
}
// The process's own context, which the C API uses.
inline BusContext* context_process() { return &context_process_storage; }

// A new, empty context. context_destroy runs its teardown steps (the port
// given back, the tap settled, the files finished: util/shutdown.h) with
// the status the bus ends with (2: a refused run, whose new files are taken
// away again) and returns the status they leave (a file that could not be
// finished turns 0 into 1), then frees its state. The process's own is
// never destroyed.
BusContext* context_create();
int context_destroy(BusContext* context, int status);

// Makes a context current on this thread for the scope's life.
class ContextScope {
 public:
  explicit ContextScope(BusContext* context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  BusContext* saved_;
};

// A slot of the current context: what is there, or nullptr (no allocation:
// for teardown steps, which may run from a signal).
inline void* context_peek(ContextSlot slot) { return context_current()->slots[static_cast<int>(slot)]; }
// A slot of the current context, made with make the first time.
void* context_slot(ContextSlot slot, void* (*make)(), void (*release)(void*));

// The state a module keeps in its slot of the current context, made
// value-initialised the first time it is asked for.
template <class T>
T& context_state(ContextSlot slot) {
  if (void* p = context_peek(slot)) return *static_cast<T*>(p);
  return *static_cast<T*>(context_slot(
      slot, []() -> void* { return new T{}; }, [](void* p) { delete static_cast<T*>(p); }));
}
template <class T>
T* context_find(ContextSlot slot) {
  return static_cast<T*>(context_peek(slot));
}

// A module's state in the current context, as a module-level name:
// `ContextRef<Tty, ContextSlot::tty> tty;` then `tty->fd`, `*tty = Tty{}`,
// and `tty.find()`, which makes nothing (for steps that may run from a
// signal).
template <class T, ContextSlot S>
struct ContextRef {
  T* operator->() const { return &context_state<T>(S); }
  T& operator*() const { return context_state<T>(S); }
  T* find() const { return context_find<T>(S); }
};

// For the end of the run (util/shutdown.cpp), after its teardown: the
// process's own context's state freed.
void context_release_process();

// For the teardown (util/shutdown.cpp): the context whose steps run made
// current on this thread, and the one before it returned. Async-signal-safe.
BusContext* context_set_teardown(BusContext* context);

#endif
