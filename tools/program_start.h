// SPDX-License-Identifier: MIT
// What every program does first: standard descriptors made safe, a set-uid
// run lowered to the user's rights, and standard output checked at the end
// (a write error, a full disk or a closed output fails the run, as the GNU
// tools do).
#ifndef PLLTUNE_TOOLS_PROGRAM_START_H
#define PLLTUNE_TOOLS_PROGRAM_START_H

// Call first thing in main, before any device or file is opened:
// - a standard descriptor (0, 1, 2) that is closed is opened on /dev/null,
//   so that no device or file takes its number and receives the program's
//   output;
// - a set-uid run keeps its privilege for direct port access only;
// - standard output is line-buffered wherever it goes, so every line printed
//   is out when a signal ends the run;
// - at exit, a write error on standard output, or an output that was closed
//   at start, ends the program with status 1 and one line on standard error
//   ("PROGRAM: standard output: REASON").
void start_program(const char* program);

// true once a write to standard output has failed, or when it was closed at
// start: nobody sees what the program prints.
bool stdout_lost();

// Waits, and sees meanwhile whether standard output's reader went away (a
// pipe closed at the other end, a terminal hung up): false then, at once,
// and stdout_lost() says so from then on. For loops that print only now and
// then, so that a watch stops with its reader and not at its next line.
bool wait_while_read(int milliseconds);

#endif
