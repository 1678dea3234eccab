// SPDX-License-Identifier: MIT
// The adapter's device file: a tty for the serial adapter, a ppdev port for
// the parallel one. Which it is, is asked of the device, not read from its
// name, so that udev links (/dev/serial/by-id/...) work; which adapter the
// program drives, the bus module has told (port_wiring). The device stands
// at the first base address the bus module asks for; nothing is at any
// other.
#include <fcntl.h>
#include <grp.h>
#include <linux/i2c-dev.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "port/port_backend.h"
#include "port/port_select.h"
#include "port/port_value.h"
#include "port/port_wiring.h"
#include "util/context.h"
#include "util/notice.h"
#include "util/shutdown.h"
#include "util/text.h"

namespace {

enum class Kind { none, tty, ppdev, i2c };

// The device opened once: what it is is asked on that descriptor, and the
// run that takes the port uses the same one. Opening and closing it again
// would, on a tty with HUPCL set, drop DTR and RTS and so pull both bus
// lines low.
struct Identified {
  std::string path;
  int fd = -1;
  Kind kind = Kind::none;
};

// The devices the buses of this process hold, by identity: a device busy
// because another bus here holds it is told apart from one another program
// holds.
struct Holder {
  const void* by;
  dev_t dev;
  ino_t ino;
};
std::vector<Holder> holders;
std::mutex holding;

void let_go(const void* by) {
  std::lock_guard<std::mutex> lock(holding);
  holders.erase(std::remove_if(holders.begin(), holders.end(), [by](const Holder& h) { return h.by == by; }),
                holders.end());
}

void hold(const void* by, const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return;
  let_go(by);
  std::lock_guard<std::mutex> lock(holding);
  holders.push_back({by, st.st_dev, st.st_ino});
}

bool held_here(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> lock(holding);
  return std::any_of(holders.begin(), holders.end(),
                     [&](const Holder& h) { return h.dev == st.st_dev && h.ino == st.st_ino; });
}

// A bus's device.
struct Device {
  std::string path;
  long settle_us = -1;  // -1: chosen from the driver
  FirstWindow window;
  Kind open_kind = Kind::none;
  Identified identified;
  BusContext* context = nullptr;  // the bus's, whose port it is
  ~Device() { let_go(this); }
};

Device* device_of(BusContext* c) { return &context_state<Device>(c); }

// The group that may read and write the device, or "" when its group may
// not (joining it would not help).
std::string granting_group(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return "";
  const group* g = getgrgid(st.st_gid);
  return g != nullptr && g->gr_name[0] != '\0' ? g->gr_name : "";
}

// Why the device at file cannot be opened, in words a user acts on.
std::string open_error(const adapter_wiring* wiring, const std::string& file, int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: {
      if (looks_like_kernel_bus(file)) {
        return "no such I2C bus (is i2c-dev loaded? sudo modprobe i2c-dev; i2cdetect -l lists the buses)";
      }
      const char* devices = wiring ? wiring->devices : "/dev/ttyS* /dev/ttyUSB* /dev/parport* /dev/i2c-*";
      return std::string("no such device (is the adapter plugged in? see ls ") + devices + ")";
    }
    case EACCES:
    case EPERM: {
      std::string group = granting_group(file);
      if (group.empty()) return "permission denied (ls -l " + shown(file) + " shows who may open it)";
      return "permission denied: the device belongs to the group " + group + "; join it (sudo adduser $USER " +
             group + ") and log in again";
    }
    case EBUSY:
    case EWOULDBLOCK:
      if (held_here(file)) return "busy: another bus of this program holds it; close that one first";
      return "busy: another program holds it (a modem manager? see the README)";
    default: return std::strerror(error);
  }
}

// The errno a failure to open stands for: a lock held is EBUSY.
int open_errno(int error) { return error == EWOULDBLOCK ? EBUSY : error == EPERM ? EACCES : error; }

void fail_open(Device* device, int error) {
  BusContext* c = device->context;
  port_fail(c, 2, port_value_prefix(c) + shown(device->path) + ": " + open_error(port_wiring(c), device->path, error),
            open_errno(error));
}

// async-signal-safe: tty_stop and ppdev_stop make only system calls.
void stop_device(BusContext* c) {
  Device* device = context_find<Device>(c);
  if (device == nullptr) return;
  if (device->open_kind == Kind::tty) tty_stop(c);
  if (device->open_kind == Kind::ppdev) ppdev_stop(c);
  device->open_kind = Kind::none;
}

int give_back(BusContext* c, int status, bool) {
  stop_device(c);
  return status;
}

// A tty answers tcgetattr, an I2C bus of the kernel I2C_FUNCS; a ppdev port
// answers PPEXCL, which it takes only before its first claim and which keeps
// the port from being shared.
Kind kind_of(int fd) {
  termios t;
  count_system_call();
  if (tcgetattr(fd, &t) == 0) return Kind::tty;
  unsigned long functions = 0;
  count_system_call();
  if (ioctl(fd, I2C_FUNCS, &functions) == 0) return Kind::i2c;
  count_system_call();
  if (ioctl(fd, PPEXCL) == 0) return Kind::ppdev;
  return Kind::none;
}

// async-signal-safe. A descriptor nobody took is closed with HUPCL cleared.
void drop_identified(BusContext* c) {
  Device* device = context_find<Device>(c);
  if (device == nullptr || device->identified.fd < 0) return;
  termios t;
  if (device->identified.kind == Kind::tty && tcgetattr(device->identified.fd, &t) == 0 && (t.c_cflag & HUPCL)) {
    t.c_cflag &= ~HUPCL;
    tcsetattr(device->identified.fd, TCSANOW, &t);
  }
  close(device->identified.fd);
  device->identified.fd = -1;
}

