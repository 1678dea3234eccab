// SPDX-License-Identifier: MIT
// The serial adapter through the kernel's tty driver: the UART's
// modem-control register becomes DTR and RTS set with TIOCMBIS/TIOCMBIC, its
// modem-status register one TIOCMGET.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "port/port_backend.h"
#include "port/port_select.h"
#include "util/notice.h"
#include "util/shutdown.h"
#include "util/text.h"
#include "util/context.h"

namespace {

// TIOCM_OUT1, TIOCM_OUT2 and TIOCM_LOOP are not in glibc's headers, and the
// kernel's header clashes with <termios.h>.
constexpr int tiocm_out1 = 0x2000;
constexpr int tiocm_out2 = 0x4000;
constexpr int tiocm_loop = 0x8000;

struct Tty {
  int fd = -1;
  std::string path;
  termios saved{};
  int lines_at_open = 0;  // the TIOCM word found at open
  int mcr = 0;            // the modem-control register as last written
  long settle_ns = 0;
  timespec last_change{};
  BusContext* context = nullptr;  // the bus's, whose port it is
};

Tty* tty_of(BusContext* c) { return &context_state<Tty>(c); }

void now(timespec* t) { clock_gettime(CLOCK_MONOTONIC, t); }

long elapsed_ns(const timespec& since) {
  timespec t;
  now(&t);
  long long ns = (t.tv_sec - since.tv_sec) * 1000000000LL + (t.tv_nsec - since.tv_nsec);
  return ns > LONG_MAX ? LONG_MAX : static_cast<long>(ns);
}

void fail(Tty* tty, const char* what) {
  port_fail(tty->context, 1,
            port_value_prefix(tty->context) + shown(tty->path) + ": " + what + ": " + std::strerror(errno) +
                " (was the adapter unplugged?)");
}

int mcr_of(int tiocm) {
  return ((tiocm & TIOCM_DTR) ? uart::mcr_dtr : 0) | ((tiocm & TIOCM_RTS) ? uart::mcr_rts : 0) |
         ((tiocm & tiocm_out1) ? uart::mcr_out1 : 0) | ((tiocm & tiocm_out2) ? uart::mcr_out2 : 0) |
         ((tiocm & tiocm_loop) ? uart::mcr_loop : 0);
}

int tiocm_of_lines(int mcr_value) {
  return ((mcr_value & uart::mcr_dtr) ? TIOCM_DTR : 0) | ((mcr_value & uart::mcr_rts) ? TIOCM_RTS : 0);
}

// Changes DTR and RTS only. OUT2 gates the interrupt of a PC UART and must
// stay as it is, so a plain TIOCMSET of the two lines is never used; when
// both lines change in opposite directions, one TIOCMSET carries the other
// bits as found at open, so that both reach the device in one request.
bool set_lines(Tty* tty, int from_mcr, int to_mcr) {
  int from = tiocm_of_lines(from_mcr);
  int to = tiocm_of_lines(to_mcr);
  int set = to & ~from;
  int clear = from & ~to;
  if (set == 0 && clear == 0) return true;
  count_system_call();
  int result;
  if (set != 0 && clear != 0) {
    int word = (tty->lines_at_open & (tiocm_out1 | tiocm_out2 | tiocm_loop)) | to;
    result = ioctl(tty->fd, TIOCMSET, &word);
  } else if (set != 0) {
    result = ioctl(tty->fd, TIOCMBIS, &set);
  } else {
    result = ioctl(tty->fd, TIOCMBIC, &clear);
  }
  now(&tty->last_change);
  return result == 0;
}

// Some USB-serial chips answer TIOCMGET from a copy that the chip's
// interrupt endpoint updates: an input read right after an output change
// would show the old level.
void settle(Tty* tty) {
  if (tty->settle_ns <= 0) return;
  long left = tty->settle_ns - elapsed_ns(tty->last_change);
  if (left <= 0) return;
  timespec t = {left / 1000000000L, left % 1000000000L};
  nanosleep(&t, nullptr);
}

int read_msr(Tty* tty) {
  settle(tty);
  int word = 0;
  count_system_call();
  if (ioctl(tty->fd, TIOCMGET, &word) != 0) {
    fail(tty, "reading the modem lines");
    return 0xFF;  // a port that failed reads as nothing there
  }
  return ((word & TIOCM_CTS) ? uart::msr_cts : 0) | ((word & TIOCM_DSR) ? uart::msr_dsr : 0) |
         ((word & TIOCM_RI) ? uart::msr_ri : 0) | ((word & TIOCM_CD) ? uart::msr_dcd : 0);
}

}  // namespace

