// SPDX-License-Identifier: MIT
// Messages compiled into an adapter's command packets.
#include "bus/bridge_stream.h"

#include <algorithm>
#include <cerrno>

namespace {

// What a result byte of the packet stands for, to draw the bus and tell
// the acknowledges: a start or stop has none.
struct Step {
  BridgeEvent event;
  int value;      // a byte written; for a read, its acknowledge by the adapter (1 ACK)
  bool read;
  int message;    // which message it belongs to (-1 none)
  uint8_t* into;  // where a byte read lands
};

// Commands, how many result bytes they bring back, and what each stands for.
struct Chunk {
  std::vector<uint8_t> bytes;
  int results = 0;
  std::vector<Step> steps;
  void append(const Chunk& more) {
    bytes.insert(bytes.end(), more.bytes.begin(), more.bytes.end());
    results += more.results;
    steps.insert(steps.end(), more.steps.begin(), more.steps.end());
  }
};

// A command stream being compiled, sent a packet at a time.
class Stream {
 public:
  Stream(BusContext* c, const UsbBridge& b, const BridgeDialect& d) : c_(c), b_(b), d_(d) { begin(); }

  void start(int message) {
    Chunk c{{}, 0, {{BridgeEvent::start, 0, false, message, nullptr}}};
    d_.start(b_, in_transfer_, &c.bytes);
    in_transfer_ = true;
    add(c);
  }
  void stop() {
    Chunk c{{}, 0, {{BridgeEvent::stop, 0, false, -1, nullptr}}};
    d_.stop(b_, &c.bytes);
    in_transfer_ = false;
    add(c);
  }
  void write(int message, uint8_t byte) {
    Chunk c{{}, 1, {{BridgeEvent::byte, byte, false, message, nullptr}}};
    d_.write(b_, byte, &c.bytes);
    add(c);
  }
  // n bytes read into bytes, each acknowledged but the last, which is NAKed
  // (an adapter loses the bus otherwise, and the chip lets SDA go).
  void read(int message, uint8_t* bytes, int n) {
    for (int i = 0; i < n && error_ == 0;) {
      if (room() == 0) flush();
      int k = std::min({n - i, d_.most_read, room()});
      if (i + k == n && k > 1) --k;  // the last byte alone, with the command that NAKs it
      bool last = i + k == n;
      Chunk c{{}, k, {}};
      d_.read(b_, k, last, &c.bytes);
      for (int j = 0; j < k; ++j) {
        c.steps.push_back({BridgeEvent::byte, last && j == k - 1 ? 0 : 1, true, message, bytes + i + j});
      }
      add(c);
      i += k;
    }
  }
  // What is added between these goes in one packet: the one compiled so
  // far is sent first when it would not fit.
  void group() { grouping_ = true; }
  void end_group() {
    grouping_ = false;
    add(group_);
    group_ = Chunk{};
  }
  // Sends what is compiled. 0, or a negative errno.
  int flush() {
    if (error_ != 0) return error_;
    std::vector<uint8_t>& bytes = packet_.bytes;
    if (bytes.size() <= d_.packet_begin.size()) return 0;
    if (bytes.size() + d_.packet_end.size() <= static_cast<size_t>(b_.packet)) {
      bytes.insert(bytes.end(), d_.packet_end.begin(), d_.packet_end.end());
    }
    std::vector<uint8_t> results(static_cast<size_t>(packet_.results));
    int r = b_.write(b_.ctx, bytes.data(), static_cast<int>(bytes.size()));
    if (r == 0 && packet_.results > 0) r = b_.read(b_.ctx, results.data(), packet_.results);
    if (r != 0) return error_ = r;
    size_t next = 0;
    for (const Step& s : packet_.steps) {
      if (s.event != BridgeEvent::byte) {
        port_bridge_drew(c_, s.event);
        continue;
      }
      uint8_t result = results[next++];
      if (s.read) {
        *s.into = result;
        port_bridge_drew(c_, s.event, result, s.value != 0);
      } else {
        bool ack = d_.acknowledged(result);
        if (!ack && s.message >= 0) unacknowledged_.push_back(s.message);
        port_bridge_drew(c_, s.event, s.value, ack);
      }
    }
    begin();
    return 0;
  }
  // Whether every write of the message was acknowledged, in what is sent.
  bool acknowledged(int message) const {
    return std::find(unacknowledged_.begin(), unacknowledged_.end(), message) == unacknowledged_.end();
  }

 private:
  void begin() { packet_ = Chunk{d_.packet_begin, 0, {}}; }
  // Result bytes the packet still has room for.
  int room() const { return b_.packet - packet_.results; }
  bool fits(const Chunk& c) const {
    return packet_.bytes.size() + c.bytes.size() + d_.packet_end.size() <= static_cast<size_t>(b_.packet) &&
           packet_.results + c.results <= b_.packet;
  }
  // Into the group being gathered, or into the packet, sent first when the
  // chunk would not fit.
  void add(const Chunk& c) {
    if (grouping_) return group_.append(c);
    if (!fits(c)) flush();
    if (error_ == 0) packet_.append(c);
  }

  BusContext* c_;
  const UsbBridge& b_;
  const BridgeDialect& d_;
  Chunk packet_;
  std::vector<int> unacknowledged_;
  bool in_transfer_ = false;
  int error_ = 0;
  bool grouping_ = false;
  Chunk group_;
};

}  // namespace

int bridge_transfer(iic_transport* t, const BridgeDialect& d, iic_msg* msgs, int count) {
  const UsbBridge* b = port_usb_bridge(t->context);
  if (b == nullptr) return -ENODEV;
  Stream s(t->context, *b, d);
  int done = 0;
  for (int i = 0; i < count; ++i) {
    const iic_msg& m = msgs[i];
    bool read = (m.flags & iic_m_rd) != 0;
    bool last = i + 1 == count;
    s.group();  // the start and the address in one packet
    s.start(i);
    s.write(i, static_cast<uint8_t>(m.addr << 1 | (read ? 1 : 0)));
    s.end_group();
    if (read) {
      s.read(i, m.buf, m.len);
    } else {
      for (int j = 0; j < m.len; ++j) s.write(i, m.buf[j]);
    }
    if (last) s.stop();
    // The message's acknowledges are known before the next begins.
    if (int r = s.flush()) return r;
    if (!s.acknowledged(i)) {
      if (!last) {
        s.stop();
        if (int r = s.flush()) return r;
      }
      break;
    }
    ++done;
  }
  return done;
}

int bridge_probe_many(iic_transport* t, const BridgeDialect& d, const int* addresses, const IicProbe* hows, int count,
                      int* answers) {
  const UsbBridge* b = port_usb_bridge(t->context);
  if (b == nullptr) return -ENODEV;
  Stream s(t->context, *b, d);
  std::vector<uint8_t> sink(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    bool read = hows[i] == IicProbe::read;
    s.group();  // the probe in one packet
    s.start(i);
    s.write(i, static_cast<uint8_t>(addresses[i] << 1 | (read ? 1 : 0)));
    if (read) s.read(i, &sink[static_cast<size_t>(i)], 1);
    s.stop();
    s.end_group();
  }
  if (int r = s.flush()) return r;
  for (int i = 0; i < count; ++i) answers[i] = s.acknowledged(i) ? 1 : 0;
  return 0;
}

int bridge_probe(iic_transport* t, const BridgeDialect& d, int address, IicProbe how) {
  int answer = 0;
  int r = bridge_probe_many(t, d, &address, &how, 1, &answer);
  return r != 0 ? r : answer;
}

int bridge_held(iic_transport*, int) { return 0; }

void bridge_close(iic_transport*) {}