int drop_at_end(BusContext* c, int status, bool) {
  drop_identified(c);
  return status;
}

}  // namespace

int port_device_open_locked(const std::string& file) {
  count_system_call();
  int fd = ::open(file.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -errno;
  count_system_call();
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);  // the run holding it has cleared HUPCL
    return -error;
  }
  return fd;
}

namespace {

// Opens file (once) and tells what it is: 0, or the errno of the open or
// the lock. One run per device: the lock is taken before anything else is
// asked of it (TIOCEXCL does not stop root; PPEXCL stops only other claims).
int identify(Device* device, const std::string& file, Kind* kind) {
  if (device->identified.fd >= 0 && device->identified.path == file) {
    *kind = device->identified.kind;
    return 0;
  }
  drop_identified(device->context);
  int fd = port_device_open_locked(file);
  if (fd < 0) return -fd;
  device->identified = Identified{file, fd, kind_of(fd)};
  hold(device, file);
  shutdown_register(device->context, Teardown::port, drop_at_end);
  *kind = device->identified.kind;
  return 0;
}

// The identified descriptor of file, handed over: -1 when there is none.
int take_identified(Device* device, const std::string& file) {
  if (device->identified.fd < 0 || device->identified.path != file) return -1;
  int fd = device->identified.fd;
  device->identified.fd = -1;
  return fd;
}

// One line on standard error when the device and the linked bus module are
// for different adapters; the search then finds nothing there.
void hint_other_adapter(Device* device, Kind kind) {
  if (kind == Kind::tty) {
    notice(port_value_prefix(device->context) + shown(device->path) +
           " is a serial port: this program drives the parallel adapter; use its serial twin (the name without -lpt)");
  } else {
    notice(port_value_prefix(device->context) + shown(device->path) +
           " is a parallel port: this program drives the serial adapter; use its -lpt twin");
  }
}

int32_t open_device(Device* device, const adapter_wiring& wiring) {
  BusContext* c = device->context;
  Kind kind = Kind::none;
  if (int error = identify(device, device->path, &kind)) {
    fail_open(device, error);
    return -1;
  }
  if (kind == Kind::none || kind == Kind::i2c) {
    port_fail(c, 2, port_value_prefix(c) + shown(device->path) +
                     (kind == Kind::i2c ? ": an I2C bus of the kernel, which needs no adapter here: use plltune "
                                          "--port " + shown(device->path)
                                        : ": neither a tty nor a parallel port (ppdev)"),
              ENODEV);
    return -1;
  }
  bool fits = (kind == Kind::tty) == (wiring.port == port_kind::uart);
  if (!fits) {
    hint_other_adapter(device, kind);
    return -1;
  }
  int fd = take_identified(device, device->path);
  std::string why;
  int status =
      kind == Kind::tty ? tty_start(c, fd, device->path, device->settle_us, &why) : ppdev_start(c, fd, &why);
  if (status != 0) {
    port_fail(c, status, port_value_prefix(c) + shown(device->path) + ": " + why);
    return -1;
  }
  device->open_kind = kind;
  shutdown_register(c, Teardown::port, give_back);
  return 0;
}

int32_t device_grant(BusContext* c, int32_t base, int32_t count, int32_t on) {
  Device* device = device_of(c);
  if (!device->window.take(base, count, on)) return on ? -1 : 0;
  if (!on) {
    stop_device(c);
    return 0;
  }
  if (device->open_kind != Kind::none) return 0;
  // A bus module tells its wiring before it asks for a port; without it
  // there is nothing to serve.
  const adapter_wiring* wiring = port_wiring(c);
  if (wiring == nullptr) return -1;
  return open_device(device, *wiring);
}

int32_t register_offset(const Device* device, int32_t port) {
  return device->open_kind == Kind::none ? -1 : device->window.offset(port);
}

int32_t device_read(BusContext* c, int32_t port) {
  const Device* device = device_of(c);
  int32_t offset = register_offset(device, port);
  if (offset < 0) return 0xFF;  // nothing answers there
  return device->open_kind == Kind::tty ? tty_read(c, offset) : ppdev_read(c, offset);
}

void device_write(BusContext* c, int32_t port, int32_t value) {
  const Device* device = device_of(c);
  int32_t offset = register_offset(device, port);
  if (offset < 0) return;
  if (device->open_kind == Kind::tty) {
    tty_write(c, offset, value & 0xFF);
  } else {
    ppdev_write(c, offset, value & 0xFF);
  }
}

}  // namespace

void device_configure(BusContext* c, const PortValue& value) {
  stop_device(c);
  Device* device = device_of(c);
  device->window = FirstWindow{};
  device->path = value.path;
  device->settle_us = value.settle_us;
}

const PortBackend device_ports = {device_grant, device_read, device_write};

int port_device_take(BusContext* c, const std::string& file) { return take_identified(device_of(c), file); }

DeviceKind port_device_kind(BusContext* c, const std::string& file, std::string* why, int* error) {
  Kind kind = Kind::none;
  if (int e = identify(device_of(c), file, &kind)) {
    *why = shown(file) + ": " + open_error(port_wiring(c), file, e);
    if (error != nullptr) *error = open_errno(e);
    return DeviceKind::none;
  }
  switch (kind) {
    case Kind::tty: return DeviceKind::tty;
    case Kind::ppdev: return DeviceKind::ppdev;
    case Kind::i2c: return DeviceKind::i2c;
    default:
      *why = shown(file) + ": neither a tty, a parallel port (ppdev) nor an I2C bus (i2c-dev)";
      if (error != nullptr) *error = ENODEV;
      return DeviceKind::none;
  }
}
