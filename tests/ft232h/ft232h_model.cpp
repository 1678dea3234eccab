// SPDX-License-Identifier: MIT
// The FT232H model: its MPSSE engine run on the bench's bus.
#include "ft232h/ft232h_model.h"

#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

#include "sim/bench.h"
#include "util/context.h"

namespace {

// Device and configuration descriptors: bcdDevice 9.00 (an FT232H) or 7.00
// (an FT2232H, whose interface A is modelled), one interface, bulk in 0x81
// and out 0x02 of 64 bytes.
std::vector<uint8_t> descriptors(bool ft2232h) {
  return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x03, 0x04, static_cast<uint8_t>(ft2232h ? 0x10 : 0x14), 0x60, 0x00,
          static_cast<uint8_t>(ft2232h ? 0x07 : 0x09), 1, 2, 3, 1,  //
          9, 2, 32, 0, 1, 1, 0, 0x80, 50,                           //
          9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,                       //
          7, 5, 0x81, 2, 64, 0, 0,                                  //
          7, 5, 0x02, 2, 64, 0, 0};
}

constexpr int32_t mcr = 4;
constexpr uint8_t ad0 = 0x01, ad1 = 0x02, ad2 = 0x04;

const char* product_name(bool ft2232h) { return ft2232h ? "Dual RS232-HS" : "Single RS232-HS"; }

}  // namespace

struct Ft232h::State : UsbDeviceModel {
  Ft232hOptions options;
  std::unique_ptr<ModelBench> bench;
  UMockdevTestbed* testbed = nullptr;
  Ft232hCounts counts;
  std::deque<uint8_t> replies;  // towards the host
  std::vector<uint8_t> pending;  // a command not whole yet
  bool mpsse = false;
  uint8_t value = 0xFF, direction = 0, drive_zero = 0;
  int divisor = 0;
  bool divide_by_5 = true, three_phase = false;
  bool scl = true, sda = true;  // the bus as the bench has it
  bool read_unended = false;

  // Each kind of violation logged once.
  void violation(const std::string& what) {
    if (std::find(counts.violations.begin(), counts.violations.end(), what) == counts.violations.end()) {
      counts.violations.push_back(what);
    }
  }

