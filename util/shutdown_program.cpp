// SPDX-License-Identifier: MIT
// A program's end of the run: the teardown run once at exit, or by a signal
// with async-signal-safe steps and then the end the signal would have made.
// Only programs link this; a library never ends or signals its host.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "util/context.h"
#include "util/say.h"
#include "util/shutdown.h"
#include "util/shutdown_owner.h"

namespace {

bool owned = false;
bool signals_taken = false;
volatile sig_atomic_t pending_signal = 0;

const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// async-signal-safe
[[noreturn]] void end_by_signal(int sig) {
  shutdown_run_all(128 + sig, true);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // a signal that does not end the process (SIGQUIT ignored meanwhile)
}

void end_waiting_signal() {
  if (pending_signal) end_by_signal(pending_signal);
}

void on_signal(int sig) {
  if (shutdown_held) {
    pending_signal = sig;
    return;
  }
  end_by_signal(sig);
}

void at_exit(int status, void*) {
  ++shutdown_held;  // a signal during the teardown waits for its end
  int final_status = shutdown_run_all(status, false);
  context_release_process();
  --shutdown_held;
  if (pending_signal) end_by_signal(pending_signal);
  if (final_status != status) {
    std::fflush(nullptr);
    _exit(final_status);
  }
}

}  // namespace

void shutdown_own_run() {
  if (owned) return;
  owned = true;
  shutdown_owner_end = shutdown_fail;
  on_exit(at_exit, nullptr);
}

void shutdown_take_signals() {
  shutdown_own_run();
  if (signals_taken) return;
  signals_taken = true;
  shutdown_waiting = end_waiting_signal;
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

void shutdown_exit(int status) { std::exit(status); }

void shutdown_fail(int status, const std::string& line) {
  say(line);
  shutdown_exit(status);
}
