// SPDX-License-Identifier: MIT
// The serial adapter on an FTDI cable in synchronous bit-bang mode, through
// libftdi1: the cable found by what names it, the kernel's ftdi_sio driver
// detached and attached again at the end, the chip's pins offered as a
// stream of states (port/pin_stream.h) and, for a bus module that works
// register by register, served as the UART's modem lines. The transcript
// and the waveform are made from the pins as the chip sampled them.
#include <ftdi.h>
#include <libusb.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "port/pin_stream.h"
#include "port/port_backend.h"
#include "port/port_select.h"
#include "port/port_value.h"
#include "port/port_wiring.h"
#include "trace/bus_trace.h"
#include "util/shutdown.h"
#include "util/text.h"

namespace {

constexpr int window_states = 128;  // FT232R: written states whose samples may be unread

struct Cable {
  ftdi_context* ctx = nullptr;
  std::string value;        // the value, for messages
  std::string description;  // "FTDI cable d:1/5 (ftdi:...)"
  long rate = 0;
  uint8_t driven = 0;      // the state the pins are driven to
  uint64_t samples = 0;    // samples read: the waveform's time
  int32_t mcr = 0;         // the modem control register served
  int32_t registers[uart::register_count] = {};
  FirstWindow window;
  FtdiStream stream{};
};
Cable cable;

// The chip is put back in UART mode and ftdi_sio attached again.
void release() {
  port_offer_stream(nullptr);
  if (cable.ctx == nullptr) return;
  ftdi_set_bitmode(cable.ctx, 0, BITMODE_RESET);
  ftdi_usb_close(cable.ctx);
  ftdi_free(cable.ctx);
  cable.ctx = nullptr;
}

// libusb is not async-signal-safe: a signal that comes while it works
// waits until it is done, and the teardown, which gives ftdi_sio back
// through it, then runs with libusb idle.
struct LibusbBusy {
  LibusbBusy() { shutdown_hold(); }
  ~LibusbBusy() { shutdown_release(); }
  LibusbBusy(const LibusbBusy&) = delete;
  LibusbBusy& operator=(const LibusbBusy&) = delete;
};

int release_at_end(int status, bool) {
  release();
  return status;
}

[[noreturn]] void lost(const char* what) {
  shutdown_fail(1, port_value_prefix() + "ftdi:" + shown(cable.value) + ": the cable stopped answering (" + what +
                       ": " + ftdi_get_error_string(cable.ctx) + "); was it unplugged?");
}

bool high(uint8_t sample, uint8_t pin) { return ((sample & pin) != 0) != cable.stream.pins.inverted; }

uint64_t time_of(uint64_t sample) { return sample * 1000000 / static_cast<uint64_t>(cable.rate); }

constexpr int32_t outputs[] = {uart::mcr_dtr, uart::mcr_rts};
constexpr int32_t inputs[] = {uart::msr_cts, uart::msr_dsr, uart::msr_dcd, uart::msr_ri};

// The modem control register as the pins are driven: a bus module that
// reads it back to change one line keeps the other as the stream left it.
void follow_pins(uint8_t state) {
  for (int32_t line : outputs) {
    bool asserted = ((state & ftdi_modem_pin(uart::mcr, line)) != 0) != cable.stream.pins.inverted;
    cable.mcr = asserted ? cable.mcr | line : cable.mcr & ~line;
  }
}

int write_states(void*, const uint8_t* bytes, int count) {
  int written;
  {
    LibusbBusy busy;
    written = ftdi_write_data(cable.ctx, bytes, count);
  }
  if (written != count) lost("write");
  cable.driven = bytes[count - 1];
  follow_pins(cable.driven);
  return 0;
}

// libftdi returns what has come so far: read until the count, for at most
// about a second. Each sample goes to the transcript and the waveform.
int read_samples(void*, uint8_t* bytes, int count) {
  int got = 0;
  for (int idle = 0; got < count && idle < 1000; ++idle) {
    int n;
    {
      LibusbBusy busy;
      n = ftdi_read_data(cable.ctx, bytes + got, count - got);
    }
    if (n < 0) lost("read");
    if (n > 0) idle = 0;
    got += n;
    if (got < count && n == 0) {
      timespec t = {0, 1000000};
      nanosleep(&t, nullptr);
    }
  }
  if (got < count) lost("no samples back");
  const FtdiPins& p = cable.stream.pins;
  for (int i = 0; i < count; ++i) {
    bustrace::lines(time_of(++cable.samples), high(bytes[i], p.scl_in), high(bytes[i], p.sda_in));
  }
  return 0;
}

uint8_t driven(void*) { return cable.driven; }

// One state out, and the sample the chip took before it drove it: the pins
// as the state before left them.
uint8_t exchange(uint8_t state) {
  uint8_t sample = 0;
  write_states(nullptr, &state, 1);
  read_samples(nullptr, &sample, 1);
  return sample;
}

// An asserted line is a set bit without a transceiver, a clear one with.
uint8_t pins_of(int32_t mcr) {
  uint8_t state = 0;
  for (int32_t line : outputs) {
    if (((mcr & line) != 0) != cable.stream.pins.inverted) state |= ftdi_modem_pin(uart::mcr, line);
  }
  return state;
}

int32_t msr_of(uint8_t sample) {
  int32_t msr = 0;
  for (int32_t line : inputs) {
    if (high(sample, ftdi_modem_pin(uart::msr, line))) msr |= line;
  }
  return msr;
}

int32_t ftdi_grant(int32_t base, int32_t count, int32_t on) {
  if (!cable.window.take(base, count, on)) return on ? -1 : 0;
  if (on && port_wiring() != &serial_wiring) {
    shutdown_fail(2, port_value_prefix() +
                         "ftdi: drives the serial adapter, not the parallel one: use the program without -lpt");
  }
  return 0;
}

// The UART's registers at the window: the modem control lines drive the
// pins, the modem status lines are sampled from them.
int32_t ftdi_read(int32_t port) {
  int32_t offset = cable.window.offset(port);
  if (offset < 0 || cable.ctx == nullptr) return 0xFF;
  if (offset == uart::msr) return msr_of(exchange(cable.driven));
  if (offset == uart::mcr) return cable.mcr;
  return cable.registers[offset];
}

void ftdi_write(int32_t port, int32_t value) {
  int32_t offset = cable.window.offset(port);
  if (offset < 0 || cable.ctx == nullptr) return;
  if (offset == uart::mcr) {
    cable.mcr = value & 0xFF;
    exchange(pins_of(cable.mcr));
    return;
  }
  cable.registers[offset] = value & 0xFF;
}

// A tty of ftdi_sio: its USB device's bus and device numbers, from sysfs,
// in the first directory above the tty's device that has them (the port,
// then the interface, then the USB device).
std::string usb_address_of_tty(const std::string& path, std::string* why) {
  std::string name = path.substr(path.rfind('/') + 1);
  std::string dir = "/sys/class/tty/" + name + "/device/";
  for (int up = 0; up < 4; ++up, dir += "../") {
    int bus = 0, dev = 0;
    std::ifstream b(dir + "busnum"), d(dir + "devnum");
    if (b >> bus && d >> dev) return "d:" + std::to_string(bus) + "/" + std::to_string(dev);
  }
  *why = "ftdi:" + shown(path) + ": not a tty of a USB cable (no busnum and devnum in sysfs)";
  return "";
}

// The USB device node of an FTDI chip this user may not write, or "".
std::string unwritable_node() {
  ftdi_device_list* list = nullptr;
  std::string node;
  if (ftdi_usb_find_all(cable.ctx, &list, 0, 0) > 0) {
    for (ftdi_device_list* l = list; l != nullptr && node.empty(); l = l->next) {
      char path[32];
      std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", libusb_get_bus_number(l->dev),
                    libusb_get_device_address(l->dev));
      if (access(path, W_OK) != 0) node = path;
    }
  }
  ftdi_list_free(&list);
  return node;
}

