// SPDX-License-Identifier: MIT
// What a set-uid program's start saved of its rights, for privilege_raise.
#ifndef PLLTUNE_UTIL_PRIVILEGE_SAVED_H
#define PLLTUNE_UTIL_PRIVILEGE_SAVED_H

#include <sys/types.h>

struct PrivilegeSaved {
  bool lowered = false;  // only a program's start lowers, and sets the rest
  uid_t uid = 0;
  gid_t gid = 0;
  void (*cannot_lower)() = nullptr;  // never returns: no run goes on with rights it cannot drop
};
extern PrivilegeSaved privilege_saved;

#endif
