// SPDX-License-Identifier: MIT
// A set-uid program's start: the effective user lowered to the real one.
// Only programs link this; a library never ends its host.
#include <unistd.h>

#include "util/privilege.h"
#include "util/privilege_saved.h"

namespace {

// Exit below the programs' own code, 3 of 3 (ARCHITECTURE.md): never run
// with rights it cannot drop.
[[noreturn]] void cannot_lower() { _exit(127); }

}  // namespace

void privilege_lower_at_start() {
  uid_t real_uid = getuid();
  gid_t real_gid = getgid();
  if (real_uid == geteuid() && real_gid == getegid()) return;
  privilege_saved.uid = geteuid();
  privilege_saved.gid = getegid();
  privilege_saved.cannot_lower = cannot_lower;
  // The group first: once the user is lowered, the group may not change.
  if (setegid(real_gid) != 0 || seteuid(real_uid) != 0) cannot_lower();
  privilege_saved.lowered = true;
}