std::string no_access() {
  std::string node = unwritable_node();
  return "no write access to " + (node.empty() ? std::string("the cable's USB device node") : node +
         ", the cable's USB device node") + ": install the udev rule /usr/lib/udev/rules.d/70-plltune-ftdi.rules "
         "(group plugdev) and join plugdev";
}

// libftdi's codes differ between its two ways of opening.
std::string open_error(int code, bool by_string, const std::string& which) {
  if (by_string && code == -3) return "no FTDI cable " + (which.empty() ? std::string("found") : "at " + which);
  if (by_string && code == -11) return "not a description libftdi takes";
  if (code == -4 || (by_string && code == -8)) return no_access();
  if (code == -5) return "busy: another program holds the cable";
  return std::string("cannot open the cable: ") + ftdi_get_error_string(cable.ctx);
}

// Opens the cable which names ("" the only one). 0, or the exit status with
// why set.
int open_cable(const std::string& which, std::string* why) {
  int result = 0;
  bool by_string = true;
  if (which.empty()) {
    ftdi_device_list* list = nullptr;
    int found = ftdi_usb_find_all(cable.ctx, &list, 0, 0);  // 0, 0: the FTDI chips' own ids
    if (found == 1) {
      by_string = false;
      result = ftdi_usb_open_dev(cable.ctx, list->dev);
    } else if (found > 1) {
      std::vector<std::pair<int, int>> places;  // bus, device: listed in order
      for (ftdi_device_list* l = list; l; l = l->next) {
        places.emplace_back(libusb_get_bus_number(l->dev), libusb_get_device_address(l->dev));
      }
      ftdi_list_free(&list);
      std::sort(places.begin(), places.end());
      std::string names;
      for (const auto& p : places) names += " d:" + std::to_string(p.first) + "/" + std::to_string(p.second);
      *why = "ftdi: " + std::to_string(found) + " FTDI cables; name one:" + names;
      return 2;
    } else {
      result = -3;
    }
    ftdi_list_free(&list);
  } else {
    result = ftdi_usb_open_string(cable.ctx, which.c_str());
  }
  if (result == 0) return 0;
  *why = "ftdi:" + shown(cable.value) + ": " + open_error(result, by_string, which);
  return 2;
}

}  // namespace

