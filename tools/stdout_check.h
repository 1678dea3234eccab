// Output that never reached its file is a failure: checked when the program
// ends, as the GNU tools do.
#ifndef PLLTUNE_TOOLS_STDOUT_CHECK_H
#define PLLTUNE_TOOLS_STDOUT_CHECK_H

// At exit, a write error on standard output (a full disk, a closed output)
// ends the program with status 1 and one line on standard error
// ("PROGRAM: standard output: REASON"). Call first thing in main.
void check_stdout_at_exit(const char* program);

// true once a write to standard output has failed.
bool stdout_lost();

#endif
