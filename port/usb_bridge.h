// SPDX-License-Identifier: MIT
// A USB adapter that makes I2C itself from commands (a CH341A, an FTDI
// chip's MPSSE engine): the port
// layer opens it, holds it for one bus and gives it back, and offers its
// bulk endpoints as a pipe; the bus module compiles messages into the
// adapter's commands and tells the port layer what went on the bus, from
// which the transcript and the waveform are drawn. Kept apart from
// port_io.h, like the pin stream.
#ifndef PLLTUNE_PORT_USB_BRIDGE_H
#define PLLTUNE_PORT_USB_BRIDGE_H

#include <stdint.h>

struct UsbBridge {
  // A command stream out: 0, or a negative errno (the adapter gone).
  int (*write)(void* ctx, const uint8_t* bytes, int count);
  // Exactly count bytes back: 0, or a negative errno.
  int (*read)(void* ctx, uint8_t* bytes, int count);
  void* ctx;
  int packet;  // bytes a command packet holds
  long hertz;  // the bus clock set
  const char* description;  // for messages: "CH341A d:1/5 (ch341:)"
  bool open_drain;  // its pins drive only low (an FT232H's, set so): a line is let go by a 1, else by its direction
  bool lines_idle;  // both lines read high let go when it was opened (true where it cannot tell)
};

struct BusContext;  // util/context.h: the bus whose port it is

void port_offer_bridge(BusContext* c, const UsbBridge* bridge);
// The bridge of a bus's port, or nullptr.
const UsbBridge* port_usb_bridge(BusContext* c);

// What the adapter put on the bus, in order, for the transcript and the
// waveform, drawn at the bridge's clock: a start (a repeated one inside a
// transfer), a byte with its acknowledge (ack: SDA low on the ninth clock),
// a stop.
enum class BridgeEvent { start, byte, stop };
void port_bridge_drew(BusContext* c, BridgeEvent event, int value = 0, bool ack = false);

#endif
