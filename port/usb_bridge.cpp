// SPDX-License-Identifier: MIT
// The bridge the port layer offers for each bus, and what it put on the bus
// drawn as line levels for the transcript and the waveform.
#include "port/usb_bridge.h"

#include "port/port_backend.h"
#include "trace/bus_trace.h"
#include "util/context.h"

namespace {

struct Offered {
  const UsbBridge* bridge = nullptr;
  uint64_t time = 0;  // the waveform's time, in steps of 100 ns
  bool in_transfer = false;
  BusContext* context = nullptr;
};

Offered& offered(BusContext* c) { return context_state<Offered>(c); }

// The levels of both lines a quarter of a clock period after the last.
void step(Offered& o, bool scl, bool sda) {
  long hertz = o.bridge != nullptr && o.bridge->hertz > 0 ? o.bridge->hertz : 100000;
  uint64_t quarter = static_cast<uint64_t>(1e7 / static_cast<double>(hertz) / 4 + 0.5);
  o.time += quarter > 0 ? quarter : 1;
  bustrace::lines(o.context, o.time, scl, sda);
}

void bit(Offered& o, bool value) {
  step(o, false, value);
  step(o, true, value);
  step(o, false, value);
}

int32_t refuse_grant(BusContext*, int32_t, int32_t, int32_t) { return -1; }
int32_t nothing(BusContext*, int32_t) { return 0xFF; }
void ignore(BusContext*, int32_t, int32_t) {}

}  // namespace

const PortBackend bridge_ports = {refuse_grant, nothing, ignore};

void port_offer_bridge(BusContext* c, const UsbBridge* bridge) {
  Offered& o = offered(c);
  o.bridge = bridge;
  o.in_transfer = false;
}

const UsbBridge* port_usb_bridge(BusContext* c) {
  const Offered* o = context_find<Offered>(c);
  return o != nullptr ? o->bridge : nullptr;
}

uint64_t bridge_time(BusContext* c) {
  const Offered* o = context_find<Offered>(c);
  return (o != nullptr ? o->time : 0) + 1;
}

void port_bridge_drew(BusContext* c, BridgeEvent event, int value, bool ack) {
  Offered& o = offered(c);
  switch (event) {
    case BridgeEvent::start:
      if (o.in_transfer) {  // a repeated start: SDA released while SCL is low, then SCL high
        step(o, false, true);
        step(o, true, true);
      }
      step(o, true, false);
      step(o, false, false);
      o.in_transfer = true;
      break;
    case BridgeEvent::byte:
      for (int i = 7; i >= 0; --i) bit(o, ((value >> i) & 1) != 0);
      bit(o, !ack);
      break;
    case BridgeEvent::stop:
      step(o, false, false);
      step(o, true, false);
      step(o, true, true);
      o.in_transfer = false;
      break;
  }
}
