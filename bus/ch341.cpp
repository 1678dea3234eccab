// SPDX-License-Identifier: MIT
// Messages on a CH341A, in its I2C command stream: packets of 32 bytes that
// begin with 0xAA and end with 0x00 where there is room. Every byte written
// is a bare 0x80 command of its own, whose result byte tells its
// acknowledge (bit 7 set: not acknowledged); bytes read come with 0xC0|n,
// each acknowledged by the adapter, and the last alone with 0xC0, which NAKs
// it.
#include "bus/bridge_stream.h"

namespace {

constexpr uint8_t cmd_start = 0x74, cmd_stop = 0x75, cmd_out = 0x80, cmd_in = 0xC0;

const BridgeDialect ch341 = {
    {0xAA},
    {0x00},
    [](const UsbBridge&, bool, std::vector<uint8_t>* out) { out->push_back(cmd_start); },
    [](const UsbBridge&, std::vector<uint8_t>* out) { out->push_back(cmd_stop); },
    [](const UsbBridge&, uint8_t byte, std::vector<uint8_t>* out) { out->insert(out->end(), {cmd_out, byte}); },
    [](uint8_t result) { return (result & 0x80) == 0; },
    [](const UsbBridge&, int n, bool last, std::vector<uint8_t>* out) {
      out->push_back(static_cast<uint8_t>(last ? cmd_in : cmd_in | n));  // a last byte is read alone
    },
    31,
};

int transfer(iic_transport* t, iic_msg* msgs, int count) { return bridge_transfer(t, ch341, msgs, count); }

int probe_many(iic_transport* t, const int* addresses, const IicProbe* hows, int count, int* answers) {
  return bridge_probe_many(t, ch341, addresses, hows, count, answers);
}

int probe(iic_transport* t, int address, IicProbe how) { return bridge_probe(t, ch341, address, how); }

}  // namespace

const iic_transport_ops ch341_transport = {"CH341A", iic_bridge_traits, transfer, probe, probe_many, bridge_held,
                                           bridge_close, nullptr, nullptr};
