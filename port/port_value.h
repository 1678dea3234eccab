// SPDX-License-Identifier: MIT
// The one grammar of a port value, IIC_PORT or plltune's -p, for every
// program:
//   "" or io        direct port I/O at the usual addresses
//   io:ADDR         direct port I/O with the adapter at ADDR (hexadecimal)
//   sim, sim:ITEMS  the virtual bench
//   PATH            the adapter's device file (a tty, /dev/parportN) or an
//                   I2C bus of the kernel (/dev/i2c-N)
//   N, i2c-N        /dev/i2c-N
//   ftdi:WHICH      the serial adapter on an FTDI USB cable in synchronous
//                   bit-bang mode; WHICH is empty (the only one present), a
//                   tty path (/dev/ttyUSB0), or libftdi's s:VID:PID:SERIAL,
//                   i:VID:PID[:INDEX], d:BUS/DEV
//   ch341:WHICH     a CH341A USB adapter in its I2C mode; WHICH is empty (the
//                   only one present) or d:BUS/DEV
//   mpsse:WHICH     an FTDI FT232H, FT2232H or FT4232H making I2C in its MPSSE
//                   engine; WHICH as for ftdi:
// A device may be followed by options after commas: ,settle=MICROSECONDS;
// an FTDI cable by ,rate=STATES_PER_SECOND (2930 to 200000) ,ttl
// ,pins=sda:OUT/IN,scl:OUT/IN (the chip's pins that carry each line, by
// their names txd rxd rts cts dtr dsr dcd ri: a TTL-232R cable brings out
// only the first four)
// ,channel=A|B; a CH341A by ,speed=20k|100k|400k|750k; an MPSSE chip by
// ,speed=HERTZ (1k to 400k) ,stretch ,channel=A|B. An option is given once.
#ifndef PLLTUNE_PORT_PORT_VALUE_H
#define PLLTUNE_PORT_PORT_VALUE_H

#include <stdint.h>

#include <string>

struct PortValue {
  enum class Kind { direct, bench, device, ftdi, ch341, mpsse } kind = Kind::direct;
  int32_t address = 0;   // direct: 0 the usual addresses, else io:ADDR
  std::string text;      // the value as given, for messages
  std::string bench;     // "sim" or "sim:ITEMS"
  std::string path;      // device
  long settle_us = -1;   // ,settle=: -1 chosen from the driver
  std::string ftdi;      // ftdi:, mpsse: what names the chip
  long rate = 25000;     // ftdi: bus states per second (SCL at most rate / 2)
  bool ttl = false;      // ftdi: a board without an RS-232 transceiver
  char channel = 0;      // ftdi: the channel of a two-channel chip, 'A' or 'B' ('A' once parsed)
  // ftdi: the bit-bang bits that carry SDA out and in, SCL out and in; all
  // 0 for the serial adapter's modem lines.
  uint8_t sda_out = 0, sda_in = 0, scl_out = 0, scl_in = 0;
  std::string usb;       // ch341: what names the adapter ("" or d:BUS/DEV)
  long hertz = 100000;   // ch341:, mpsse: the bus clock
  bool stretch = false;  // mpsse: the clock waits for a chip that holds SCL (SCL wired to AD7 too)
};

// 0, or 2 with why set to what is wrong with the value.
int parse_port_value(const std::string& text, PortValue* value, std::string* why);
// The values read so far by parse_port_value, in the whole process: an open
// reads its value once.
uint64_t port_value_parses();

// A name the kernel gives an I2C bus, /dev/i2c-N: the hints for such a path
// are about i2c-dev.
bool looks_like_kernel_bus(const std::string& path);

#endif
