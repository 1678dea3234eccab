// SPDX-License-Identifier: MIT
// A set-uid run: the privilege is kept for direct port access only. At start
// the effective user becomes the real one, so every path a user names is
// opened with the user's own rights; ioperm raises it for its one call.
#ifndef PLLTUNE_UTIL_PRIVILEGE_H
#define PLLTUNE_UTIL_PRIVILEGE_H

// Lowers the effective user and group to the real ones, keeping the saved
// set-user-ID for privilege_raise. Does nothing in an ordinary run.
void privilege_lower_at_start();

// Around a call that needs the privilege (ioperm): raise, call, lower.
void privilege_raise();
void privilege_lower();

#endif
