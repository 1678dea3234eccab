// SPDX-License-Identifier: MIT
// An FTDI FT232H (or FT2232H) in MPSSE mode for libftdi and libusb, without
// hardware: a USB device in a umockdev testbed whose engine runs the MPSSE
// commands on the bench's bus, SCL on AD0 and SDA on AD1 and AD2, through
// the bench's serial adapter. It logs what would fail on a real bus: a
// clock faster than the bench's chips take, SDA driven high while a chip
// pulls it low, a clock on AD0 while it is an input, a read ended without
// its last byte NAKed, a command the engine does not know (answered 0xFA
// and the command, as the chip does).
#ifndef PLLTUNE_TESTS_FT232H_FT232H_MODEL_H
#define PLLTUNE_TESTS_FT232H_FT232H_MODEL_H

#include <memory>
#include <string>
#include <vector>

#include "usb_model/usb_device.h"

struct Ft232hOptions {
  int bus = 1;
  int device = 11;
  bool ft2232h = false;  // a two-channel FT2232H: no drive-only-zero, lines let go by their direction
  std::string serial = "PLLTH001";
  std::string bench = "sim:ser@0x3f8,tsa5511@0xc2";
  std::string trace;
  long unplug_after = -1;
  bool claimed = false;   // another program holds the interface: busy
  long fastest = 100000;  // the clock the bench's chips take
};

struct Ft232hCounts {
  long bulk_out = 0, bulk_in = 0;
  long claims = 0, releases = 0;
  bool driver_attached = true;
  int bitmode = -1;      // the last mode set: (mode << 8) | mask
  double hertz = 0;      // SCL as the clock commands set it
  bool open_drain = false;  // AD0 and AD1 set to drive only low
  bool adaptive = false;
  std::vector<std::string> violations;
};

class Ft232h {
 public:
  explicit Ft232h(const Ft232hOptions& options = {});
  ~Ft232h();
  Ft232h(const Ft232h&) = delete;
  Ft232h& operator=(const Ft232h&) = delete;
  Ft232hCounts counts() const;
  std::string transcript() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

#endif
