// SPDX-License-Identifier: MIT
// Messages on an FTDI chip's MPSSE engine (FT232H, FT2232H, FT4232H), as
// FTDI's application notes make I2C of it: SCL on AD0, SDA driven on AD1
// and read on AD2 (the two joined on the board). The lines are set with
// the low byte's value and direction (0x80); on an FT232H, whose pins are
// set to drive only low, a 1 lets a line go, elsewhere its direction does.
// While the engine clocks bits out, SDA is its output.
// A byte goes out with 0x11 and its acknowledge comes back with 0x22 (one
// bit in); a byte read comes with 0x20 and is answered with 0x13 (one bit
// out). A whole message is one write and one read.
#include <algorithm>

#include "bus/bridge_stream.h"

namespace {

constexpr uint8_t scl = 0x01, sda = 0x02;  // AD0, AD1 (AD2 reads SDA)
constexpr uint8_t set_low_byte = 0x80, bytes_out = 0x11, bits_out = 0x13, bytes_in = 0x20, bits_in = 0x22,
                  send_now = 0x87;

// Both lines as asked, held for about a quarter of the clock's period: a
// set of the pins takes the engine about 150 ns (FTDI's AN_255 repeats it
// four times for 600 ns), so it is repeated.
void lines(const UsbBridge& b, bool clock, bool data, std::vector<uint8_t>* out) {
  uint8_t value = 0, direction = scl | sda;
  if (b.open_drain) {
    value = static_cast<uint8_t>((clock ? scl : 0) | (data ? sda : 0));
  } else {
    direction = static_cast<uint8_t>((clock ? 0 : scl) | (data ? 0 : sda));
  }
  long hertz = b.hertz > 0 ? b.hertz : 100000;
  int repeats = std::max(1, static_cast<int>(1e9 / 150 / 4 / static_cast<double>(hertz) + 0.5));
  for (int i = 0; i < repeats; ++i) out->insert(out->end(), {set_low_byte, value, direction});
}

// SDA driven by the engine for a bit it clocks out, SCL low: the first bit
// set before the clock runs.
void data_phase(bool bit, std::vector<uint8_t>* out) {
  out->insert(out->end(), {set_low_byte, static_cast<uint8_t>(bit ? sda : 0), static_cast<uint8_t>(scl | sda)});
}

const BridgeDialect mpsse = {
    {},
    {send_now},
    [](const UsbBridge& b, bool repeated, std::vector<uint8_t>* out) {
      if (repeated) {
        lines(b, false, true, out);
        lines(b, true, true, out);
      }
      lines(b, true, false, out);
      lines(b, false, false, out);
    },
    [](const UsbBridge& b, std::vector<uint8_t>* out) {
      lines(b, false, false, out);
      lines(b, true, false, out);
      lines(b, true, true, out);
    },
    [](const UsbBridge& b, uint8_t byte, std::vector<uint8_t>* out) {
      data_phase((byte & 0x80) != 0, out);
      out->insert(out->end(), {bytes_out, 0x00, 0x00, byte});
      lines(b, false, true, out);  // let go for the acknowledge
      out->insert(out->end(), {bits_in, 0x00});
    },
    [](uint8_t result) { return (result & 0x01) == 0; },
    [](const UsbBridge& b, int n, bool last, std::vector<uint8_t>* out) {
      for (int i = 0; i < n; ++i) {
        bool ack = !(last && i == n - 1);
        lines(b, false, true, out);  // SDA let go for the chip
        out->insert(out->end(), {bytes_in, 0x00, 0x00});
        data_phase(!ack, out);
        out->insert(out->end(), {bits_out, 0x00, static_cast<uint8_t>(ack ? 0x00 : 0x80)});
      }
      lines(b, false, true, out);
    },
    64,
};

int transfer(iic_transport* t, iic_msg* msgs, int count) { return bridge_transfer(t, mpsse, msgs, count); }

int probe_many(iic_transport* t, const int* addresses, const IicProbe* hows, int count, int* answers) {
  return bridge_probe_many(t, mpsse, addresses, hows, count, answers);
}

int probe(iic_transport* t, int address, IicProbe how) { return bridge_probe(t, mpsse, address, how); }

}  // namespace

const iic_transport_ops mpsse_transport = {"MPSSE", iic_bridge_lines_traits, transfer, probe, probe_many, bridge_held,
                                           bridge_close, nullptr, nullptr};
