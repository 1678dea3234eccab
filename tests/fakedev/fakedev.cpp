// SPDX-License-Identifier: MIT
// The tests' device layer: preloaded into a program (LD_PRELOAD), it takes
// the place of the kernel for one path and serves it as a tty or a ppdev
// port wired to the bench's UART or parallel-port model, with the kernel's
// rules (Linux 6.1) for what each call does. Every other path goes to the
// real C library.
//
//   FAKEDEV_PATH   the path served (also through links to it)
//   FAKEDEV_KIND   tty, ppdev or i2c (an I2C bus of the kernel: its
//                  messages go over the bench's serial adapter, as the
//                  kernel's bit-banging algorithm would send them)
//   FAKEDEV_I2C_FUNCS  the functions the I2C bus reports (hex)
//   FAKEDEV_I2C_BUSY   a 7-bit address a kernel driver holds (hex)
//   FAKEDEV_I2C_NAME   the I2C bus's name, as sysfs gives it in
//                  /sys/class/i2c-dev/i2c-N/name ("CP2112 SMBus Bridge on hidraw0")
//   FAKEDEV_BENCH  the bench (an IIC_PORT value, default "sim")
//   FAKEDEV_LOG    a file that receives one line per call on the device
//   FAKEDEV_TRACE  the bench's transcript: what each chip received
//   FAKEDEV_OPEN_ERRNO, FAKEDEV_CLAIM_ERRNO  make open or PPCLAIM fail
//   FAKEDEV_FAIL_AT  K: the K-th line change fails with EIO (a cable pulled
//                  and put back)
//   FAKEDEV_SIGNAL  "SIG@K": the program gets signal SIG right after the
//                  K-th line change (TIOCMBIS, TIOCMBIC, TIOCMSET; PPWDATA,
//                  PPWCONTROL, PPDATADIR) returns, before it sees the result
//   FAKEDEV_DRIVER  the kernel driver sysfs names for the tty served
//                  (/sys/class/tty/NAME/device/driver; ftdi_sio, cp210x)
//
// The variables are read again at each open while the device is not open.
//
// glibc issues the termios calls without going through ioctl(), and build
// flags rename open (open64, __open_2), so each name is taken here.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ppdev.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "bus/iic_seq.h"
#include "port/port_io.h"
#include "sim/bench.h"
#include "trace/bus_trace.h"
#include "util/context.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The bench behind the fake device: in the process's context of this
// library's own copies, apart from whatever the program runs.
BusContext* own() { return context_process(); }

constexpr int tiocm_out1 = 0x2000;
constexpr int tiocm_out2 = 0x4000;
constexpr int tiocm_loop = 0x8000;

enum class Kind { tty, ppdev, i2c };

