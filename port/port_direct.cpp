// SPDX-License-Identifier: MIT
// Direct port I/O: ioperm, then the IN and OUT instructions. With io:ADDR
// the adapter stands at ADDR in place of the first base address the bus
// module asks for (a PCI card at a high address, for the fixed programs).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mutex>

#include "port/port_backend.h"
#include "port/port_select.h"
#include "port/port_wiring.h"
#include "util/context.h"
#include "util/privilege.h"
#include "util/notice.h"
#include "util/shutdown.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PLLTUNE_HAVE_PORT_IO 1
#endif

namespace {

// A bus's direct port I/O.
struct Direct {
  bool any_granted = false;
  int refused_errno = 0;
  bool refused_as_root = false;  // the effective user at the refusal (a set-uid run raises it for ioperm)
  bool explain = true;
  int32_t refused_base = -1;  // an address a set-uid copy may not drive, asked for
  // io:ADDR: the first base asked for is served at address; nothing answers
  // at any other.
  int32_t relocated_to = 0;
  FirstWindow window;
};

Direct* direct_of(BusContext* c) { return &context_state<Direct>(c); }

// The ports granted, for the whole process (ioperm is the process's): one
// bus at a time drives a port.
struct Held {
  BusContext* by;
  int32_t base, count;
};
Held held[8];
std::mutex holding;

// Whether another bus holds ports that overlap base and count.
bool held_by_another(BusContext* c, int32_t base, int32_t count) {
  std::lock_guard<std::mutex> lock(holding);
  for (const Held& h : held) {
    if (h.by != nullptr && h.by != c && base < h.base + h.count && h.base < base + count) return true;
  }
  return false;
}

void hold(BusContext* c, int32_t base, int32_t count, bool on) {
  std::lock_guard<std::mutex> lock(holding);
  for (Held& h : held) {
    if (on && h.by == nullptr) {
      h = Held{c, base, count};
      return;
    }
    if (!on && h.by == c && h.base == base) h = Held{};
  }
}



// A set-uid copy drives the adapters at their own addresses only: root's
// rights are for them, not for any port a user names with io:ADDR.
constexpr int32_t adapter_bases[] = {0x3F8, 0x2F8, 0x378, 0x278, 0x3BC};

bool adapter_base(int32_t base) {
  for (int32_t b : adapter_bases) {
    if (b == base) return true;
  }
  return false;
}


// The real port for one the bus module names: -1 when nothing is there.
int32_t real_port(const Direct* direct, int32_t port) {
  if (direct->relocated_to == 0) return port;
  int32_t offset = direct->window.offset(port);
  return offset < 0 ? -1 : direct->relocated_to + offset;
}

// What to try instead of direct port I/O, for the adapter this program drives.
std::string device_examples(BusContext* c) {
  const adapter_wiring* wiring = port_wiring(c);
  return std::string("IIC_PORT=") + (wiring ? wiring->examples : "/dev/ttyS0, /dev/ttyUSB0, /dev/parport0");
}

std::string refusal_reason(const Direct* direct) {
  if (direct->refused_base >= 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "a set-uid copy drives only the adapters' own addresses, 0x3f8, 0x2f8, 0x378, 0x278 and 0x3bc, "
                  "not 0x%x",
                  static_cast<unsigned>(direct->refused_base));
    return text;
  }
  if (direct->refused_errno == EBUSY) return "busy: another bus of this process drives that port";
  std::string why;
  if (direct->refused_errno == ENOSYS) {
    why = "this kernel has no I/O-port access";
  } else if (direct->refused_errno == EPERM && !direct->refused_as_root) {
    why = "not root";
  } else if (direct->refused_errno == EPERM) {
    why = "refused even to root: the kernel is locked down";
  } else {
    why = std::strerror(direct->refused_errno);
  }
  return std::string("ioperm: ") + std::strerror(direct->refused_errno) + ": " + why;
}

// Said once at exit when the kernel refused every port the program asked
// for: the program's own output only says that no adapter was found.
int explain_refusal(BusContext* c, int status, bool from_signal) {
  const Direct* direct = context_find<Direct>(c);
  if (direct == nullptr) return status;
  if (from_signal || direct->any_granted || direct->refused_errno == 0 || !direct->explain) return status;
  // Becoming root helps only where root would have been let in.
  bool root_helps = direct->refused_errno == EPERM && !direct->refused_as_root && direct->refused_base < 0;
  notice(std::string("direct port access refused (") + refusal_reason(direct) + "); " +
         (root_helps ? "run as root, or " : "") + "set IIC_PORT to the adapter's device (" + device_examples(c) + ")");
  return status;
}

int32_t direct_grant(BusContext* c, int32_t base, int32_t count, int32_t on) {
  Direct* direct = direct_of(c);
  if (direct->relocated_to != 0) {
    if (!direct->window.take(base, count, on)) return on ? -1 : 0;
    base = direct->relocated_to;
  }
  if (!on && held_by_another(c, base, count)) return 0;  // another bus's ports stay granted
  int result = -1;
  int error = ENOSYS;
#ifdef PLLTUNE_HAVE_PORT_IO
  if (on && privilege_set_uid() && !adapter_base(base)) {
    direct->refused_base = base;  // refused before ioperm
    error = EPERM;
  } else if (on && held_by_another(c, base, count)) {
    error = EBUSY;
  } else if (base >= 0 && count >= 0) {
    count_system_call();
    privilege_raise();
    result = ioperm(static_cast<unsigned long>(base), static_cast<unsigned long>(count), on ? 1 : 0);
    error = errno;
    if (on && result != 0) direct->refused_as_root = geteuid() == 0;
    privilege_lower();
  } else {
    error = EINVAL;
  }
#else
  (void)base;
  (void)count;
#endif
  if (result == 0) hold(c, base, count, on);
  if (!on) return result == 0 ? 0 : -1;
  if (result == 0) {
    direct->any_granted = true;
    return 0;
  }
  if (direct->refused_errno == 0) shutdown_register(c, Teardown::port, explain_refusal);
  direct->refused_errno = error;
  return -1;
}

int32_t direct_read(BusContext* c, int32_t port) {
  port = real_port(direct_of(c), port);
  if (port < 0) return 0xFF;  // nothing answers there
#ifdef PLLTUNE_HAVE_PORT_IO
  return inb(static_cast<unsigned short>(port));
#else
  (void)port;
  return 0xFF;
#endif
}

void direct_write(BusContext* c, int32_t port, int32_t value) {
  port = real_port(direct_of(c), port);
  if (port < 0) return;
#ifdef PLLTUNE_HAVE_PORT_IO
  outb(static_cast<unsigned char>(value), static_cast<unsigned short>(port));
#else
  (void)port;
  (void)value;
#endif
}

}  // namespace

const PortBackend direct_ports = {direct_grant, direct_read, direct_write};

void direct_configure(BusContext* c, int32_t address) {
  Direct* direct = direct_of(c);
  direct->relocated_to = address;
  direct->window = FirstWindow{};
}

void port_explain_refusals(BusContext* c, bool on) { direct_of(c)->explain = on; }

std::string port_refusal_reason(BusContext* c) {
  const Direct* direct = direct_of(c);
  return direct->any_granted || direct->refused_errno == 0 ? "" : refusal_reason(direct);
}

int port_refusal_errno(BusContext* c) {
  const Direct* direct = direct_of(c);
  return direct->any_granted ? 0 : direct->refused_errno;
}

bool port_refusal_root_helps(BusContext* c) {
  const Direct* direct = direct_of(c);
  return port_refusal_errno(c) == EPERM && !direct->refused_as_root && direct->refused_base < 0;
}
