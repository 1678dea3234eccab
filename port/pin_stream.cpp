// SPDX-License-Identifier: MIT
// The stream the port layer offers for each bus; an object of its own, so that a program
// with its own port layer links it without the rest of portio.
#include "port/pin_stream.h"

#include "port/wiring.h"
#include "util/context.h"

namespace {
struct Offered {
  const FtdiStream* stream;
};
}  // namespace

void port_offer_stream(BusContext* c, const FtdiStream* stream) {
  context_state<Offered>(c).stream = stream;
}

const FtdiStream* port_pin_stream(BusContext* c) {
  const Offered* offered = context_find<Offered>(c);
  return offered != nullptr ? offered->stream : nullptr;
}

uint8_t ftdi_modem_pin(int32_t reg, int32_t mask) {
  if (reg == uart::mcr) return mask == uart::mcr_dtr ? 0x10 : mask == uart::mcr_rts ? 0x04 : 0;
  if (reg != uart::msr) return 0;
  switch (mask) {
    case uart::msr_cts: return 0x08;
    case uart::msr_dsr: return 0x20;
    case uart::msr_dcd: return 0x40;
    case uart::msr_ri: return 0x80;
    default: return 0;
  }
}

FtdiPins ftdi_serial_pins(bool ttl) {
  const adapter_wiring& w = serial_wiring;
  return {ftdi_modem_pin(w.sda_out.reg, w.sda_out.mask), ftdi_modem_pin(w.scl_out.reg, w.scl_out.mask),
          ftdi_modem_pin(w.sda_in.reg, w.sda_in.mask), ftdi_modem_pin(w.scl_in.reg, w.scl_in.mask), !ttl};
}

uint8_t ftdi_output_mask(const FtdiPins& pins) { return static_cast<uint8_t>(pins.sda_out | pins.scl_out); }

FtdiClock ftdi_clock(long rate) {
  constexpr double eighths_per_state = 8 * 3e6 * 16;  // a state is a cycle of 16 x 3 MHz / divisor
  long eighths = static_cast<long>(eighths_per_state / static_cast<double>(rate) + 0.5);
  eighths = eighths < 16 ? 16 : eighths > 16383 * 8 + 7 ? 16383 * 8 + 7 : eighths;
  // The chip's codes of k eighths: 0, 1/8, 1/4, 3/8, 1/2, 5/8, 3/4, 7/8.
  static const uint16_t code[] = {0, 3, 2, 4, 1, 5, 6, 7};
  uint16_t k = code[eighths % 8];
  return {eighths, static_cast<uint16_t>((eighths / 8) | (k & 3) << 14), static_cast<uint16_t>(k >> 2),
          eighths_per_state / static_cast<double>(eighths)};
}
