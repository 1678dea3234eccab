// SPDX-License-Identifier: MIT
// Between the teardown's steps (util/shutdown.cpp, safe in a library) and a
// program's end of the run (util/shutdown_program.cpp), which alone ends the
// process and takes signals.
#ifndef PLLTUNE_UTIL_SHUTDOWN_OWNER_H
#define PLLTUNE_UTIL_SHUTDOWN_OWNER_H

#include <signal.h>

#include <atomic>
#include <string>

// Runs every step registered, in order, once: at the end of the run.
int shutdown_run_all(int status, bool from_signal);

// Held by any thread that works on what a signal's teardown reads;
// lock-free, so a signal handler reads it safely.
extern std::atomic<int> shutdown_held;
// Set by a program that takes signals: called when the last hold is
// released, it ends the run for a signal that waited meanwhile.
extern void (*shutdown_waiting)();
// Set by a program that owns its run: ends it with status and a line.
extern void (*shutdown_owner_end)(int status, const std::string& line);
// Whether the end of the run has given everything back.
extern volatile sig_atomic_t shutdown_torn_down;

#endif
