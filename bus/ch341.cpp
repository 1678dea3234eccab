// SPDX-License-Identifier: MIT
// Messages on a CH341A: each compiled into the adapter's I2C command stream
// (port/usb_bridge.h), in packets of 32 bytes, each packet's results read
// back before the next goes out. Every byte written goes as a command of its
// own, whose result byte tells its acknowledge; the last byte of a read is
// read with the command that NAKs it. A transfer whose message is not
// acknowledged ends there with a stop, as on the bit-banged adapters.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "bus/transfer.h"
#include "port/usb_bridge.h"

namespace {

constexpr uint8_t stream_begin = 0xAA, cmd_start = 0x74, cmd_stop = 0x75, cmd_out = 0x80, cmd_in = 0xC0,
                  stream_end = 0x00;
constexpr int most_read = 31;  // bytes one read command takes
constexpr uint8_t nak = 0x80;  // a write's result: bit 7 set, not acknowledged

// What a result byte of the packet stands for, to draw the bus and tell
// the acknowledges: a start or stop has none.
struct Step {
  BridgeEvent event;
  int value;      // a byte written; for a read, its acknowledge by the adapter (1 ACK)
  bool read;
  int message;    // which message it belongs to (-1 none)
  uint8_t* into;  // where a byte read lands
};

// A command stream being compiled, sent a packet at a time.
class Stream {
 public:
  Stream(BusContext* c, const UsbBridge& b) : c_(c), b_(b) { begin(); }

  void start(int message) { add({cmd_start}, 0, {BridgeEvent::start, 0, false, message, nullptr}); }
  void stop() { add({cmd_stop}, 0, {BridgeEvent::stop, 0, false, -1, nullptr}); }
  void write(int message, uint8_t byte) {
    add({cmd_out, byte}, 1, {BridgeEvent::byte, byte, false, message, nullptr});
  }
  // n bytes read into bytes, each acknowledged but the last, which is NAKed
  // (the adapter loses the bus otherwise).
  void read(int message, uint8_t* bytes, int n) {
    for (int i = 0; i < n && error_ == 0;) {
      int acked = n - 1 - i;
      if (acked == 0) {
        add({cmd_in}, 1, {BridgeEvent::byte, 0, true, message, bytes + i});
        ++i;
        continue;
      }
      if (room() == 0 && error_ == 0) error_ = flush();
      int k = std::min({acked, most_read, room()});
      std::vector<Step> steps;
      for (int j = 0; j < k; ++j) steps.push_back({BridgeEvent::byte, 1, true, message, bytes + i + j});
      add_many({static_cast<uint8_t>(cmd_in | k)}, k, steps);
      i += k;
    }
  }
  // Sends what is compiled. 0, or a negative errno.
  int flush() {
    if (packet_.size() <= 1) return 0;
    if (static_cast<int>(packet_.size()) < b_.packet) packet_.push_back(stream_end);
    std::vector<uint8_t> results(static_cast<size_t>(results_));
    int r = b_.write(b_.ctx, packet_.data(), static_cast<int>(packet_.size()));
    if (r == 0 && results_ > 0) r = b_.read(b_.ctx, results.data(), results_);
    if (r != 0) return r;
    size_t next = 0;
    for (const Step& s : steps_) {
      if (s.event != BridgeEvent::byte) {
        port_bridge_drew(c_, s.event);
        continue;
      }
      uint8_t result = results[next++];
      if (s.read) {
        *s.into = result;
        port_bridge_drew(c_, s.event, result, s.value != 0);
      } else {
        bool ack = (result & nak) == 0;
        if (!ack && s.message >= 0) unacknowledged_.push_back(s.message);
        port_bridge_drew(c_, s.event, s.value, ack);
      }
    }
    begin();
    return 0;
  }
  // Whether every write of the message was acknowledged, in what is sent.
  bool acknowledged(int message) const {
    for (int m : unacknowledged_) {
      if (m == message) return false;
    }
    return true;
  }
  // A failure met while sending a full packet on the way (0 none).
  int failed() const { return error_; }
  // What follows goes in one packet: the one compiled now when it fits.
  void keep_together(size_t bytes, int results) {
    if (!fits(bytes, results) && error_ == 0) error_ = flush();
  }

