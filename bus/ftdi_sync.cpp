// SPDX-License-Identifier: MIT
// An I2C message as FTDI synchronous bit-bang states, written a window at a
// time, and its samples read and decoded as they come back. Fixed buffers
// only: the bus modules use no heap.
#include "bus/ftdi_sync.h"

#include <cerrno>

#include "util/context.h"

namespace {

constexpr int max_window = 128;  // states per write: an FT232R's buffer
constexpr int max_hold = 16;     // ticks per state
constexpr int max_groups = 128;  // independent probes in one waveform: every 7-bit address

bool high(const FtdiPins& pins, uint8_t sample, uint8_t mask) { return ((sample & mask) != 0) != pins.inverted; }

// What is read at one state, and for which of the messages or probes
// compiled into one waveform.
struct Probe {
  enum Kind { idle, clock, ack, data } kind;
  long state;  // its index among the states written
  int group;
};

// States out in windows, samples back and decoded: the sample of a state
// comes with the state after it. A waveform may carry several independent
// groups (the probes of a scan), each with its own result.
class Waveform {
 public:
  explicit Waveform(const FtdiStream& s)
      : s_(s), window_(s.window < 1 ? 1 : s.window > max_window ? max_window : s.window),
        hold_(s.hold < 1 ? 1 : s.hold > max_hold ? max_hold : s.hold) {
    uint8_t now = s.driven(s.ctx);
    sda_ = high(s.pins, now, s.pins.sda_out);
    scl_ = high(s.pins, now, s.pins.scl_out);
    last_ = now;
    for (int g = 0; g < max_groups; ++g) ok_[g] = acked_[g] = true;
  }

  uint8_t* data = nullptr;     // where the bits read go, a byte each 8
  int error = 0;               // the stream's, if it failed
  int group = 0;               // the group that the probes put from now on belong to

  // Every acknowledge probed in the group was there, and every clock and
  // idle bus read as it should.
  bool ok(int g) const { return ok_[g] && acked_[g]; }
  bool acknowledged(int g) const { return acked_[g]; }
  void forget(int g) { ok_[g] = acked_[g] = true; }
  // SCL read low at every state that released it: a clock stuck low, or a
  // chip that holds it without end (the cable cannot wait for a clock).
  bool scl_stuck() const { return sampled_ > 0 && scl_low_ == sampled_; }

  // The lines as the next state drives them. SDA never moves in a state
  // that moves SCL: the two pins pass through separate gates whose delays
  // differ, and SDA moving first while SCL is high would be a start or a
  // stop. So a clock that falls falls first and SDA follows; a clock that
  // rises waits for SDA.
  void put(bool sda, bool scl) {
    if (sda != sda_ && scl != scl_) {
      if (scl) {
        emit(sda, scl_);
      } else {
        emit(sda_, scl);
      }
    }
    emit(sda, scl);
  }
  void probe(Probe::Kind kind) {
    if (probes_ == max_window + 1) flush();  // cannot happen: a window holds more states than probes
    pending_[probes_++] = {kind, written_ + count_ - 1, group};
  }

