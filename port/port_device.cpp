// The adapter's device file: a tty for the serial adapter, a ppdev port for
// the parallel one. Which it is, is asked of the device, not read from its
// name, so that udev links (/dev/serial/by-id/...) work. The device stands at
// the first base address the bus module asks for; nothing is at any other.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <linux/i2c-dev.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port/port_backend.h"
#include "sim/text.h"
#include "port/port_select.h"

namespace {

enum class Kind { none, tty, ppdev, i2c };

std::string path;
long settle_us = -1;  // -1: chosen from the driver
int32_t bound_base = -1;
int32_t bound_count = 0;
Kind open_kind = Kind::none;
bool exit_handler_set = false;

std::string group_of(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return "";
  if (const group* g = getgrgid(st.st_gid)) return g->gr_name;
  return std::to_string(st.st_gid);
}

// Why the device at file cannot be opened, in words a user acts on.
std::string open_error(const std::string& file, int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device (is the adapter plugged in? see ls /dev/ttyS* /dev/ttyUSB* /dev/parport*)";
    case EACCES:
    case EPERM: {
      std::string group = group_of(file);
      return "permission denied: the device belongs to the group " + group + "; join it (sudo adduser $USER " +
             group + ") and log in again";
    }
    case EBUSY: return "busy: another program holds it (a modem manager? see the README)";
    default: return std::strerror(error);
  }
}

[[noreturn]] void fail_open(int error) { port_fail(2, "IIC_PORT: " + shown(path) + ": " + open_error(path, error)); }

void stop_device() {
  if (open_kind == Kind::tty) tty_stop();
  if (open_kind == Kind::ppdev) ppdev_stop();
  open_kind = Kind::none;
}

// Ctrl-C or SIGTERM (the way a tune5055 poll ends) gives the device back as
// the exit would: tty_stop and ppdev_stop make only system calls. Then the
// handler that was there before (the transcript's) or the default ends the
// program.
struct sigaction previous[2];
const int caught[2] = {SIGINT, SIGTERM};

void on_signal(int sig) {
  stop_device();
  for (int i = 0; i < 2; ++i) {
    if (caught[i] != sig) continue;
    if (previous[i].sa_handler != SIG_DFL && previous[i].sa_handler != SIG_IGN &&
        !(previous[i].sa_flags & SA_SIGINFO)) {
      previous[i].sa_handler(sig);
      return;
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_signals() {
  for (int i = 0; i < 2; ++i) {
    if (sigaction(caught[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(caught[i], &action, nullptr);
  }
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

// One line on standard error when the device and the linked bus module are
// for different adapters; the search then finds nothing there.
void hint_other_adapter(Kind kind, int32_t count) {
  std::fflush(stdout);
  if (kind == Kind::tty && count != serial_register_count) {
    std::fprintf(stderr,
                 "IIC_PORT: %s is a serial port: this program drives the parallel adapter; use its serial twin (the "
                 "name without -lpt)\n",
                 shown(path).c_str());
  } else {
    std::fprintf(stderr,
                 "IIC_PORT: %s is a parallel port: this program drives the serial adapter; use its -lpt twin\n",
                 shown(path).c_str());
  }
}

int32_t open_device(int32_t count) {
  count_system_call();
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail_open(errno);
  Kind kind = kind_of(fd);
  if (kind == Kind::none || kind == Kind::i2c) {
    close(fd);
    port_fail(2, "IIC_PORT: " + shown(path) +
                     (kind == Kind::i2c ? ": an I2C bus of the kernel, which needs no adapter here: use plltune "
                                          "--port " + shown(path)
                                        : ": neither a tty nor a parallel port (ppdev)"));
  }
  bool fits = kind == Kind::tty ? count == serial_register_count : count == parallel_register_count;
  if (!fits) {
    close(fd);
    hint_other_adapter(kind, count);
    return -1;
  }
  std::string error;
  bool started = kind == Kind::tty ? tty_start(fd, path, settle_us, &error) : ppdev_start(fd, &error);
  if (!started) port_fail(2, "IIC_PORT: " + shown(path) + ": " + error);
  open_kind = kind;
  if (!exit_handler_set) {
    std::atexit(stop_device);
    catch_signals();
    exit_handler_set = true;
  }
  return 0;
}

int32_t device_grant(int32_t base, int32_t count, int32_t on) {
  if (bound_base < 0 && on) {
    bound_base = base;
    bound_count = count;
  }
  if (base != bound_base || count != bound_count) return on ? -1 : 0;
  if (!on) {
    stop_device();
    return 0;
  }
  if (open_kind != Kind::none) return 0;
  return open_device(count);
}

int32_t register_offset(int32_t port) {
  if (open_kind == Kind::none || port < bound_base || port >= bound_base + bound_count) return -1;
  return port - bound_base;
}

int32_t device_read(int32_t port) {
  int32_t offset = register_offset(port);
  if (offset < 0) return 0xFF;  // nothing answers there
  return open_kind == Kind::tty ? tty_read(offset) : ppdev_read(offset);
}

void device_write(int32_t port, int32_t value) {
  int32_t offset = register_offset(port);
  if (offset < 0) return;
  if (open_kind == Kind::tty) {
    tty_write(offset, value & 0xFF);
  } else {
    ppdev_write(offset, value & 0xFF);
  }
}

bool parse_settle(const std::string& text, long* out) {
  if (text.empty() || text.size() > 7) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 1000000) return false;
  *out = v;
  return true;
}

}  // namespace

std::string device_configure(const std::string& value) {
  stop_device();
  bound_base = -1;
  bound_count = 0;
  settle_us = -1;
  path = value;
  size_t comma = value.rfind(',');
  if (comma != std::string::npos && value.compare(comma + 1, 7, "settle=") == 0) {
    path = value.substr(0, comma);
    if (!parse_settle(value.substr(comma + 8), &settle_us)) {
      return "settle takes a time in microseconds, 0 to 1000000";
    }
  }
  return "";
}

const PortBackend device_ports = {device_grant, device_read, device_write};

char port_device_kind(const std::string& file, std::string* error) {
  count_system_call();
  int fd = ::open(file.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = shown(file) + ": " + open_error(file, errno);
    return 0;
  }
  Kind kind = kind_of(fd);
  count_system_call();
  close(fd);
  switch (kind) {
    case Kind::tty: return 's';
    case Kind::ppdev: return 'p';
    case Kind::i2c: return 'i';
    default: *error = shown(file) + ": neither a tty, a parallel port (ppdev) nor an I2C bus (i2c-dev)"; return 0;
  }
}
