// SPDX-License-Identifier: MIT
// The parallel adapter through the kernel's ppdev driver. The ioctls pass
// the registers' bits raw, as inb and outb would see them.
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "port/port_backend.h"
#include "util/context.h"
#include "port/port_select.h"
#include "util/shutdown.h"

namespace {

struct Ppdev {
  int fd = -1;
  int data = 0;     // the data register as last written
  int control = 0;  // the control register as last written
  unsigned char found_data = 0;  // both as found at the claim, put back at the end
  unsigned char found_control = 0;
  BusContext* context = nullptr;  // the bus's, whose port it is
};

Ppdev* pp_of(BusContext* c) { return &context_state<Ppdev>(c); }

void fail(Ppdev* pp, const char* what) {
  port_fail(pp->context, 1,
            port_value_prefix(pp->context) + what + ": " + std::strerror(errno) + " (was the adapter unplugged?)");
}

unsigned char get(Ppdev* pp, unsigned long request, const char* what) {
  unsigned char value = 0;
  count_system_call();
  if (ioctl(pp->fd, request, &value) != 0) {
    fail(pp, what);
    return 0xFF;  // a port that failed reads as nothing there
  }
  return value;
}

void put(Ppdev* pp, unsigned long request, unsigned char value, const char* what) {
  count_system_call();
  if (ioctl(pp->fd, request, &value) != 0) fail(pp, what);
}

}  // namespace

// PPEXCL was taken when the device was recognised. The first claim writes
// 0x0C to the control register; what deinit_iic puts back is read after it.
int ppdev_start(BusContext* c, int fd, std::string* why) {
  Ppdev* pp = pp_of(c);
  *pp = Ppdev{};
  pp->context = c;
  pp->fd = fd;
  count_system_call();
  if (ioctl(fd, PPCLAIM) != 0) {
    if (errno == ENXIO) {
      *why = "cannot claim the parallel port for this program alone (does the printer driver lp hold it? "
               "rmmod lp)";
    } else if (errno == EBUSY || errno == EINTR) {
      *why = std::string("busy: another program holds the parallel port (") + std::strerror(errno) + ")";
    } else {
      *why = std::string("cannot claim the parallel port: ") + std::strerror(errno);
    }
    close(fd);
    pp->fd = -1;
    return 2;
  }
  pp->control = get(pp, PPRCONTROL, "reading the control register") & 0x0F;
  pp->data = get(pp, PPRDATA, "reading the data register");
  pp->found_control = static_cast<unsigned char>(pp->control);
  pp->found_data = static_cast<unsigned char>(pp->data);
  return 0;
}

int32_t ppdev_read(BusContext* c, int32_t offset) {
  Ppdev* pp = pp_of(c);
  switch (offset) {
    case lpt::data:
      // The bus modules read the data register as a delay while the port
      // drives the data lines; only with the lines turned to inputs is there
      // anything to read from the pins.
      if (pp->control & lpt::control_reverse) return get(pp, PPRDATA, "reading the data register");
      wait_one_microsecond();
      return pp->data;
    case lpt::status: return get(pp, PPRSTATUS, "reading the status register");
    case lpt::control:
      // ppdev keeps bits 0-3; bits 4-7 are as this program last wrote them.
      return (get(pp, PPRCONTROL, "reading the control register") & 0x0F) | (pp->control & 0xF0);
    default: return 0xFF;
  }
}

void ppdev_write(BusContext* c, int32_t offset, int32_t value) {
  Ppdev* pp = pp_of(c);
  if (offset == lpt::data) {
    put(pp, PPWDATA, static_cast<unsigned char>(value), "writing the data register");
    pp->data = value;
  } else if (offset == lpt::control) {
    // PPWCONTROL writes bits 0-3 only; the direction bit has its own ioctl.
    // The record of the direction and the ioctl change together: the end
    // of a run turns the data lines back only when the record says so.
    if ((value ^ pp->control) & lpt::control_reverse) {
      int reverse = (value & lpt::control_reverse) ? 1 : 0;
      shutdown_hold();
      count_system_call();
      int result = ioctl(pp->fd, PPDATADIR, &reverse);
      pp->control = (pp->control & ~lpt::control_reverse) | (value & lpt::control_reverse);
      shutdown_release();
      if (result != 0) fail(pp, "setting the data direction");
    }
    put(pp, PPWCONTROL, static_cast<unsigned char>(value & 0x0F), "writing the control register");
    pp->control = value;
  }
}

// Puts the data and control registers back as the claim found them, so no
// bus line is left pulled low, then releases the port: system calls only.
void ppdev_stop(BusContext* c) {
  Ppdev* pp = context_find<Ppdev>(c);
  if (pp == nullptr || pp->fd < 0) return;
  if (pp->control & lpt::control_reverse) {
    int forward = 0;
    count_system_call();
    ioctl(pp->fd, PPDATADIR, &forward);
  }
  count_system_call();
  ioctl(pp->fd, PPWDATA, &pp->found_data);
  count_system_call();
  ioctl(pp->fd, PPWCONTROL, &pp->found_control);
  count_system_call();
  ioctl(pp->fd, PPRELEASE);
  count_system_call();
  close(pp->fd);
  pp->fd = -1;
}
