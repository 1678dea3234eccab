// SPDX-License-Identifier: MIT
// The effective user lowered at start and raised only around ioperm.
#include "util/privilege.h"

#include <unistd.h>

#include <cstdlib>

namespace {
bool lowered = false;
uid_t saved_uid = 0;
gid_t saved_gid = 0;
}  // namespace

void privilege_lower_at_start() {
  uid_t real_uid = getuid();
  gid_t real_gid = getgid();
  if (real_uid == geteuid() && real_gid == getegid()) return;
  saved_uid = geteuid();
  saved_gid = getegid();
  // The group first: once the user is lowered, the group may not change.
  // Exit below the programs, 3 of 3 (ARCHITECTURE.md): never run with
  // rights it cannot drop.
  if (setegid(real_gid) != 0 || seteuid(real_uid) != 0) _exit(127);
  lowered = true;
}

bool privilege_set_uid() { return lowered; }

const char* privilege_getenv(const char* name) {
  if (getuid() != geteuid() || getgid() != getegid()) return nullptr;
  return std::getenv(name);
}

void privilege_raise() {
  if (!lowered) return;
  // A failure leaves the run lowered: ioperm is then refused.
  if (seteuid(saved_uid) != 0) return;
  if (setegid(saved_gid) != 0) return;
}

void privilege_lower() {
  if (!lowered) return;
  if (setegid(getgid()) != 0 || seteuid(getuid()) != 0) _exit(127);  // exit 3 of 3, as above
}
