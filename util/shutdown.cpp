// SPDX-License-Identifier: MIT
// The ordered teardown's steps, registered by the buses' modules and run
// when a bus is closed or the run ends. Safe in a library: nothing here ends
// the process, takes a signal or writes to the host's files; a program's
// end of the run is util/shutdown_program.cpp.
#include "util/shutdown.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "util/context.h"
#include "util/shutdown_owner.h"

namespace {

constexpr int step_count = 5;

// A step and the context it gives back (a bus's port, tap and files; the
// process's own for the rest).
struct Entry {
  TeardownStep step;
  BusContext* context;
};

// As many as the open buses need. A signal's teardown reads them only while
// nothing changes them (held), so it never sees a vector mid-change.
std::vector<Entry> steps[step_count];
std::mutex registering;  // buses opened on several threads

static_assert(std::atomic<int>::is_always_lock_free);

void release_held() {
  if (--shutdown_held == 0 && shutdown_waiting != nullptr) shutdown_waiting();
}

}  // namespace

std::atomic<int> shutdown_held{0};
void (*shutdown_waiting)() = nullptr;
void (*shutdown_owner_end)(int status, const std::string& line) = nullptr;
volatile sig_atomic_t shutdown_torn_down = 0;

int shutdown_run_all(int status, bool from_signal) {
  if (shutdown_torn_down) return status;
  shutdown_torn_down = 1;
  for (auto& stage : steps) {
    for (const Entry& e : stage) {
      if (e.step != nullptr) status = e.step(e.context, status, from_signal);
    }
  }
  return status;
}

void shutdown_register(BusContext* context, Teardown when, TeardownStep step) {
  std::lock_guard<std::mutex> lock(registering);
  std::vector<Entry>& stage = steps[static_cast<int>(when)];
  for (const Entry& e : stage) {
    if (e.step == step && e.context == context) return;
  }
  ++shutdown_held;  // a signal's teardown never sees half an entry
  stage.push_back(Entry{step, context});
  release_held();
}

int shutdown_run_steps_of(BusContext* context, int status) {
  std::lock_guard<std::mutex> lock(registering);
  ++shutdown_held;
  for (auto& stage : steps) {
    for (const Entry& e : stage) {
      if (e.step == nullptr || e.context != context) continue;
      // The end of the run has given everything back already.
      if (!shutdown_torn_down) status = e.step(context, status, false);
    }
    stage.erase(std::remove_if(stage.begin(), stage.end(), [context](const Entry& e) { return e.context == context; }),
                stage.end());
  }
  release_held();
  return status;
}

void shutdown_give_up(int status, const std::string& line) {
  if (shutdown_owner_end != nullptr) shutdown_owner_end(status, line);
}

void shutdown_hold() { ++shutdown_held; }

void shutdown_release() { release_held(); }
