// SPDX-License-Identifier: MIT
// A set-uid run: the privilege is kept for direct port access only. At start
// the effective user becomes the real one, so every path a user names is
// opened with the user's own rights; ioperm raises it for its one call.
#ifndef PLLTUNE_UTIL_PRIVILEGE_H
#define PLLTUNE_UTIL_PRIVILEGE_H

// Lowers the effective user and group to the real ones, keeping the saved
// set-user-ID for privilege_raise. Does nothing in an ordinary run.
void privilege_lower_at_start();

// Whether this is a set-uid (or set-gid) run, lowered at start.
bool privilege_set_uid();

// A variable of the environment as the user set it, when the process runs
// with the user's own rights (a set-uid run of ours, lowered at start, does);
// nullptr while it runs with rights its user lacks, as secure_getenv has it,
// so that no path from the environment is opened with them.
const char* privilege_getenv(const char* name);

// Around a call that needs the privilege (ioperm): raise, call, lower.
void privilege_raise();
void privilege_lower();

#endif
