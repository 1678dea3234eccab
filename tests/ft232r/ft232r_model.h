// SPDX-License-Identifier: MIT
// An FTDI FT232R cable for libusb and libftdi, without hardware: a USB
// device in a umockdev testbed whose usbdevfs requests are answered here.
// Vendor requests (reset, bit mode, baud rate, latency, modem status, pins)
// and the bulk endpoints in synchronous bit-bang mode: each byte written is
// driven after the pins are sampled. The pins drive the serial adapter of
// the bench: DTR (bit 4) and RTS (bit 2) out, DSR (bit 5), CTS (bit 3) and
// DCD (bit 6) in, through an RS-232 transceiver unless ttl. The kernel's
// ftdi_sio driver is modelled as attached until a program detaches it.
// The test or benchmark runs under umockdev-wrapper; the programs it starts
// inherit the testbed.
#ifndef PLLTUNE_TESTS_FT232R_MODEL_H
#define PLLTUNE_TESTS_FT232R_MODEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usb_model/usb_device.h"  // in_umockdev

struct Ft232rOptions {
  std::string serial = "PLLT0001";
  // The tty ftdi_sio made of it, in the testbed's sysfs only: a name no
  // kernel gives, so that it can never name a real device.
  std::string tty = "ttyUSBmodel0";
  int bus = 1;
  int device = 5;
  std::string bench = "sim:ser@0x3f8,tsa5511@0xc2";  // what hangs on the pins
  bool ttl = false;            // no transceiver between the pins and the adapter
  bool claimed = false;        // another program holds the interface: busy
  long unplug_after = -1;      // bulk transfers answered before the cable goes away
  int bulk_in_ms = 0;          // how long the samples take to come back
  std::string trace;           // the bench's transcript of the bus, if a path
  bool second_cable = false;   // another FT232R beside it (serial PLLT0002, one device further), never opened
  // States the pins take per cycle of the baud rate: 16 as FTDI's
  // application note has it; 4 and 1 as other reports do. The samples come
  // back no sooner than this clock makes them.
  int clock_factor = 16;
  // Which of the chip's pins (bit-bang bits) the adapter's lines hang on:
  // SDA out and in, SCL out and in, and DCD (the probe's loop); and the
  // pins the cable brings out at all (others are pulled up, and go
  // nowhere). A TTL-232R: SDA on TXD and RXD, SCL on RTS and CTS, no DCD,
  // the four pins alone.
  struct Wiring {
    uint8_t sda_out = 0x10, sda_in = 0x20, scl_out = 0x04, scl_in = 0x08, dcd = 0x40;
    uint8_t brought_out = 0xFF;
  } wiring;
};

// The TTL-232R's wiring, SDA on TXD/RXD and SCL on RTS/CTS.
inline Ft232rOptions::Wiring ttl_232r_wiring() { return {0x01, 0x02, 0x04, 0x08, 0x00, 0x0F}; }

// What the cable saw.
struct Ft232rCounts {
  long control = 0;        // control transfers
  long bulk_out = 0;       // bulk transfers to the chip
  long bulk_in = 0;        // and from it
  long bytes_out = 0;      // states written
  long bytes_in = 0;       // samples read back (without the packets' status bytes)
  long most_unread = 0;    // the most states whose samples were waiting at once
  bool driver_attached = true;  // ftdi_sio
  long detaches = 0;
  long attaches = 0;
  int bitmode = -1;        // the last mode set: (mode << 8) | mask; 0 reset
  double divisor = 0;      // the last baud rate divisor set (n + k/8); 0 none
  // Pins driven that the cable does not bring out, or that are not the
  // adapter's outputs.
  std::vector<std::string> violations;
};

class Ft232r {
 public:
  // Adds the device to a new testbed. Its bench and transcript live in a
  // context of their own (util/context.h), apart from any bus the process
  // opens.
  explicit Ft232r(const Ft232rOptions& options = {});
  ~Ft232r();
  Ft232r(const Ft232r&) = delete;
  Ft232r& operator=(const Ft232r&) = delete;

  Ft232rCounts counts() const;
  void reset_counts();
  // The transcript the bench wrote so far ("" without options.trace).
  std::string transcript() const;
  // The device node libusb opens ("/dev/bus/usb/001/005").
  std::string node() const;
  // Lets every user into the testbed but leaves the node readable and
  // writable by root only, as a system without the udev rule has it.
  void node_for_root_only();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

#endif