  // From SCL as it is (scl): SDA released, SCL up, both read high (a line
  // stuck low is no bus), then SDA down while SCL is high; leaves both low.
  void start(bool scl) {
    put(true, scl);
    put(true, true);
    probe(Probe::idle);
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
  // assert: SCL low; leaves SCL low and SDA as the acknowledge left it.
  void read_byte(bool ack) {
    for (int i = 0; i < 8; ++i) {
      put(true, false);
      put(true, true);
      probe(Probe::data);
    }
    put(!ack, false);
    put(!ack, true);
    probe(Probe::clock);
    put(!ack, false);
  }
  // From SCL as it is: SDA down, SCL up, SDA up.
  void stop(bool scl) {
    put(false, scl);
    put(false, true);
    probe(Probe::clock);
    put(true, true);
  }

  // The rest out, and one more state, a copy of the last, which brings the
  // last state's sample. 0, or the stream's negative errno.
  int finish() {
    if (count_ == window_) flush();
    states_[count_++] = last_;
    flush();
    return error;
  }

 private:
  // A state held for hold ticks.
  void emit(bool sda, bool scl) {
    uint8_t b = 0;
    // An asserted RS-232 output releases its line; with a transceiver that
    // is a 0 bit.
    if (sda != s_.pins.inverted) b |= s_.pins.sda_out;
    if (scl != s_.pins.inverted) b |= s_.pins.scl_out;
    for (int i = 0; i < hold_; ++i) {
      if (count_ == window_) flush();
      states_[count_++] = b;
    }
    last_ = b;
    sda_ = sda;
    scl_ = scl;
  }
  void flush() {
    if (count_ == 0) return;
    uint8_t samples[max_window];
    if (error == 0) error = s_.write(s_.ctx, states_, count_);
    if (error == 0) error = s_.read(s_.ctx, samples, count_);
    if (error != 0) {
      for (int i = 0; i < count_; ++i) samples[i] = 0;  // a bus that failed reads as held low
    }
    // Sample i was taken before state written_ + i was driven: it shows
    // state written_ + i - 1.
    int used = 0;
    for (; used < probes_; ++used) {
      long sample = pending_[used].state + 1 - written_;
      if (sample >= count_) break;
      decode(pending_[used], samples[sample]);
    }
    for (int i = used; i < probes_; ++i) pending_[i - used] = pending_[i];
    probes_ -= used;
    written_ += count_;
    count_ = 0;
  }
  void decode(const Probe& p, uint8_t sample) {
    bool scl = high(s_.pins, sample, s_.pins.scl_in);
    bool sda = high(s_.pins, sample, s_.pins.sda_in);
    bool& ok = ok_[p.group];
    ok = ok && scl;  // a clock a chip held low, or a line stuck low
    ++sampled_;
    if (!scl) ++scl_low_;
    if (p.kind == Probe::idle) {
      ok = ok && sda;
    } else if (p.kind == Probe::ack) {
      acked_[p.group] = acked_[p.group] && scl && !sda;
    } else if (p.kind == Probe::data && data != nullptr) {
      data[bits_ / 8] = static_cast<uint8_t>(data[bits_ / 8] << 1 | (sda ? 1 : 0));
      ++bits_;
    }
  }

  const FtdiStream& s_;
  int window_;
  int hold_;
  uint8_t states_[max_window];
  int count_ = 0;
  long written_ = 0;
  uint8_t last_;
  bool sda_, scl_;  // the lines as the last state drives them
  Probe pending_[max_window + 1];
  int probes_ = 0;
  long bits_ = 0;
  long sampled_ = 0;  // states sampled with SCL released
  long scl_low_ = 0;  // of which SCL read low
  bool ok_[max_groups];
  bool acked_[max_groups];
};

bool scl_driven(const FtdiStream& s) { return high(s.pins, s.driven(s.ctx), s.pins.scl_out); }

// A waveform that begins with the start the cable holds back, if any.
void take_held_start(const FtdiStream& stream, Waveform& w) {
  if (!stream.start.held) return;
  stream.start.held = false;
  w.start(stream.start.scl);
  w.forget(w.group);  // a start reports nothing: iic_start returns 0
}

// Each call works on the transport's own cable (in its context).
int transfer(iic_transport* t, iic_msg* msgs, int count) {
  const FtdiStream* s = port_pin_stream(t->context);
  return s ? ftdi_transfer(*s, msgs, count) : -ENODEV;
}

int probe_many(iic_transport* t, const int* addresses, const IicProbe* hows, int count, int* answers) {
  const FtdiStream* s = port_pin_stream(t->context);
  return s ? ftdi_probe_many(*s, addresses, hows, count, answers) : -ENODEV;
}

int held(iic_transport*, int) { return 0; }

void close(iic_transport*) {}  // the port layer gives the cable back with the transport's context

}  // namespace

const iic_transport_ops ftdi_transport = {"FTDI cable", iic_adapter_traits, transfer, iic_probe_by_transfer, probe_many,
                                          held, close, nullptr, nullptr};

int ftdi_transfer(const FtdiStream& stream, iic_msg* msgs, int count) {
  ftdi_settle(stream);
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const iic_msg& m = msgs[i];
    bool read = (m.flags & iic_m_rd) != 0;
    bool last = i + 1 == count;
    Waveform w(stream);
    w.start(i > 0 ? false : scl_driven(stream));
    w.write_byte((m.addr << 1) | (read ? 1 : 0));
    if (read) {
      for (int j = 0; j < m.len; ++j) m.buf[j] = 0;
      w.data = m.buf;
    }
    for (int j = 0; j < m.len; ++j) {
      if (read) {
        w.read_byte(j + 1 < m.len);
      } else {
        w.write_byte(m.buf[j]);
      }
    }
    if (last) w.stop(false);
    if (int e = w.finish()) return e;
    if (w.scl_stuck()) return -ETIMEDOUT;  // as a bit-banged adapter says it
    // A read is acknowledged by its address only: the acknowledges after
    // its bytes are the master's own, and are not probed as such.
    if (!w.ok(0)) {
      if (!last) {  // the stop the message did not carry
        Waveform stop(stream);
        stop.stop(false);
        if (int e = stop.finish()) return e;
      }
      break;
    }
    ++done;
  }
  return done;
}