struct Device {
  bool ready = false;
  std::string path;
  Kind kind = Kind::tty;
  bool tty = true;
  int i2c_address = -1;
  int32_t base = 0;
  std::set<int> fds;
  termios settings{};
  bool exclusive = false;
  bool claimed = false;
  bool registered = false;  // ppdev registers with the port at its first claim
  int control = 0;          // ppdev's copy of the control register
  std::map<int, int> lock_fds;  // per descriptor, the real file's that carries its flock
  FILE* log = nullptr;
};
Device dev;
iic_adapter i2c_adapter{};  // the bench's serial adapter, for an I2C bus of the kernel

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void log_line(const char* format, ...) {
  if (dev.log == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(dev.log, format, args);
  va_end(args);
  std::fputc('\n', dev.log);
  std::fflush(dev.log);
}

int errno_named(const char* name) {
  if (name == nullptr) return 0;
  const struct {
    const char* name;
    int value;
  } names[] = {{"EBUSY", EBUSY}, {"ENXIO", ENXIO}, {"EINTR", EINTR}, {"EIO", EIO}, {"ENODEV", ENODEV}};
  for (const auto& n : names) {
    if (std::strcmp(n.name, name) == 0) return n.value;
  }
  return EIO;
}

void finish_bench() { bustrace::finish(own(), bench::ticks(own()), bench::ticks(own()) + 1); }

bool exit_handler_set = false;

// Each first open finds the device as FAKEDEV_* describe it then.
void set_up() {
  if (dev.ready && !dev.fds.empty()) return;
  if (dev.log) std::fclose(dev.log);
  dev = Device{};
  dev.ready = true;
  dev.path = std::getenv("FAKEDEV_PATH");
  const char* kind = std::getenv("FAKEDEV_KIND");
  dev.kind = kind == nullptr                   ? Kind::tty
             : std::strcmp(kind, "ppdev") == 0 ? Kind::ppdev
             : std::strcmp(kind, "i2c") == 0   ? Kind::i2c
                                               : Kind::tty;
  dev.tty = dev.kind == Kind::tty;
  const char* spec = std::getenv("FAKEDEV_BENCH");
  std::string error;
  if (bench::configure(own(), spec ? spec : "sim", &error) != 0) {
    std::fprintf(stderr, "fakedev: FAKEDEV_BENCH: %s\n", error.c_str());
    std::abort();
  }
  dev.base = bench::adapter_base(own(), dev.kind != Kind::ppdev);
  if (dev.kind == Kind::i2c) {
    i2c_adapter = iic_adapter{&serial_adapter, 0, 0, 0, 0};
    if (dev.base < 0 || adapter_open_at(&i2c_adapter, dev.base) <= 0) {
      std::fprintf(stderr, "fakedev: the bench has no serial adapter for the I2C bus\n");
      std::abort();
    }
  } else if (dev.base >= 0) {
    bench::grant(own(), dev.base, dev.tty ? 8 : 3, 1);
  }
  const char* log = std::getenv("FAKEDEV_LOG");
  if (log) dev.log = std::fopen(log, "a");
  bustrace::open_outputs(own(), "1 us", std::getenv("FAKEDEV_TRACE"), nullptr);
  if (!exit_handler_set) std::atexit(finish_bench);
  exit_handler_set = true;
  // A serial port's line settings as the serial core leaves them, made
  // unfriendly: flow control on, CLOCAL off.
  dev.settings.c_cflag = B9600 | CS8 | CREAD | HUPCL | CRTSCTS;
  dev.settings.c_iflag = IXON | IXOFF;
}

bool served(const char* path) {
  const char* wanted = std::getenv("FAKEDEV_PATH");
  if (wanted == nullptr || path == nullptr) return false;
  if (std::strcmp(path, wanted) == 0) return true;
  struct stat a, b;
  return stat(path, &a) == 0 && stat(wanted, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fake(int fd) { return dev.ready && dev.fds.count(fd) != 0; }

// --- the UART behind a tty ------------------------------------------------

int mcr() { return bench::read(own(), dev.base + 4); }

int tiocm_word() {
  int m = mcr();
  int msr = bench::read(own(), dev.base + 6);
  return ((m & 0x01) ? TIOCM_DTR : 0) | ((m & 0x02) ? TIOCM_RTS : 0) | ((m & 0x04) ? tiocm_out1 : 0) |
         ((m & 0x08) ? tiocm_out2 : 0) | ((m & 0x10) ? tiocm_loop : 0) | ((msr & 0x10) ? TIOCM_CTS : 0) |
         ((msr & 0x20) ? TIOCM_DSR : 0) | ((msr & 0x40) ? TIOCM_RI : 0) | ((msr & 0x80) ? TIOCM_CD : 0);
}

// The kernel masks both sets to the outputs; TIOCMSET clears every output
// it does not set, OUT2 included.
void update_mctrl(int set, int clear) {
  int outputs = TIOCM_DTR | TIOCM_RTS | tiocm_out1 | tiocm_out2 | tiocm_loop;
  set &= outputs;
  clear &= outputs;
  int word = (tiocm_word() & ~clear) | set;
  int m = ((word & TIOCM_DTR) ? 0x01 : 0) | ((word & TIOCM_RTS) ? 0x02 : 0) | ((word & tiocm_out1) ? 0x04 : 0) |
          ((word & tiocm_out2) ? 0x08 : 0) | ((word & tiocm_loop) ? 0x10 : 0);
  bench::write(own(), dev.base + 4, m);
}

int tty_ioctl(unsigned long request, void* arg) {
  int* word = static_cast<int*>(arg);
  switch (request) {
    case TIOCEXCL: dev.exclusive = true; log_line("ioctl TIOCEXCL"); return 0;
    case TIOCNXCL: dev.exclusive = false; log_line("ioctl TIOCNXCL"); return 0;
    case TIOCMGET: *word = tiocm_word(); log_line("ioctl TIOCMGET -> 0x%03x", *word); return 0;
    case TIOCMBIS: log_line("ioctl TIOCMBIS 0x%03x", *word); update_mctrl(*word, 0); return 0;
    case TIOCMBIC: log_line("ioctl TIOCMBIC 0x%03x", *word); update_mctrl(0, *word); return 0;
    case TIOCMSET: log_line("ioctl TIOCMSET 0x%04x", *word); update_mctrl(*word, ~*word); return 0;
    default: log_line("ioctl 0x%lx -> ENOTTY", request); errno = ENOTTY; return -1;
  }
}

// --- the parallel port behind ppdev -----------------------------------------

void write_control(int value) {
  dev.control = value;
  bench::write(own(), dev.base + 2, value);
}

int ppdev_ioctl(unsigned long request, void* arg) {
  unsigned char* byte = static_cast<unsigned char*>(arg);
  if (request == PPEXCL) {
    log_line("ioctl PPEXCL");
    if (dev.registered) {
      errno = EINVAL;
      return -1;
    }
    dev.exclusive = true;
    return 0;
  }
  if (request == PPCLAIM) {
    log_line("ioctl PPCLAIM");
    if (int e = errno_named(std::getenv("FAKEDEV_CLAIM_ERRNO"))) {
      errno = e;
      return -1;
    }
    if (dev.claimed) {
      errno = EINVAL;
      return -1;
    }
    dev.claimed = true;
    // A new device's saved state: the first claim writes control 0x0C.
    if (!dev.registered) write_control(0x0C);
    dev.registered = true;
    return 0;
  }
  if (!dev.claimed) {
    log_line("ioctl 0x%lx unclaimed -> EINVAL", request);
    errno = EINVAL;
    return -1;
  }
  switch (request) {
    case PPRELEASE: dev.claimed = false; log_line("ioctl PPRELEASE"); return 0;
    case PPRSTATUS: *byte = static_cast<unsigned char>(bench::read(own(), dev.base + 1)); log_line("ioctl PPRSTATUS -> 0x%02x", *byte); return 0;
    case PPRDATA: *byte = static_cast<unsigned char>(bench::read(own(), dev.base + 0)); log_line("ioctl PPRDATA -> 0x%02x", *byte); return 0;
    case PPWDATA: log_line("ioctl PPWDATA 0x%02x", *byte); bench::write(own(), dev.base + 0, *byte); return 0;
    case PPRCONTROL: *byte = static_cast<unsigned char>(dev.control & 0x0F); log_line("ioctl PPRCONTROL -> 0x%02x", *byte); return 0;
    case PPWCONTROL: log_line("ioctl PPWCONTROL 0x%02x", *byte); write_control((dev.control & ~0x0F) | (*byte & 0x0F)); return 0;
    case PPDATADIR: {
      int reverse = *static_cast<int*>(arg);
      log_line("ioctl PPDATADIR %d", reverse ? 1 : 0);
      write_control(reverse ? (dev.control | 0x20) : (dev.control & ~0x20));
      return 0;
    }
    default: log_line("ioctl 0x%lx -> ENOTTY", request); errno = ENOTTY; return -1;
  }
}

// --- an I2C bus of the kernel (i2c-dev), over the bench's serial adapter ---

iic_adapter* lines() { return &i2c_adapter; }

// One message of a combined transfer, as i2c-algo-bit sends it: -ENXIO when
// the address is not acknowledged, -EIO when a byte written is not.
int transfer(const i2c_msg& m, bool first) {
  (void)first;
  iic_seq_start(lines());  // a repeated start after the first message
  bool read = (m.flags & I2C_M_RD) != 0;
  if (!iic_seq_send(lines(), (m.addr << 1) | (read ? 1 : 0))) return -ENXIO;
  for (int i = 0; i < m.len; ++i) {
    if (read) {
      m.buf[i] = static_cast<__u8>(iic_seq_read(lines(), i + 1 < m.len ? 1 : 0));
    } else if (!iic_seq_send(lines(), m.buf[i])) {
      return -EIO;
    }
  }
  return 0;
}

std::string hex_bytes(const i2c_msg& m) {
  std::string text;
  for (int i = 0; i < m.len; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", m.buf[i]);
    text += (i ? " " : "") + std::string(b);
  }
  return text;
}

// What the bus reports it can do (I2C_FUNCS): FAKEDEV_I2C_FUNCS, else what
// i2c-algo-bit reports.
unsigned long i2c_functions() {
  const char* functions = std::getenv("FAKEDEV_I2C_FUNCS");
  return functions ? std::strtoul(functions, nullptr, 16)
                   : I2C_FUNC_I2C | I2C_FUNC_NOSTART | I2C_FUNC_SMBUS_EMUL | I2C_FUNC_10BIT_ADDR |
                         I2C_FUNC_PROTOCOL_MANGLING;
}

int i2c_ioctl(unsigned long request, void* arg) {
  switch (request) {
    case I2C_FUNCS: {
      *static_cast<unsigned long*>(arg) = i2c_functions();
      log_line("ioctl I2C_FUNCS");
      return 0;
    }
    case I2C_SLAVE:
    case I2C_SLAVE_FORCE: {
      long address = reinterpret_cast<long>(arg);
      const char* busy = std::getenv("FAKEDEV_I2C_BUSY");
      log_line("ioctl I2C_SLAVE 0x%02lx", address);
      if (request == I2C_SLAVE && busy && std::strtol(busy, nullptr, 16) == address) {
        errno = EBUSY;
        return -1;
      }
      dev.i2c_address = static_cast<int>(address);
      return 0;
    }
    case I2C_RDWR: {
      auto* data = static_cast<i2c_rdwr_ioctl_data*>(arg);
      int result = 0;
      for (__u32 i = 0; i < data->nmsgs && result == 0; ++i) {
        const i2c_msg& m = data->msgs[i];
        result = transfer(m, i == 0);
        log_line("ioctl I2C_RDWR %s 0x%02x [%s] -> %d", (m.flags & I2C_M_RD) ? "read" : "write", m.addr,
                 hex_bytes(m).c_str(), result);
      }
      iic_seq_stop(lines());
      if (result < 0) {
        errno = -result;
        return -1;
      }
      return static_cast<int>(data->nmsgs);
    }
    case I2C_SMBUS: {
      auto* data = static_cast<i2c_smbus_ioctl_data*>(arg);
      bool read = data->read_write == I2C_SMBUS_READ;
      // What the adapter cannot do its driver refuses, as the CP2112's
      // refuses a quick write.
      unsigned long can = i2c_functions();
      bool possible = data->size == I2C_SMBUS_QUICK ? (can & I2C_FUNC_SMBUS_QUICK) != 0
                                                    : (can & I2C_FUNC_SMBUS_READ_BYTE) != 0;
      if ((data->size != I2C_SMBUS_QUICK && !(data->size == I2C_SMBUS_BYTE && read)) || !possible) {
        log_line("ioctl I2C_SMBUS size %u -> EOPNOTSUPP", data->size);
        errno = EOPNOTSUPP;
        return -1;
      }
      iic_seq_start(lines());
      bool ack = iic_seq_send(lines(), (dev.i2c_address << 1) | (read ? 1 : 0));
      if (ack && data->size == I2C_SMBUS_BYTE) data->data->byte = static_cast<__u8>(iic_seq_read(lines(), 0));
      iic_seq_stop(lines());
      log_line("ioctl I2C_SMBUS %s 0x%02x -> %s", data->size == I2C_SMBUS_QUICK ? "quick" : "byte",
               dev.i2c_address, ack ? "ack" : "ENXIO");
      if (!ack) {
        errno = ENXIO;
        return -1;
      }
      return 0;
    }
    default: log_line("ioctl 0x%lx -> ENOTTY", request); errno = ENOTTY; return -1;
  }
}

int open_fake(const char* path, int flags) {
  set_up();
  std::string names;
  if ((flags & O_ACCMODE) == O_RDWR) names += "O_RDWR";
  if (flags & O_NOCTTY) names += "|O_NOCTTY";
  if (flags & O_NONBLOCK) names += "|O_NONBLOCK";
  if (flags & O_CLOEXEC) names += "|O_CLOEXEC";
  log_line("open %s", names.c_str());
  if (int e = errno_named(std::getenv("FAKEDEV_OPEN_ERRNO"))) {
    errno = e;
    return -1;
  }
  (void)path;
  int fd = memfd_create("fakedev", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  if (fd < 0) return -1;
  if (dev.tty && dev.fds.empty() && dev.base >= 0 && cfgetospeed(&dev.settings) != B0) {
    update_mctrl(TIOCM_DTR | TIOCM_RTS, 0);  // every open raises DTR and RTS
  }
  dev.fds.insert(fd);
  return fd;
}

}  // namespace

// The port layer of this library's own serial adapter: its bench.
extern "C" int32_t port_grant(int32_t base, int32_t count, int32_t on) { return bench::grant(own(), base, count, on); }
extern "C" int32_t port_read(int32_t port) { return bench::read(own(), port); }
extern "C" void port_write(int32_t port, int32_t value) { bench::write(own(), port, value); }

namespace {
// open and open64 (the name with 64-bit file offsets): the mode is there
// only when a file may be made.
// The bus's sysfs name, where FAKEDEV_I2C_NAME gives one: a file of its own.
int open_name(const char* path) {
  const char* name = std::getenv("FAKEDEV_I2C_NAME");
  const char* device = std::getenv("FAKEDEV_PATH");
  if (name == nullptr || device == nullptr || path == nullptr) return -2;
  const char* base = std::strrchr(device, '/');
  std::string attribute = std::string("/sys/class/i2c-dev/") + (base ? base + 1 : device) + "/name";
  if (attribute != path) return -2;
  int fd = memfd_create("fakedev-name", MFD_CLOEXEC);
  std::string text = std::string(name) + "\n";
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  lseek(fd, 0, SEEK_SET);
  log_line("open %s", path);
  return fd;
}

int open_named(const char* name, const char* path, int flags, va_list args) {
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  if (served(path)) return open_fake(path, flags);
  if (int fd = open_name(path); fd != -2) return fd;
  return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}
}  // namespace

EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = open_named("open", path, flags, args);
  va_end(args);
  return fd;
}

EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = open_named("open64", path, flags, args);
  va_end(args);
  return fd;
}

EXPORT int __open_2(const char* path, int flags) {
  if (served(path)) return open_fake(path, flags);
  return real<int (*)(const char*, int)>("__open_2")(path, flags);
}

EXPORT int __open64_2(const char* path, int flags) {
  if (served(path)) return open_fake(path, flags);
  return real<int (*)(const char*, int)>("__open64_2")(path, flags);
}

namespace {

bool line_change(unsigned long request) {
  switch (request) {
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
    case PPWDATA:
    case PPWCONTROL:
    case PPDATADIR: return true;
    default: return false;
  }
}

int line_changes = 0;

// FAKEDEV_FAIL_AT: whether this line change is the one that fails.
bool line_change_fails() {
  const char* at = std::getenv("FAKEDEV_FAIL_AT");
  if (at == nullptr || line_changes + 1 != std::atoi(at)) return false;
  ++line_changes;
  log_line("line change %d -> EIO", line_changes);
  return true;
}

// FAKEDEV_SIGNAL: counts the line changes, and raises the signal after the
// one it names (once per process).
void signal_after_line_change() {
  static bool raised = false;
  ++line_changes;
  const char* spec = std::getenv("FAKEDEV_SIGNAL");
  if (spec == nullptr || raised) return;
  int sig = 0, after = 0;
  if (std::sscanf(spec, "%d@%d", &sig, &after) != 2 || line_changes != after) return;
  raised = true;
  log_line("signal %d", sig);
  raise(sig);
}

}  // namespace

EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (!fake(fd)) return real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, arg);
  if (dev.kind != Kind::i2c && line_change(request) && line_change_fails()) {
    errno = EIO;
    return -1;
  }
  int result;
  switch (dev.kind) {
    case Kind::tty: result = tty_ioctl(request, arg); break;
    case Kind::ppdev: result = ppdev_ioctl(request, arg); break;
    default: return i2c_ioctl(request, arg);
  }
  if (result == 0 && line_change(request)) {
    int saved = errno;
    signal_after_line_change();
    errno = saved;
  }
  return result;
}

