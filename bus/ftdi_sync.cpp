// SPDX-License-Identifier: MIT
// An I2C message as FTDI synchronous bit-bang states, and its samples read.
#include "bus/ftdi_sync.h"

#include <algorithm>
#include <vector>

#include "port/wiring.h"

namespace {

// The FT232R's bit-bang bit of each modem line of the UART register map.
uint8_t pin_of(const line_wire& w) {
  if (w.reg == uart::mcr) return w.mask == uart::mcr_dtr ? 0x10 : w.mask == uart::mcr_rts ? 0x04 : 0;
  switch (w.mask) {
    case uart::msr_cts: return 0x08;
    case uart::msr_dsr: return 0x20;
    case uart::msr_dcd: return 0x40;
    case uart::msr_ri: return 0x80;
    default: return 0;
  }
}

// What is read at one state of the program.
struct Probe {
  enum Kind { clock, ack, data } kind;
  size_t state;  // its index in the program
  int byte;      // for data: the buffer index
};

// One message's states and what to read from them.
struct Program {
  const FtdiPins& pins;
  int hold;
  std::vector<uint8_t> states;
  std::vector<Probe> probes;

  // A state held for hold ticks; a probe reads its last tick.
  void put(bool sda, bool scl) {
    uint8_t b = 0;
    // An asserted RS-232 output releases its line; with a transceiver that
    // is a 0 bit.
    if (sda != pins.inverted) b |= pins.sda_out;
    if (scl != pins.inverted) b |= pins.scl_out;
    for (int i = 0; i < hold; ++i) states.push_back(b);
  }
  void probe(Probe::Kind kind, int byte = -1) { probes.push_back({kind, states.size() - 1, byte}); }

  void start(bool repeated) {
    if (repeated) {  // assert: SCL low after a byte
      put(true, false);
      put(true, true);
      probe(Probe::clock);
    }
    put(false, true);
    put(false, false);
  }
  // assert: SCL low; leaves SCL low.
  void write_byte(int value) {
    for (int mask = 0x80; mask != 0; mask >>= 1) {
      bool bit = (value & mask) != 0;
      put(bit, false);
      put(bit, true);
      probe(Probe::clock);
    }
    put(true, false);  // SDA released for the receiver's acknowledge
    put(true, true);
    probe(Probe::ack);
    put(true, false);
  }
  void read_byte(int index, bool ack) {
    for (int i = 0; i < 8; ++i) {
      put(true, false);
      put(true, true);
      probe(Probe::data, index);
    }
    put(!ack, false);
    put(!ack, true);
    probe(Probe::clock);
    put(!ack, false);
  }
  void stop() {
    put(false, false);
    put(false, true);
    probe(Probe::clock);
    put(true, true);
  }
};

bool high(const FtdiPins& pins, uint8_t sample, uint8_t mask) { return ((sample & mask) != 0) != pins.inverted; }

// The program out in windows, the samples back: one per state, one behind.
int run(const FtdiStream& s, const std::vector<uint8_t>& states, std::vector<uint8_t>* samples) {
  samples->resize(states.size());
  for (size_t done = 0; done < states.size();) {
    int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(s.window), states.size() - done));
    if (int e = s.write(s.ctx, states.data() + done, n)) return e;
    if (int e = s.read(s.ctx, samples->data() + done, n)) return e;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

FtdiPins ftdi_serial_pins(bool ttl) {
  const adapter_wiring& w = serial_wiring;
  return {pin_of(w.sda_out), pin_of(w.scl_out), pin_of(w.sda_in), pin_of(w.scl_in), !ttl};
}

uint8_t ftdi_output_mask(const FtdiPins& pins) { return static_cast<uint8_t>(pins.sda_out | pins.scl_out); }

int ftdi_transfer(const FtdiStream& stream, const FtdiPins& pins, iic_msg* msgs, int count) {
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const iic_msg& m = msgs[i];
    bool read = (m.flags & iic_m_rd) != 0;
    bool last = i + 1 == count;
    Program p{pins, stream.hold < 1 ? 1 : stream.hold, {}, {}};
    p.start(i > 0);
    p.write_byte((m.addr << 1) | (read ? 1 : 0));
    for (int j = 0; j < m.len; ++j) {
      if (read) {
        p.read_byte(j, j + 1 < m.len);
      } else {
        p.write_byte(m.buf[j]);
      }
    }
    if (last) p.stop();
    p.states.push_back(p.states.back());  // one more byte brings the last state's sample
    std::vector<uint8_t> samples;
    if (int e = run(stream, p.states, &samples)) return e;
    // The state at index k was sampled before byte k + 1 was driven.
    bool acknowledged = true, clocked = true;
    bool address = true;  // the first acknowledge is the address's
    std::vector<int> bits(static_cast<size_t>(m.len), 0);
    for (const Probe& probe : p.probes) {
      uint8_t s = samples[probe.state + 1];
      bool scl = high(pins, s, pins.scl_in);
      bool sda = high(pins, s, pins.sda_in);
      clocked = clocked && scl;  // a clock a chip held low, or a line stuck low
      if (probe.kind == Probe::ack) {
        bool ack = scl && !sda;
        if (address || !read) acknowledged = acknowledged && ack;
        address = false;
      } else if (probe.kind == Probe::data) {
        bits[static_cast<size_t>(probe.byte)] = bits[static_cast<size_t>(probe.byte)] * 2 + (sda ? 1 : 0);
      }
    }
    acknowledged = acknowledged && clocked;
    if (read && acknowledged) {
      for (int j = 0; j < m.len; ++j) m.buf[j] = static_cast<uint8_t>(bits[static_cast<size_t>(j)]);
    }
    if (!acknowledged) {
      if (!last) {  // the stop the message did not carry
        Program stop{pins, p.hold, {}, {}};
        stop.stop();
        stop.states.push_back(stop.states.back());
        if (int e = run(stream, stop.states, &samples)) return e;
      }
      break;
    }
    ++done;
  }
  return done;
}