int ftdi_probe_many(const FtdiStream& stream, const int* addresses, const IicProbe* hows, int count, int* answers) {
  ftdi_settle(stream);
  for (int first = 0; first < count; first += max_groups) {
    int n = count - first < max_groups ? count - first : max_groups;
    Waveform w(stream);
    for (int g = 0; g < n; ++g) {
      bool read = hows[first + g] == IicProbe::read;
      w.group = g;
      // After the stop before it, the bus is idle for a state more: the
      // bus free time between a stop and a start.
      w.start(g > 0 ? true : scl_driven(stream));
      w.write_byte((addresses[first + g] << 1) | (read ? 1 : 0));
      if (read) w.read_byte(false);  // the byte is not kept
      w.stop(false);
    }
    if (int e = w.finish()) return e;
    if (w.scl_stuck()) return -ETIMEDOUT;
    for (int g = 0; g < n; ++g) answers[first + g] = w.ok(g) ? 1 : 0;
  }
  return 0;
}

int ftdi_lines_idle(const FtdiStream& stream) {
  ftdi_settle(stream);
  Waveform w(stream);
  w.put(true, true);
  w.probe(Probe::idle);
  if (int e = w.finish()) return e;
  return w.ok(0) ? 1 : 0;
}

int32_t ftdi_start(const FtdiStream& stream) {
  ftdi_settle(stream);
  stream.start = FtdiStream::HeldStart{true, scl_driven(stream)};
  return 0;
}

int32_t ftdi_stop(const FtdiStream& stream) {
  Waveform w(stream);
  bool after_start = stream.start.held;  // which leaves SCL low
  bool scl = after_start ? false : scl_driven(stream);
  take_held_start(stream, w);
  w.stop(scl);
  w.finish();
  return 0;
}

int32_t ftdi_send_byte(const FtdiStream& stream, int32_t value) {
  Waveform w(stream);
  take_held_start(stream, w);
  w.write_byte(value);
  if (w.finish() != 0) return 0;
  // Only the acknowledge counts: a clock held low elsewhere does not make
  // the byte fail line by line either.
  return w.acknowledged(0) ? 1 : 0;
}

int32_t ftdi_read_byte(const FtdiStream& stream, int32_t ack) {
  Waveform w(stream);
  take_held_start(stream, w);
  uint8_t value = 0;
  w.data = &value;
  w.read_byte(ack != 0);
  w.put(true, false);  // SDA released, as a read leaves it
  if (w.finish() != 0) return 0;
  return value;
}

void ftdi_settle(const FtdiStream& stream) {
  if (!stream.start.held) return;
  Waveform w(stream);
  take_held_start(stream, w);
  w.finish();
}
