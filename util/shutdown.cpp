// SPDX-License-Identifier: MIT
// The ordered teardown, run once: at exit, or by a signal with
// async-signal-safe steps and then the end the signal would have made.
#include "util/shutdown.h"

#include "util/context.h"
#include "util/say.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int step_count = 5;
constexpr int steps_per_stage = 64;  // a few per open bus, and the program's own

// A step and the context it gives back (a bus's port, tap and files; the
// process's own for the rest).
struct Entry {
  TeardownStep step;
  BusContext* context;
};

Entry steps[step_count][steps_per_stage];
std::mutex registering;  // buses opened on several threads
bool installed = false;
bool signals_taken = false;

// Held by any thread that works on what a signal's teardown reads; lock-free,
// so a signal handler reads it safely.
std::atomic<int> held{0};
static_assert(std::atomic<int>::is_always_lock_free);
volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t torn_down = 0;

const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

int run_teardown(int status, bool from_signal) {
  if (torn_down) return status;
  torn_down = 1;
  BusContext* before = context_set_teardown(nullptr);
  for (auto& stage : steps) {
    for (const Entry& e : stage) {
      if (e.step == nullptr) continue;
      context_set_teardown(e.context);
      status = e.step(status, from_signal);
    }
  }
  context_set_teardown(before);
  return status;
}

// async-signal-safe
[[noreturn]] void end_by_signal(int sig) {
  run_teardown(128 + sig, true);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal that does not end the process (SIGQUIT ignored meanwhile)
}

void on_signal(int sig) {
  if (held) {
    pending_signal = sig;
    return;
  }
  end_by_signal(sig);
}

void at_exit(int status, void*) {
  ++held;  // a signal during the teardown waits for its end
  int final_status = run_teardown(status, false);
  context_release_process();
  --held;
  if (pending_signal) end_by_signal(pending_signal);
  if (final_status != status) {
    std::fflush(nullptr);
    _exit(final_status);
  }
}

void install() {
  installed = true;
  on_exit(at_exit, nullptr);
}

}  // namespace

void shutdown_take_signals() {
  if (signals_taken) return;
  signals_taken = true;
  // A reader that went away is a write error on that file (EPIPE), told in
  // one line with status 1, not a silent end with the files unfinished.
  signal(SIGPIPE, SIG_IGN);
  for (int sig : handled_signals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int other : handled_signals) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}

void shutdown_register(Teardown when, TeardownStep step) {
  std::lock_guard<std::mutex> lock(registering);
  if (!installed) install();
  BusContext* context = context_current();
  Entry* stage = steps[static_cast<int>(when)];
  for (int i = 0; i < steps_per_stage; ++i) {
    if (stage[i].step == step && stage[i].context == context) return;
    if (stage[i].step == nullptr) {
      ++held;  // a signal's teardown never sees half an entry
      stage[i] = Entry{step, context};
      if (--held == 0 && pending_signal) end_by_signal(pending_signal);
      return;
    }
  }
  std::abort();  // more steps in one stage than the table holds
}

int shutdown_run_steps_of(BusContext* context, int status) {
  std::lock_guard<std::mutex> lock(registering);
  ++held;
  for (auto& stage : steps) {
    for (Entry& e : stage) {
      if (e.step == nullptr || e.context != context) continue;
      if (!torn_down) {  // the end of the run has given everything back already
        BusContext* before = context_set_teardown(context);
        status = e.step(status, false);
        context_set_teardown(before);
      }
      e = Entry{nullptr, nullptr};
    }
  }
  if (--held == 0 && pending_signal) end_by_signal(pending_signal);
  return status;
}

void shutdown_exit(int status) { std::exit(status); }

void shutdown_fail(int status, const std::string& line) {
  say(line);
  shutdown_exit(status);
}

void shutdown_hold() { ++held; }

void shutdown_release() {
  if (--held == 0 && pending_signal) end_by_signal(pending_signal);
}
