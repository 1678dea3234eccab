// SPDX-License-Identifier: MIT
// The one owner of the end of a run. Whatever ends it (main returning, exit
// from anywhere, and, in a program that hands them over, SIGINT, SIGTERM,
// SIGHUP or SIGQUIT), one ordered teardown runs once: the port or device is
// given back, the line tap is settled, the transcript and waveform are
// finished, standard output is checked. Modules register their step, and a
// bus closed before the end runs its own steps then. Only a program owns the
// run (shutdown_own_run): a library's host keeps its exit, its signals and
// its files, and a bus's failure is reported to it instead.
#ifndef PLLTUNE_UTIL_SHUTDOWN_H
#define PLLTUNE_UTIL_SHUTDOWN_H

#include <string>

// The steps, in the order they run: the port given back, the line tap
// settled, the transcript and waveform finished, the terminal's modes put
// back, standard output checked.
enum class Teardown { port, tap, files, terminal, output };

// One step: given the exit status so far, returns the status the run ends
// with (a file that could not be finished turns 0 into 1). from_signal is
// true inside a signal handler: the step then makes only async-signal-safe
// calls, and its result is not used (the signal ends the run).
// The step is handed the bus's context it was registered for.
struct BusContext;
using TeardownStep = int (*)(BusContext* context, int status, bool from_signal);

// Registers a step for a bus's context (util/context.h; once: a step
// registered twice for it runs once). As many as the open buses need.
void shutdown_register(BusContext* context, Teardown when, TeardownStep step);

// Runs, in order, the steps registered for context (a bus's port, tap and
// files) and forgets them: a bus closed before the end of the run is given
// back then. Returns the status the steps leave.
int shutdown_run_steps_of(BusContext* context, int status);

// Where a program owns the run, ends it as shutdown_fail does; in a
// library's host, returns, and the caller keeps the failure for its own
// caller.
void shutdown_give_up(int status, const std::string& line);

// For a program only, never a library (util/shutdown_program.cpp): the
// teardown run at exit, and a failure below that cannot be reported ended
// on (shutdown_give_up).
void shutdown_own_run();

// For a program only, never a library, owning the run too: SIGINT, SIGTERM, SIGHUP and SIGQUIT
// run the teardown and then end the run as the signal does (a signal that
// the program was started to ignore stays ignored), and SIGPIPE is ignored:
// a write to a pipe nobody reads is a write error.
void shutdown_take_signals();

// Ends the run with status, through the teardown.
[[noreturn]] void shutdown_exit(int status);

// The line said on standard error (util/say.h), then shutdown_exit.
[[noreturn]] void shutdown_fail(int status, const std::string& line);

// While held, a signal waits: a step that changes what a signal's teardown
// reads (a buffer, a record of the lines) holds the signal off meanwhile.
void shutdown_hold();
void shutdown_release();

#endif