EXPORT int tcgetattr(int fd, struct termios* t) {
  if (!fake(fd)) return real<int (*)(int, struct termios*)>("tcgetattr")(fd, t);
  log_line("tcgetattr");
  if (!dev.tty) {
    errno = ENOTTY;
    return -1;
  }
  *t = dev.settings;
  return 0;
}

EXPORT int tcsetattr(int fd, int action, const struct termios* t) {
  if (!fake(fd)) return real<int (*)(int, int, const struct termios*)>("tcsetattr")(fd, action, t);
  if (!dev.tty) {
    errno = ENOTTY;
    return -1;
  }
  dev.settings = *t;
  log_line("tcsetattr CLOCAL=%d CRTSCTS=%d HUPCL=%d IXON=%d IXOFF=%d", (t->c_cflag & CLOCAL) ? 1 : 0,
           (t->c_cflag & CRTSCTS) ? 1 : 0, (t->c_cflag & HUPCL) ? 1 : 0, (t->c_iflag & IXON) ? 1 : 0,
           (t->c_iflag & IXOFF) ? 1 : 0);
  return 0;
}

// flock on the device holds as on a real device, across processes and
// between two opens in one process (each open is its own open file
// description): the lock is taken on the real file at the served path,
// opened once per descriptor (a path with no file behind it, such as a
// made-up /dev/i2c-99, is locked by nobody else).
EXPORT int flock(int fd, int operation) {
  if (!fake(fd)) return real<int (*)(int, int)>("flock")(fd, operation);
  auto found = dev.lock_fds.find(fd);
  if (found == dev.lock_fds.end()) {
    int lock_fd = real<int (*)(const char*, int, ...)>("open")(dev.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_fd < 0) return 0;
    found = dev.lock_fds.emplace(fd, lock_fd).first;
  }
  return real<int (*)(int, int)>("flock")(found->second, operation);
}

