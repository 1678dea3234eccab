// SPDX-License-Identifier: MIT
// Messages compiled for an adapter that makes I2C itself from commands (a
// CH341A, an FTDI chip's MPSSE engine), over the pipe the port layer offers
// (port/usb_bridge.h). The adapter's own words come from its dialect: the
// commands for a start, a stop, a byte written with its acknowledge read
// back, bytes read; this compiles them into packets, reads each packet's
// results back before the next goes out, tells the acknowledges and draws
// what went on the bus. A transfer whose message is not acknowledged ends
// there with a stop, as on the bit-banged adapters.
#ifndef PLLTUNE_BUS_BRIDGE_STREAM_H
#define PLLTUNE_BUS_BRIDGE_STREAM_H

#include <stdint.h>

#include <vector>

#include "bus/transfer.h"
#include "port/usb_bridge.h"

struct BridgeDialect {
  std::vector<uint8_t> packet_begin;  // what each packet starts with
  std::vector<uint8_t> packet_end;    // what ends a packet that has room for it
  // The commands for a start (repeated: inside a transfer) and a stop.
  void (*start)(const UsbBridge& b, bool repeated, std::vector<uint8_t>* out);
  void (*stop)(const UsbBridge& b, std::vector<uint8_t>* out);
  // A byte written, whose one result byte tells its acknowledge.
  void (*write)(const UsbBridge& b, uint8_t byte, std::vector<uint8_t>* out);
  bool (*acknowledged)(uint8_t result);
  // n bytes read (at most most_read), each acknowledged by the adapter but
  // the last when last; a result byte each.
  void (*read)(const UsbBridge& b, int n, bool last, std::vector<uint8_t>* out);
  int most_read;
};

// The transport's messages and probes over a dialect.
int bridge_transfer(iic_transport* t, const BridgeDialect& d, iic_msg* msgs, int count);
int bridge_probe_many(iic_transport* t, const BridgeDialect& d, const int* addresses, const IicProbe* hows, int count,
                      int* answers);
int bridge_probe(iic_transport* t, const BridgeDialect& d, int address, IicProbe how);
// A bus of the adapter's own: no kernel driver holds an address on it.
int bridge_held(iic_transport* t, int address);
// The port layer gives the adapter back.
void bridge_close(iic_transport* t);

#endif