long tty_settle_for_driver(const std::string& driver) {
  if (driver == "pl2303" || driver == "ch341" || driver == "ch341-uart") return 2000;
  return 0;
}

int tty_start(BusContext* c, int fd, const std::string& path, long settle_us, std::string* why) {
  Tty* tty = tty_of(c);
  *tty = Tty{};
  tty->context = c;
  tty->fd = fd;
  tty->path = path;
  std::string driver = tty_driver_of(path);
  if (settle_us < 0) settle_us = tty_settle_for_driver(driver);
  if (driver == "ftdi_sio" && ftdi_built()) {
    notice(port_value_prefix(c) + shown(path) + " is an FTDI cable: ftdi:" + shown(path) +
        " drives the same cable many times faster");
  }
  tty->settle_ns = settle_us * 1000;
  count_system_call();
  ioctl(fd, TIOCEXCL);  // no second program opens the port meanwhile
  count_system_call();
  if (ioctl(fd, TIOCMGET, &tty->lines_at_open) != 0) {
    *why = std::string("a tty without modem lines (TIOCMGET: ") + std::strerror(errno) +
           "); the adapter needs DTR, RTS, CTS and DSR";
    ioctl(fd, TIOCNXCL);  // exclusive mode would outlive the descriptor
    close(fd);
    return 2;
  }
  count_system_call();
  tcgetattr(fd, &tty->saved);
  termios t = tty->saved;
  // CLOCAL: without it a change of DCD (the probe's alternative SDA sense)
  // hangs the tty up. No flow control: it would drive RTS itself. No HUPCL:
  // with it, closing the port would pull both bus lines low.
  t.c_cflag |= CLOCAL;
  t.c_cflag &= ~(CRTSCTS | HUPCL);
  t.c_iflag &= ~(IXON | IXOFF);
  count_system_call();
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    *why = std::string("cannot set the line settings: ") + std::strerror(errno);
    ioctl(fd, TIOCNXCL);
    close(fd);
    return 2;
  }
  tty->mcr = mcr_of(tty->lines_at_open);
  now(&tty->last_change);
  return 0;
}

int32_t tty_read(BusContext* c, int32_t offset) {
  switch (offset) {
    case uart::rbr: wait_one_microsecond(); return 0;
    case uart::mcr: return tty_of(c)->mcr;
    case uart::msr: return read_msr(tty_of(c));
    default: return 0;
  }
}

void tty_write(BusContext* c, int32_t offset, int32_t value) {
  if (offset != uart::mcr) return;
  Tty* tty = tty_of(c);
  // The change and its record together: a signal waits for both, so what
  // the end of the run puts back starts from the lines as they are.
  shutdown_hold();
  bool done = set_lines(tty, tty->mcr, value);
  if (done) tty->mcr = value & 0x1F;
  shutdown_release();
  if (!done) fail(tty, "setting DTR and RTS");
}

// Puts back the lines and the line settings found at open, but with HUPCL
// cleared: with it the close would pull both bus lines low.
void tty_stop(BusContext* c) {
  Tty* tty = context_find<Tty>(c);
  if (tty == nullptr || tty->fd < 0) return;
  set_lines(tty, tty->mcr, mcr_of(tty->lines_at_open));  // a failure here has nothing left to stop
  termios t = tty->saved;
  t.c_cflag &= ~HUPCL;
  count_system_call();
  tcsetattr(tty->fd, TCSANOW, &t);
  count_system_call();
  ioctl(tty->fd, TIOCNXCL);
  count_system_call();
  close(tty->fd);
  tty->fd = -1;
}