 private:
  void begin() {
    packet_.assign(1, stream_begin);
    results_ = 0;
    steps_.clear();
  }
  // Result bytes the packet still has room for.
  int room() const { return b_.packet - results_; }
  bool fits(size_t bytes, int results) const {
    return static_cast<int>(packet_.size() + bytes) <= b_.packet - 1 && results_ + results <= b_.packet;
  }
  void add(std::vector<uint8_t> bytes, int results, Step step) { add_many(std::move(bytes), results, {step}); }
  void add_many(std::vector<uint8_t> bytes, int results, const std::vector<Step>& steps) {
    if (!fits(bytes.size(), results) && error_ == 0) error_ = flush();
    packet_.insert(packet_.end(), bytes.begin(), bytes.end());
    results_ += results;
    steps_.insert(steps_.end(), steps.begin(), steps.end());
  }

  BusContext* c_;
  const UsbBridge& b_;
  std::vector<uint8_t> packet_;
  int results_ = 0;
  std::vector<Step> steps_;
  std::vector<int> unacknowledged_;
  int error_ = 0;
};

const UsbBridge* bridge_of(iic_transport* t) { return port_usb_bridge(t->context); }

int transfer(iic_transport* t, iic_msg* msgs, int count) {
  const UsbBridge* b = bridge_of(t);
  if (b == nullptr) return -ENODEV;
  Stream s(t->context, *b);
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const iic_msg& m = msgs[i];
    bool read = (m.flags & iic_m_rd) != 0;
    bool last = i + 1 == count;
    s.keep_together(3, 1);  // the start and the address
    s.start(i);
    s.write(i, static_cast<uint8_t>(m.addr << 1 | (read ? 1 : 0)));
    if (read) {
      s.read(i, m.buf, m.len);
    } else {
      for (int j = 0; j < m.len; ++j) s.write(i, m.buf[j]);
    }
    if (last) s.stop();
    // The message's acknowledges are known before the next begins.
    int r = s.failed() != 0 ? s.failed() : s.flush();
    if (r != 0) return r;
    if (!s.acknowledged(i)) {
      if (!last) {
        s.stop();
        if (int e = s.flush()) return e;
      }
      break;
    }
    ++done;
  }
  return done;
}

// Independent probes, as many to a packet as fit.
int probe_many(iic_transport* t, const int* addresses, const IicProbe* hows, int count, int* answers) {
  const UsbBridge* b = bridge_of(t);
  if (b == nullptr) return -ENODEV;
  Stream s(t->context, *b);
  std::vector<uint8_t> sink(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    bool read = hows[i] == IicProbe::read;
    s.keep_together(read ? 5 : 4, read ? 2 : 1);
    s.start(i);
    s.write(i, static_cast<uint8_t>(addresses[i] << 1 | (read ? 1 : 0)));
    if (read) s.read(i, &sink[static_cast<size_t>(i)], 1);
    s.stop();
    if (s.failed() != 0) return s.failed();
  }
  if (int r = s.flush()) return r;
  for (int i = 0; i < count; ++i) answers[i] = s.acknowledged(i) ? 1 : 0;
  return 0;
}

int probe(iic_transport* t, int address, IicProbe how) {
  int answer = 0;
  int r = probe_many(t, &address, &how, 1, &answer);
  return r != 0 ? r : answer;
}

int held(iic_transport*, int) { return 0; }
void close(iic_transport*) {}  // the port layer gives the adapter back

}  // namespace

const iic_transport_ops ch341_transport = {"CH341A", iic_bridge_traits, transfer, probe, probe_many, held, close,
                                           nullptr, nullptr};