int ftdi_configure(const PortValue& value, std::string* why) {
  LibusbBusy busy;  // a signal meanwhile finds the cable opened and its teardown registered
  release();
  cable = Cable{};
  cable.value = value.ftdi;
  cable.rate = value.rate;
  cable.ctx = ftdi_new();
  if (cable.ctx == nullptr) {
    *why = "ftdi: cannot start libusb, which drives the cable (no USB on this machine?)";
    return 1;
  }
  cable.ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;  // ftdi_sio back at the close
  // A chip answers within its latency timer (1 ms): a transfer that takes a
  // second is a cable gone, and a signal waiting for it is not kept long.
  cable.ctx->usb_read_timeout = 1000;
  cable.ctx->usb_write_timeout = 1000;
  ftdi_set_interface(cable.ctx, value.channel == 'B' ? INTERFACE_B : INTERFACE_A);
  std::string which = value.ftdi;
  int status = 0;
  if (!which.empty() && which[0] == '/') {
    which = usb_address_of_tty(which, why);
    if (which.empty()) status = 2;
  }
  if (status == 0) status = open_cable(which, why);
  if (status != 0) {
    release();
    return status;
  }
  shutdown_register(Teardown::port, release_at_end);
  FtdiPins pins = ftdi_serial_pins(value.ttl);
  // The chip clocks states at four times the baud rate in bit-bang mode
  // (reports differ: the rate is an option); set the mode first.
  if (ftdi_set_bitmode(cable.ctx, ftdi_output_mask(pins), BITMODE_SYNCBB) != 0 ||
      ftdi_set_baudrate(cable.ctx, static_cast<int>(value.rate / 4)) != 0 ||
      ftdi_set_latency_timer(cable.ctx, 1) != 0 || ftdi_tcioflush(cable.ctx) != 0) {
    *why = "ftdi:" + shown(value.ftdi) + ": cannot set synchronous bit-bang mode: " + ftdi_get_error_string(cable.ctx);
    release();
    return 1;
  }
  cable.stream = FtdiStream{write_states, read_samples, nullptr, window_states, 1, pins, driven};
  // Both lines released, the bus idle, from the first state written on.
  cable.mcr = uart::mcr_dtr | uart::mcr_rts;
  cable.driven = pins_of(cable.mcr);
  port_offer_stream(&cable.stream);
  if (which.empty()) {  // the only one: named by where it is
    libusb_device* d = libusb_get_device(cable.ctx->usb_dev);
    which = "d:" + std::to_string(libusb_get_bus_number(d)) + "/" + std::to_string(libusb_get_device_address(d));
  }
  cable.description = "FTDI cable " + which + " (ftdi:" + shown(value.ftdi) + ")";
  return 0;
}

bool ftdi_built() { return true; }

uint64_t ftdi_time() { return time_of(cable.samples) + 1; }

std::string port_cable_description() { return cable.description; }

const PortBackend ftdi_ports = {ftdi_grant, ftdi_read, ftdi_write};
