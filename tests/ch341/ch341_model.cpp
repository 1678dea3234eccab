// SPDX-License-Identifier: MIT
// The CH341A model: its command stream run on the bench's bus.
#include "ch341/ch341_model.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "sim/bench.h"
#include "trace/bus_trace.h"
#include "util/context.h"

namespace {

// Device and configuration descriptors: a CH341A in I2C mode (bcdDevice
// 3.04), one vendor interface, bulk in 0x82 and out 0x02 of 32 bytes and
// an interrupt in 0x81, full speed.
const uint8_t descriptors[] = {
    18, 1, 0x10, 0x01, 0xFF, 0, 0, 8, 0x86, 0x1A, 0x12, 0x55, 0x04, 0x03, 0, 2, 0, 1,  //
    9, 2, 39, 0, 1, 1, 0, 0x80, 48,                                                    //
    9, 4, 0, 0, 3, 0xFF, 1, 2, 0,                                                      //
    7, 5, 0x82, 2, 32, 0, 0,                                                           //
    7, 5, 0x02, 2, 32, 0, 0,                                                           //
    7, 5, 0x81, 3, 8, 0, 1};

constexpr int packet = 32;
constexpr int32_t mcr = 4;
constexpr long clocks[] = {20000, 100000, 400000, 750000};

UsbIdentity identity() {
  return {0x1a86, 0x5512, 0x0304, "", "USB UART-LPT", "",
          std::vector<uint8_t>(descriptors, descriptors + sizeof descriptors)};
}

}  // namespace

// Plays the adapter's command stream on the bench: bulk_out cuts the host's data into packets, run
// turns their commands into line changes, and what the chips answer waits in results until bulk_in
// fetches it. Breaches of the protocol are noted in counts.violations and not raised as errors.
struct Ch341::State : UsbDeviceModel {
  Ch341Options options;
  std::unique_ptr<ModelBench> bench;  // on its lines
  BusContext* bench_context = nullptr;
  UMockdevTestbed* testbed = nullptr;
  std::string node;
  int32_t base = 0;  // the bench adapter's UART
  Ch341Counts counts;
  std::deque<uint8_t> results;  // towards the host
  bool scl = true, sda = true;
  bool read_unended = false;  // the last byte read was acknowledged, and the read goes on

  // Moves both lines with one write to the modem-control register, where a set bit releases a line
  // and a clear one pulls it low: both high writes 0x0B, both low 0x08.
  void lines(bool clock, bool data) {
    scl = clock;
    sda = data;
    bench::write(bench_context, base + mcr, (data ? 0x01 : 0) | (clock ? 0x02 : 0) | 0x08);
  }
  // An acknowledged last byte tells the chip to send another, so it may hold SDA when the master
  // wants the bus. receive does not call this, since a further read command, even in a later
  // packet, properly continues the read.
  void ended_read(const char* by) {
    if (read_unended) counts.violations.push_back(std::string("a read ended by a ") + by + " without its last byte NAKed");
    read_unended = false;
  }
  void start() {
    ended_read("start");
    // SDA must rise while SCL is still low; with SCL high the rise would be a stop.
    if (!scl) {  // a repeated start
      lines(false, true);
      lines(true, true);
    }
    lines(true, false);
    lines(false, false);
  }
  void stop() {
    ended_read("stop");
    // SDA goes low under a low clock first, so that its rise with SCL high makes the stop.
    lines(false, false);
    lines(true, false);
    lines(true, true);
  }
  // One bit out; the level SDA has with SCL high.
  bool bit(bool value) {
    lines(false, value);
    lines(true, value);
    // Sampled before the clock falls, because a chip puts out its next bit right after the falling
    // edge. This is the level on the wire, so a chip pulling SDA low is seen even when value is
    // true.
    bool seen = bench::sda(bench_context);
    lines(false, value);
    return seen;
  }
  // A byte out: whether it was acknowledged.
  bool send(uint8_t byte) {
    ended_read("write");
    for (int i = 7; i >= 0; --i) bit(((byte >> i) & 1) != 0);
    // The ninth clock leaves SDA released, so a low level can only come from a chip that
    // acknowledges.
    return !bit(true);
  }
  // Sends ones to leave SDA to the chip, gathers eight bits with the highest first, then drives
  // the acknowledge itself: low if ack is true.
  uint8_t receive(bool ack) {
    int byte = 0;
    for (int i = 0; i < 8; ++i) byte = byte << 1 | (bit(true) ? 1 : 0);
    bit(!ack);
    read_unended = ack;
    return static_cast<uint8_t>(byte);
  }

