// SPDX-License-Identifier: MIT
// What could be an adapter, as sysfs tells it: serial ttys (their driver
// and USB ids), parallel ports, I2C buses of the kernel, FTDI cables, USB
// adapters that make I2C themselves (the CH341A). Read
// from /sys alone: no device is opened.
#ifndef PLLTUNE_PORT_PORT_LIST_H
#define PLLTUNE_PORT_PORT_LIST_H

#include <string>
#include <vector>

struct PortFound {
  enum class Kind { tty, parport, i2c, cable, usb_i2c } kind = Kind::tty;
  std::string device;  // /dev/ttyUSB0, /dev/parport0, /dev/i2c-1; "" for a cable without one
  std::string driver;  // the tty's or the port's kernel driver ("ftdi_sio", "serial8250")
  int vendor = -1, product = -1;  // USB ids, -1 when not on USB
  std::string serial;             // USB serial number
  std::string name;               // an I2C bus's or a USB device's product name
  std::string what;               // what an I2C bus is, where its name tells ("MCP2221A USB bridge")
  int bus = 0, address = 0;       // USB bus and device numbers
  std::vector<std::string> values;  // what -p takes for it, the best first
};

// Everything found, ttys, parallel ports, I2C buses, cables and USB I2C
// adapters in turn, each kind in name order.
std::vector<PortFound> ports_found();

#endif