  // A pin as the engine drives it: let go (high) unless it is an output
  // driving 0.
  bool pin(uint8_t bit) const { return (direction & bit) == 0 || (value & bit) != 0; }
  void apply() {
    bool clock = pin(ad0), data = pin(ad1);
    bench::write(bench->context(), bench->base() + mcr, (data ? 0x01 : 0) | (clock ? 0x02 : 0) | 0x08);
    bool new_scl = bench::scl(bench->context()), new_sda = bench::sda(bench->context());
    if (scl && new_scl && sda != new_sda) {  // a start or a stop
      if (read_unended) counts.violations.push_back("a read ended without its last byte NAKed");
      read_unended = false;
    }
    scl = new_scl;
    sda = new_sda;
    // Pushed high by the engine while a chip pulls it low.
    bool pushed = (direction & ad1) != 0 && (drive_zero & ad1) == 0 && (value & ad1) != 0;
    if (pushed && !new_sda && new_scl) violation("SDA driven high while a chip pulls it low");
  }
  // One bit clocked: data out on AD1 (when given), sampled from AD2 with
  // SCL high.
  bool clock_bit(int out) {
    if ((direction & ad0) == 0) violation("a clock on AD0 while it is an input");
    check_clock();
    if (out >= 0) value = static_cast<uint8_t>(out ? value | ad1 : value & ~ad1);
    apply();
    value |= ad0;
    apply();
    bool seen = sda;
    value &= static_cast<uint8_t>(~ad0);
    apply();
    return seen;
  }
  void set_clock() {
    double base = divide_by_5 ? 12e6 : 60e6;
    counts.hertz = base / ((1.0 + divisor) * 2) * (three_phase ? 2.0 / 3 : 1);
  }
  // The clock as it runs a bit: each clock too fast for the chips logged once.
  void check_clock() {
    if (counts.hertz <= static_cast<double>(options.fastest) * 1.01 || counts.hertz == too_fast) return;
    too_fast = counts.hertz;
    counts.violations.push_back("a clock of " + std::to_string(static_cast<long>(counts.hertz)) +
                                " Hz, faster than the bench's chips take");
  }
  double too_fast = 0;
  // The clocks take their time, counted from when they began (so that the
  // model's own work on the bench, slower under a sanitizer, is inside it):
  // what comes after them is answered no sooner.
  std::chrono::steady_clock::time_point clocked;
  void take_time(std::chrono::steady_clock::time_point began, long bits) {
    if (counts.hertz <= 0) return;
    clocked = std::max(began, clocked) + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(static_cast<double>(bits) / counts.hertz));
  }
  std::chrono::steady_clock::time_point ready_at() override { return std::max(clocked, std::chrono::steady_clock::now()); }

  // The length of the command at c, or 0 when it is not whole yet.
  static size_t command_length(const std::vector<uint8_t>& c, size_t at) {
    size_t left = c.size() - at;
    uint8_t op = c[at];
    size_t need = 1;
    switch (op) {
      case 0x80: case 0x82: case 0x86: case 0x9E: case 0x8F: need = 3; break;
      case 0x8E: need = 2; break;
      case 0x13: need = 3; break;
      case 0x22: need = 2; break;
      case 0x20: need = 3; break;
      case 0x11:
        if (left < 3) return 0;
        need = 3 + static_cast<size_t>(c[at + 1] | c[at + 2] << 8) + 1;
        break;
      default: need = 1;
    }
    return left >= need ? need : 0;
  }

  void run(const uint8_t* c) {
    uint8_t op = c[0];
    switch (op) {
      case 0x80: value = c[1]; direction = c[2]; apply(); break;
      case 0x82: break;  // the high byte: nothing on it
      case 0x81: replies.push_back(static_cast<uint8_t>(0xF8 | (scl ? ad0 : 0) | (sda ? ad1 | ad2 : 0))); break;
      case 0x83: replies.push_back(0xFF); break;
      case 0x86: divisor = c[1] | c[2] << 8; set_clock(); break;
      case 0x8A: divide_by_5 = false; set_clock(); break;
      case 0x8B: divide_by_5 = true; set_clock(); break;
      case 0x8C: three_phase = true; set_clock(); break;
      case 0x8D: three_phase = false; set_clock(); break;
      case 0x96: counts.adaptive = true; break;
      case 0x97: counts.adaptive = false; break;
      case 0x84: case 0x85: case 0x87: break;
      case 0x9E:
        if (options.ft2232h) {  // an FT232H's command alone
          replies.insert(replies.end(), {0xFA, op});
          counts.violations.push_back("drive-only-zero (0x9E) sent to an FT2232H");
          break;
        }
        drive_zero = c[1];
        counts.open_drain = (drive_zero & (ad0 | ad1)) == (ad0 | ad1);
        break;
      case 0x11: {
        int n = (c[1] | c[2] << 8) + 1;
        for (int i = 0; i < n; ++i) {
          for (int b = 7; b >= 0; --b) clock_bit((c[3 + i] >> b) & 1);
        }
        read_unended = false;
        break;
      }
      case 0x13: {
        int bits = c[1] + 1;
        for (int b = 0; b < bits; ++b) clock_bit((c[2] >> (7 - b)) & 1);
        if (bits == 1) read_unended = (c[2] & 0x80) == 0;  // a byte read acknowledged: more to come
        break;
      }
      case 0x20: {
        int n = (c[1] | c[2] << 8) + 1;
        for (int i = 0; i < n; ++i) {
          int byte = 0;
          for (int b = 0; b < 8; ++b) byte = byte << 1 | (clock_bit(-1) ? 1 : 0);
          replies.push_back(static_cast<uint8_t>(byte));
        }
        break;
      }
      case 0x8E:
      case 0x8F: {  // clocks with no data: bits, or bytes of 8
        long bits = op == 0x8E ? c[1] + 1 : ((c[1] | c[2] << 8) + 1) * 8L;
        auto began = std::chrono::steady_clock::now();
        for (long b = 0; b < bits; ++b) clock_bit(-1);
        take_time(began, bits);
        break;
      }
      case 0x22: {
        int bits = c[1] + 1, got = 0;
        for (int b = 0; b < bits; ++b) got = got << 1 | (clock_bit(-1) ? 1 : 0);
        replies.push_back(static_cast<uint8_t>(got));
        break;
      }
      default:
        replies.insert(replies.end(), {0xFA, op});
        if (op != 0xAB) counts.violations.push_back("an unknown command " + usb_hex(op));  // 0xAB: the host's sync
    }
  }

  void control(const uint8_t* setup, std::vector<uint8_t>* reply) override {
    int type = setup[0], request = setup[1], v = setup[2] | setup[3] << 8;
    if (ftdi_common_reply(setup, product_name(options.ft2232h), options.serial, reply)) return;
    if (type == 0x40 && request == 0x0B) {  // bit mode: mask in the low byte, mode in the high
      counts.bitmode = v;
      mpsse = (v >> 8) == 0x02;
      if ((v >> 8) == 0) {  // reset: the pins let go
        direction = 0;
        apply();
      }
    }
  }
  int bulk_out(int, const uint8_t* data, int length) override {
    if (!mpsse) return 0;  // nothing listens in UART mode here
    pending.insert(pending.end(), data, data + length);
    size_t at = 0;
    while (at < pending.size()) {
      size_t n = command_length(pending, at);
      if (n == 0) break;
      run(pending.data() + at);
      at += n;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
    return 0;
  }
  int bulk_in(int, uint8_t* data, int length) override { return ftdi_bulk_in(&replies, 0x32, data, length); }
};

Ft232h::Ft232h(const Ft232hOptions& options) : state_(new State) {
  State& s = *state_;
  s.options = options;
  s.bench.reset(new ModelBench(options.bench, options.trace));
  s.apply();
  s.testbed = umockdev_testbed_new();
  UsbIdentity id = {0x0403, options.ft2232h ? 0x6010 : 0x6014, options.ft2232h ? 0x0700 : 0x0900, "FTDI",
                    product_name(options.ft2232h), options.serial, descriptors(options.ft2232h)};
  add_usb_device(s.testbed, options.bus, options.device, 5, id);
  s.driver = "ftdi_sio";
  s.unplug_after = options.unplug_after;
  s.claimed_elsewhere = options.claimed;
  s.attach(s.testbed, usb_node(options.bus, options.device));
}

Ft232h::~Ft232h() {
  state_->detach();
  g_object_unref(state_->testbed);
}

Ft232hCounts Ft232h::counts() const {
  const UsbKernelCounts k = state_->kernel_counts();
  std::lock_guard<std::mutex> hold(state_->lock);
  Ft232hCounts counts = state_->counts;
  counts.bulk_out = k.bulk_out;
  counts.bulk_in = k.bulk_in;
  counts.claims = k.claims;
  counts.releases = k.releases;
  counts.driver_attached = k.driver_attached;
  return counts;
}

std::string Ft232h::transcript() const { return state_->bench->transcript(); }
