// SPDX-License-Identifier: MIT
// The serial adapter on an FTDI chip in synchronous bit-bang mode: each I2C
// message compiled into one stream of pin states, written in windows the
// chip's buffer holds, and the pins sampled back decoded. The chip samples
// its pins before it drives each byte written, so the samples run one byte
// behind the states.
#ifndef PLLTUNE_BUS_FTDI_SYNC_H
#define PLLTUNE_BUS_FTDI_SYNC_H

#include <stdint.h>

#include "bus/transfer.h"

// Where the adapter's lines are on the chip's bit-bang bits (D0..D7: TXD,
// RXD, RTS#, CTS#, DTR#, DSR#, DCD#, RI#), and their sense. On a cable with
// an RS-232 transceiver an asserted line is a 0 bit; a bare TTL board has no
// inversion.
struct FtdiPins {
  uint8_t sda_out;
  uint8_t scl_out;
  uint8_t sda_in;
  uint8_t scl_in;
  bool inverted;
};

// The serial adapter's wiring rows put on the chip's pins.
FtdiPins ftdi_serial_pins(bool ttl);
// The bits the chip drives (the rest it only samples).
uint8_t ftdi_output_mask(const FtdiPins& pins);

// The chip behind a byte stream: write bytes, read back one sample for each.
struct FtdiStream {
  int (*write)(void* ctx, const uint8_t* bytes, int count);  // 0, or a negative errno
  int (*read)(void* ctx, uint8_t* bytes, int count);         // exactly count: 0, or a negative errno
  void* ctx;
  int window;  // written bytes whose samples may be unread at once (an FT232R takes 128)
  int hold;    // chip clock ticks per bus state: the rate of the bus
};

// The messages as bitbang_transfer sends them, each one compiled waveform:
// how many were acknowledged, or a negative errno when the stream failed.
int ftdi_transfer(const FtdiStream& stream, const FtdiPins& pins, iic_msg* msgs, int count);

#endif