// The driver of the tty served, as sysfs links it.
EXPORT ssize_t readlink(const char* path, char* buffer, size_t size) {
  const char* driver = std::getenv("FAKEDEV_DRIVER");
  const char* served_path = std::getenv("FAKEDEV_PATH");
  if (driver != nullptr && served_path != nullptr) {
    std::string name = served_path;
    name = name.substr(name.rfind('/') + 1);
    if (std::string(path) == "/sys/class/tty/" + name + "/device/driver") {
      std::string target = std::string("../../../../bus/usb-serial/drivers/") + driver;
      size_t n = std::min(size, target.size());
      std::memcpy(buffer, target.data(), n);
      return static_cast<ssize_t>(n);
    }
  }
  return real<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buffer, size);
}

EXPORT int close(int fd) {
  if (fake(fd)) {
    dev.fds.erase(fd);
    if (auto lock = dev.lock_fds.find(fd); lock != dev.lock_fds.end()) {
      real<int (*)(int)>("close")(lock->second);
      dev.lock_fds.erase(lock);
    }
    if (dev.tty && dev.fds.empty()) {
      // The last close drops DTR and RTS only when HUPCL is set.
      if (dev.settings.c_cflag & HUPCL) update_mctrl(0, TIOCM_DTR | TIOCM_RTS);
      dev.exclusive = false;
      int m = mcr();
      log_line("close DTR=%d RTS=%d OUT2=%d", m & 1, (m >> 1) & 1, (m >> 3) & 1);
    } else if (dev.kind == Kind::ppdev) {
      if (dev.claimed) log_line("close while claimed");
      dev.claimed = false;
      log_line("close control=0x%02x data=0x%02x", dev.control, bench::read(own(), dev.base + 0) & 0xFF);
    }
  }
  return real<int (*)(int)>("close")(fd);
}
