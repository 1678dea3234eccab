// SPDX-License-Identifier: MIT
// The effective user raised only around ioperm, in a set-uid run that its
// program lowered at start (util/privilege_start.cpp).
#include "util/privilege.h"

#include <unistd.h>

#include <cstdlib>

#include "util/privilege_saved.h"

PrivilegeSaved privilege_saved;

bool privilege_set_uid() { return privilege_saved.lowered; }

const char* privilege_getenv(const char* name) {
  if (getuid() != geteuid() || getgid() != getegid()) return nullptr;
  return std::getenv(name);
}

void privilege_raise() {
  if (!privilege_saved.lowered) return;
  // A failure leaves the run lowered: ioperm is then refused.
  if (seteuid(privilege_saved.uid) != 0) return;
  if (setegid(privilege_saved.gid) != 0) return;
}

void privilege_lower() {
  if (!privilege_saved.lowered) return;
  if (setegid(getgid()) != 0 || seteuid(getuid()) != 0) privilege_saved.cannot_lower();
}