  // One packet of the stream.
  void run(const uint8_t* p, int length) {
    if (length == 0) return;
    if (p[0] != 0xAA) {
      counts.violations.push_back("a packet that does not begin with 0xAA but " + usb_hex(p[0]) +
                                  " (a stream over 32 bytes?)");
      return;
    }
    for (int i = 1; i < length; ++i) {
      uint8_t c = p[i];
      if (c == 0x00) return;  // the stream's end: the rest is ignored
      if (c == 0x74) {
        start();
      } else if (c == 0x75) {
        stop();
      } else if ((c & 0xE0) == 0x80) {
        // The low five bits count the data bytes that follow: 0x82 sends two. A bare 0x80 sends
        // one and is the only form that puts an acknowledge into results.
        int n = c & 0x1F;
        int count = n == 0 ? 1 : n;
        // i + count is the index of the last data byte. In a full packet with the command at index
        // 1, 30 bytes end at 31 and fit, while 31 would end at 32; such a write is refused before
        // a bit is sent.
        if (i + count >= length) {
          counts.violations.push_back("a write of " + std::to_string(count) + " bytes past its packet's end");
          return;
        }
        for (int k = 0; k < count; ++k) {
          bool ack = send(p[++i]);
          if (n == 0) results.push_back(ack ? 0x00 : 0x80);  // a bare write tells its acknowledge
        }
      } else if ((c & 0xC0) == 0xC0) {
        // A count acknowledges each of its bytes, so a read has to finish with a bare 0xC0: 0xC2
        // then 0xC0 reads three bytes and NAKs the third.
        int n = c & 0x3F;
        if (n == 0) {
          results.push_back(receive(false));
        } else {
          for (int k = 0; k < n; ++k) results.push_back(receive(true));
        }
      } else if ((c & 0xF0) == 0x60 && (c & 0x0C) == 0) {
        // The low two bits pick the clock, so 0x61 is 100 kHz. The rate is only recorded and
        // checked; the bench's lines move as before.
        counts.hertz = clocks[c & 3];
        if (counts.hertz > options.fastest) {
          counts.violations.push_back("a clock of " + std::to_string(counts.hertz / 1000) +
                                      " kHz, faster than the bench's chips take (" +
                                      std::to_string(options.fastest / 1000) + " kHz)");
        }
      } else if ((c & 0xE0) == 0x40) {
        // a wait: the bench has no time to pass
      } else {
        // The length of an unknown command is unknown too, so the rest of this packet is dropped.
        counts.violations.push_back("an unknown command " + usb_hex(c));
        return;
      }
    }
  }

  void control(const uint8_t*, std::vector<uint8_t>*) override {}
  int bulk_out(int endpoint, const uint8_t* data, int length) override {
    if (endpoint != 0x02) return EPIPE;
    // Each 32-byte piece is run as a packet of its own and needs its own 0xAA: 40 bytes run as 32
    // and 8.
    for (int at = 0; at < length; at += packet) run(data + at, std::min(packet, length - at));
    return 0;
  }
  // A packet of results at most.
  int bulk_in(int endpoint, uint8_t* data, int length) override {
    if (endpoint != 0x82) return 0;
    int n = 0;
    // Results that do not fit stay queued for the next call; an empty queue gives 0 bytes.
    while (n < std::min(length, packet) && !results.empty()) {
      data[n++] = results.front();
      results.pop_front();
    }
    return n;
  }
};

Ch341::Ch341(const Ch341Options& options) : state_(new State) {
  State& s = *state_;
  s.options = options;
  s.bench.reset(new ModelBench(options.bench, options.trace));
  s.bench_context = s.bench->context();
  s.base = s.bench->base();
  // Needs bench_context and base from the lines above, and leaves the bus idle before the device
  // is attached.
  s.lines(true, true);
  s.testbed = umockdev_testbed_new();
  s.node = usb_node(options.bus, options.device);
  add_usb_device(s.testbed, options.bus, options.device, 3, identity());
  if (options.second_adapter) add_usb_device(s.testbed, options.bus, options.device + 1, 4, identity());
  s.claimed_elsewhere = options.claimed;
  s.unplug_after = options.unplug_after;
  s.attach(s.testbed, s.node);
}

Ch341::~Ch341() {
  State& s = *state_;
  // Detaches while the testbed still exists; the reference to it is dropped afterwards.
  s.detach();
  g_object_unref(s.testbed);
}

Ch341Counts Ch341::counts() const {
  const UsbKernelCounts k = state_->kernel_counts();
  std::lock_guard<std::mutex> hold(state_->lock);
  Ch341Counts counts = state_->counts;
  counts.bulk_out = k.bulk_out;
  counts.bulk_in = k.bulk_in;
  counts.claims = k.claims;
  counts.releases = k.releases;
  return counts;
}

// Clears the counters only: queued results, line levels and an unended read carry over.
void Ch341::reset_counts() {
  state_->reset_kernel_counts();
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->counts = Ch341Counts{};
}

std::string Ch341::transcript() const { return state_->bench->transcript(); }

std::string Ch341::node() const { return state_->node; }

void Ch341::node_for_root_only() { usb_node_for_root_only(state_->testbed, state_->node); }
