// SPDX-License-Identifier: MIT
// A port whose adapter lines are pins of a chip that takes them as a stream
// of states (an FTDI chip in synchronous bit-bang mode): the port layer
// offers the stream, and a bus module that finds one sends whole bytes and
// messages through it instead of register by register. Kept apart from
// port_io.h, whose three functions a program may replace with its own: this
// one stays the port layer's, and answers nullptr without a cable.
#ifndef PLLTUNE_PORT_PIN_STREAM_H
#define PLLTUNE_PORT_PIN_STREAM_H

#include <stdint.h>

// Where the serial adapter's lines are on the chip's bit-bang bits (D0..D7:
// TXD, RXD, RTS#, CTS#, DTR#, DSR#, DCD#, RI#), and their sense. On a cable
// with an RS-232 transceiver an asserted line is a 0 bit; a bare TTL board
// has no inversion.
struct FtdiPins {
  uint8_t sda_out;
  uint8_t scl_out;
  uint8_t sda_in;
  uint8_t scl_in;
  bool inverted;
};

// The FT232R's bit-bang bit of a UART modem line (a bit of the modem
// control or modem status register), 0 for a line it does not have.
uint8_t ftdi_modem_pin(int32_t reg, int32_t mask);
// The serial adapter's wiring rows put on the chip's pins.
FtdiPins ftdi_serial_pins(bool ttl);
// The bits the chip drives (the rest it only samples).
uint8_t ftdi_output_mask(const FtdiPins& pins);

// The clock of an FT232R (and the chips with its baud rate generator) in
// bit-bang mode: a state lasts one cycle of 16 times the baud rate, and the
// baud rate is 3 MHz over a divisor n + k/8, n from 2 to 16383. So a bus
// state rate r needs the divisor 48 MHz / r.
constexpr long ftdi_rate_min = 2930;    // the largest divisor, 16383 7/8
constexpr long ftdi_rate_max = 200000;  // SCL at 100 kHz, the standard-mode limit: a high and a low state
struct FtdiClock {
  long eighths;    // the divisor n + k/8, in eighths
  uint16_t value;  // the baud rate request's wValue: n, and k's code in bits 14-15
  uint16_t index;  // its wIndex: the third bit of k's code (a two-channel chip shifts it to the high byte)
  double rate;     // the bus states per second the divisor gives
};
// The divisor nearest to rate states per second (ftdi_rate_min to
// ftdi_rate_max).
FtdiClock ftdi_clock(long rate);

// The chip behind a byte stream: write states, read back one sample for
// each. The chip samples its pins before it drives each state written, so
// the samples run one state behind.
struct FtdiStream {
  int (*write)(void* ctx, const uint8_t* bytes, int count);  // 0, or a negative errno
  int (*read)(void* ctx, uint8_t* bytes, int count);         // exactly count: 0, or a negative errno
  void* ctx;
  int window;  // written states whose samples may be unread at once (an FT232R takes 128)
  int hold;    // chip clock ticks per bus state
  FtdiPins pins;
  uint8_t (*driven)(void* ctx);  // the state the pins are driven to now
  // A start the C API's iic_start holds back, waiting for its byte: the
  // cable's own, with SCL as it was (bus/ftdi_sync.cpp).
  struct HeldStart {
    bool held = false;
    bool scl = true;
  };
  mutable HeldStart start{};
};

struct BusContext;  // util/context.h: the bus whose port it is

void port_offer_stream(BusContext* c, const FtdiStream* stream);
// The stream of a bus's port, or nullptr.
const FtdiStream* port_pin_stream(BusContext* c);

#endif
