// SPDX-License-Identifier: MIT
// libftdi1 for the FTDI transport: open, bit-bang mode, the byte stream.
#include "bus/ftdi_usb.h"

#include <ftdi.h>
#include <libusb.h>
#include <time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bus/ftdi_sync.h"
#include "util/shutdown.h"
#include "util/text.h"

namespace {

constexpr int vendor = 0x0403;
constexpr int window = 128;  // FT232R: written bytes whose samples may be unread

struct Cable {
  ftdi_context* ctx = nullptr;
  FtdiPins pins{};
  int hold = 1;
};
Cable cable;

// The chip is put back in UART mode and ftdi_sio attached again.
void release() {
  if (cable.ctx == nullptr) return;
  ftdi_set_bitmode(cable.ctx, 0, BITMODE_RESET);
  ftdi_usb_close(cable.ctx);
  ftdi_free(cable.ctx);
  cable.ctx = nullptr;
}

// Not async-signal-safe (libusb), but the only way to give ftdi_sio back
// when a signal ends the run; it is the last thing the process does.
int release_at_end(int status, bool) {
  release();
  return status;
}

int write_bytes(void*, const uint8_t* bytes, int count) {
  int n = ftdi_write_data(cable.ctx, bytes, count);
  return n == count ? 0 : -EIO;
}

// libftdi returns what has come so far: read until the count, for at most
// about a second.
int read_bytes(void*, uint8_t* bytes, int count) {
  int got = 0;
  for (int idle = 0; got < count && idle < 1000; ++idle) {
    int n = ftdi_read_data(cable.ctx, bytes + got, count - got);
    if (n < 0) return -EIO;
    if (n > 0) idle = 0;
    got += n;
    if (got < count && n == 0) {
      timespec t = {0, 1000000};
      nanosleep(&t, nullptr);
    }
  }
  return got == count ? 0 : -ETIMEDOUT;
}

FtdiStream stream() { return {write_bytes, read_bytes, nullptr, window, cable.hold}; }

int transfer(iic_transport*, iic_msg* msgs, int count) { return ftdi_transfer(stream(), cable.pins, msgs, count); }

int held(iic_transport*, int) { return 0; }

void close(iic_transport*) { release(); }

const iic_transport_ops ftdi_transport = {"FTDI cable", transfer, iic_probe_by_transfer, held, close};

// A tty of ftdi_sio: its USB device's bus and device numbers, from sysfs.
std::string usb_address_of_tty(const std::string& path, std::string* why) {
  std::string name = path.substr(path.rfind('/') + 1);
  std::string base = "/sys/class/tty/" + name + "/device/../";
  int bus = 0, dev = 0;
  std::ifstream b(base + "busnum"), d(base + "devnum");
  if (!(b >> bus) || !(d >> dev)) {
    *why = "ftdi:" + shown(path) + ": not a tty of a USB cable (no busnum and devnum in sysfs)";
    return "";
  }
  return "d:" + std::to_string(bus) + "/" + std::to_string(dev);
}

const char* no_access =
    "permission denied on the cable's USB device node: install the udev rule "
    "/usr/lib/udev/rules.d/70-plltune-ftdi.rules (group plugdev) and join plugdev";

// libftdi's codes differ between its two ways of opening.
std::string open_error(int code, bool by_string, const std::string& which) {
  if (by_string && code == -3) return "no FTDI cable " + (which.empty() ? std::string("found") : "at " + which);
  if (by_string && code == -11) return "not a description libftdi takes";
  if (code == -4 || (by_string && code == -8)) return no_access;
  if (code == -5) return "busy: another program holds the cable";
  return std::string("cannot open the cable: ") + ftdi_get_error_string(cable.ctx);
}

}  // namespace

int ftdi_transport_open(const PortValue& value, iic_transport* t, std::string* description, std::string* why) {
  release();
  cable.ctx = ftdi_new();
  if (cable.ctx == nullptr) {
    *why = "ftdi: cannot start libftdi";
    return 1;
  }
  cable.ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;  // ftdi_sio back at the close
  ftdi_set_interface(cable.ctx, value.channel == 'B' ? INTERFACE_B : INTERFACE_A);
  std::string which = value.ftdi;
  if (!which.empty() && which[0] == '/') {
    which = usb_address_of_tty(which, why);
    if (which.empty()) {
      release();
      return 2;
    }
  }
  int result = 0;
  bool by_string = true;
  if (which.empty()) {
    ftdi_device_list* list = nullptr;
    int found = ftdi_usb_find_all(cable.ctx, &list, vendor, 0);
    if (found == 1) {
      by_string = false;
      result = ftdi_usb_open_dev(cable.ctx, list->dev);
    } else if (found > 1) {
      std::string names;
      for (ftdi_device_list* l = list; l; l = l->next) {
        names += " d:" + std::to_string(libusb_get_bus_number(l->dev)) + "/" +
                 std::to_string(libusb_get_device_address(l->dev));
      }
      ftdi_list_free(&list);
      release();
      *why = "ftdi: " + std::to_string(found) + " FTDI cables; name one:" + names;
      return 2;
    } else {
      result = -3;
    }
    ftdi_list_free(&list);
  } else {
    result = ftdi_usb_open_string(cable.ctx, which.c_str());
  }
  if (result != 0) {
    *why = "ftdi:" + shown(value.ftdi) + ": " + open_error(result, by_string, which);
    release();
    return 2;
  }
  shutdown_register(Teardown::port, release_at_end);
  cable.pins = ftdi_serial_pins(value.ttl);
  // The chip clocks states at four times the baud rate in bit-bang mode
  // (reports differ: the rate is an option); set the mode first.
  if (ftdi_set_bitmode(cable.ctx, ftdi_output_mask(cable.pins), BITMODE_SYNCBB) != 0 ||
      ftdi_set_baudrate(cable.ctx, static_cast<int>(value.rate / 4)) != 0 ||
      ftdi_set_latency_timer(cable.ctx, 1) != 0 || ftdi_tcioflush(cable.ctx) != 0) {
    *why = std::string("ftdi:") + shown(value.ftdi) + ": cannot set synchronous bit-bang mode: " +
           ftdi_get_error_string(cable.ctx);
    release();
    return 1;
  }
  *t = iic_transport{&ftdi_transport, iic_adapter{}, -1, 0};
  *description = "FTDI cable " + (which.empty() ? std::string("(the only one)") : which) + " (ftdi:" + shown(value.ftdi) + ")";
  return 0;
}
