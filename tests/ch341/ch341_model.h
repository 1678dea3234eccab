// SPDX-License-Identifier: MIT
// A CH341A in its I2C mode (USB 1a86:5512) for libusb, without hardware: a
// USB device in a umockdev testbed that runs the adapter's command stream
// (start, stop, bytes out with or without their acknowledge, bytes in
// acknowledged or the last one NAKed, the clock) on the bench's bus, the
// lines driven and sensed through the bench's serial adapter. It logs what
// a real adapter would not take: a packet that does not begin its stream,
// a command past its packet's end, a read whose last byte was not NAKed, a
// clock faster than the bench's chips take.
#ifndef PLLTUNE_TESTS_CH341_CH341_MODEL_H
#define PLLTUNE_TESTS_CH341_CH341_MODEL_H

#include <memory>
#include <string>
#include <vector>

#include "usb_model/usb_device.h"

struct Ch341Options {
  int bus = 1;
  int device = 7;
  std::string bench = "sim:ser@0x3f8,tsa5511@0xc2";  // what hangs on SDA and SCL
  std::string trace;           // the bench's transcript of the bus, if a path
  bool claimed = false;        // another program holds the interface: busy
  long unplug_after = -1;      // bulk transfers answered before the adapter goes away
  bool second_adapter = false;  // another CH341A beside it, one device further, never opened
  long fastest = 100000;       // the clock the bench's chips take (standard mode)
};

struct Ch341Counts {
  long bulk_out = 0;  // packets from the host, as URBs
  long bulk_in = 0;   // result transfers to it
  long claims = 0;    // the interface claimed
  long releases = 0;  // and given back
  long hertz = 0;     // the last clock set (0 none)
  std::vector<std::string> violations;
};

class Ch341 {
 public:
  explicit Ch341(const Ch341Options& options = {});
  ~Ch341();
  Ch341(const Ch341&) = delete;
  Ch341& operator=(const Ch341&) = delete;

  Ch341Counts counts() const;
  void reset_counts();
  std::string transcript() const;  // the bench's, so far ("" without options.trace)
  std::string node() const;
  void node_for_root_only();       // as a system without the udev rule has it

  struct State;

 private:
  std::unique_ptr<State> state_;
};

#endif
