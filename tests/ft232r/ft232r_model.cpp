// SPDX-License-Identifier: MIT
// The FT232R model: usbdevfs requests from umockdev, the chip's rules, and
// the bench's serial adapter on its pins.
#include "ft232r/ft232r_model.h"

#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "sim/bench.h"
#include "usb_model/usb_device.h"
#include "trace/bus_trace.h"
#include "util/context.h"

namespace {

// Device and configuration descriptors: FT232R (bcdDevice 6.00), one
// interface, bulk in 0x81 and out 0x02 of 64 bytes, full speed.
uint8_t descriptors[] = {
    18, 1, 0x00, 0x02, 0, 0, 0, 8, 0x03, 0x04, 0x01, 0x60, 0x00, 0x06, 1, 2, 3, 1,  //
    9, 2, 32, 0, 1, 1, 0, 0xA0, 45,                                                 //
    9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,                                             //
    7, 5, 0x81, 2, 64, 0, 0,                                                        //
    7, 5, 0x02, 2, 64, 0, 0};

constexpr size_t to_host = 256;  // the chip's buffer towards the host
constexpr int32_t mcr = 4, msr = 6;

}  // namespace

struct Ft232r::State : UsbDeviceModel {
  Ft232rOptions options;
  std::unique_ptr<ModelBench> bench;  // on its lines
  BusContext* bench_context = nullptr;
  UMockdevTestbed* testbed = nullptr;
  std::string node;
  int32_t base = 0;  // the bench adapter's UART
  Ft232rCounts counts;
  std::deque<uint8_t> fifo;            // samples towards the host
  uint8_t pins = 0xFF;                 // as driven
  bool syncbb = false;
  double divisor = 312.5;              // 9600 baud, as the chip starts
  std::chrono::steady_clock::time_point clocked;  // when the states written so far have been clocked out

  double states_per_second() const { return options.clock_factor * 3e6 / divisor; }

  bool asserted(uint8_t pin) const { return ((pins & pin) != 0) != !options.ttl; }

  // The pins as the chip samples them: outputs as driven, inputs from the
  // adapter's lines, the rest pulled up (an idle RS-232 input reads high
  // too).
  uint8_t sample() {
    const Ft232rOptions::Wiring& w = options.wiring;
    int32_t status = bench::read(bench_context, base + msr);
    uint8_t outputs = static_cast<uint8_t>(w.sda_out | w.scl_out);
    uint8_t s = static_cast<uint8_t>((pins & outputs) | ~outputs);
    auto in = [&](int32_t bit, uint8_t pin) {
      if (pin == 0) return;
      s = ((status & bit) != 0) != !options.ttl ? s | pin : s & static_cast<uint8_t>(~pin);
    };
    in(0x10, w.scl_in);  // CTS follows SCL on the bench's adapter
    in(0x20, w.sda_in);  // DSR, SDA
    in(0x80, w.dcd);
    return s;
  }
  void drive(uint8_t b) {
    pins = b;
    const Ft232rOptions::Wiring& w = options.wiring;
    bench::write(bench_context, base + mcr,
                 (asserted(w.sda_out) ? 0x01 : 0) | (asserted(w.scl_out) ? 0x02 : 0) | 0x08);
  }

  // A vendor or standard control request, and its reply.
  void control(const uint8_t* setup, std::vector<uint8_t>* reply) override {
    int type = setup[0], request = setup[1], value = setup[2] | setup[3] << 8;
    if (ftdi_common_reply(setup, "FT232R USB UART", options.serial, reply)) return;
    if (type == 0x40) {
      if (request == 0x0B) {  // bit mode: mask in the low byte, mode in the high
        counts.bitmode = value;
        syncbb = (value >> 8) == 0x04;
        const Ft232rOptions::Wiring& w = options.wiring;
        uint8_t mask = static_cast<uint8_t>(value & 0xFF);
        if (syncbb && (mask & ~w.brought_out) != 0) {
          counts.violations.push_back("drives pins the cable does not bring out (mask " + std::to_string(mask) + ")");
        } else if (syncbb && mask != (w.sda_out | w.scl_out)) {
          counts.violations.push_back("drives pins that are not the adapter's outputs (mask " + std::to_string(mask) + ")");
        }
        if (syncbb) {
          fifo.clear();
          drive(pins);
        }
      }
      if (request == 0x03) {  // baud rate: the divisor n + k/8, k's code split over wValue and wIndex
        static const int eighths[] = {0, 4, 2, 1, 3, 5, 6, 7};
        int index = setup[4] | setup[5] << 8;
        int n = value & 0x3FFF;
        int code = (value >> 14) | (index & 1) << 2;
        divisor = n + eighths[code] / 8.0;
        if (n == 0) divisor = 1;  // 3 MBd
        if (n == 1 && code == 0) divisor = 1.5;  // 2 MBd
        counts.divisor = divisor;
      }
      return;  // reset, modem control, flow, baud rate, data, latency
    }
    if (type == 0xC0 && request == 0x0C) *reply = {sample()};  // the pins now
  }

  // Bulk out: each byte driven after the pins are sampled. 0, or an errno.
  int bulk_out(int, const uint8_t* data, int length) override {
    counts.bytes_out += length;
    if (syncbb) {  // the states take the clock's time
      auto now = std::chrono::steady_clock::now();
      auto duration = std::chrono::duration<double>(length / states_per_second());
      clocked = std::max(now, clocked) + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
    }
    for (int i = 0; i < length; ++i) {
      if (!syncbb) continue;
      if (fifo.size() >= to_host) return EPIPE;  // the host read too little back
      fifo.push_back(sample());
      drive(data[i]);
    }
    counts.most_unread = std::max<long>(counts.most_unread, static_cast<long>(fifo.size()));
    return 0;
  }
  // Bulk in: packets of two status bytes and up to 62 samples.
  int bulk_in(int, uint8_t* data, int length) override {
    size_t waiting = fifo.size();
    int n = ftdi_bulk_in(&fifo, 0x01, data, length);
    counts.bytes_in += static_cast<long>(waiting - fifo.size());
    return n;
  }

  // The samples come back no sooner than the clock makes them.
  std::chrono::steady_clock::time_point ready_at() override {
    return std::max(clocked, std::chrono::steady_clock::now() + std::chrono::milliseconds(options.bulk_in_ms));
  }
};

namespace {

UsbIdentity identity(const std::string& serial) {
  return {0x0403, 0x6001, 0x0600, "FTDI", "FT232R USB UART", serial,
          std::vector<uint8_t>(descriptors, descriptors + sizeof descriptors)};
}

}  // namespace

Ft232r::Ft232r(const Ft232rOptions& options) : state_(new State) {
  State& s = *state_;
  s.options = options;
  s.bench.reset(new ModelBench(options.bench, options.trace));
  s.bench_context = s.bench->context();
  s.base = s.bench->base();
  s.testbed = umockdev_testbed_new();
  s.node = usb_node(options.bus, options.device);
  GError* error = nullptr;
  std::string sys = add_usb_device(s.testbed, options.bus, options.device, 1, identity(options.serial));
  if (options.second_cable) add_usb_device(s.testbed, options.bus, options.device + 1, 2, identity("PLLT0002"));
  // The tty ftdi_sio made of it: the usb-serial port under the interface,
  // and its tty, which sysfs links to the port.
  std::string port = sys + "/" + std::to_string(options.bus) + "-1:1.0/" + options.tty;
  std::ostringstream tty;
  tty << "P: " << sys.substr(4) << "/" << options.bus << "-1:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
      << "A: bInterfaceNumber=00\n\n"
      << "P: " << port.substr(4) << "\nE: SUBSYSTEM=usb-serial\n\n"
      << "P: " << port.substr(4) << "/tty/" << options.tty << "\nN: " << options.tty << "\nE: SUBSYSTEM=tty\nA: dev=188:0\nE: DEVNAME=/dev/" << options.tty
      << "\n";
  if (!umockdev_testbed_add_from_string(s.testbed, tty.str().c_str(), &error)) {
    throw std::runtime_error(std::string("umockdev: ") + error->message);
  }
  umockdev_testbed_set_attribute_link(s.testbed, (port + "/tty/" + options.tty).c_str(), "device", "../..");
  s.driver = "ftdi_sio";
  s.claimed_elsewhere = options.claimed;
  s.unplug_after = options.unplug_after;
  s.attach(s.testbed, s.node);
}

Ft232r::~Ft232r() {
  State& s = *state_;
  s.detach();
  g_object_unref(s.testbed);
}

Ft232rCounts Ft232r::counts() const {
  const UsbKernelCounts k = state_->kernel_counts();
  std::lock_guard<std::mutex> hold(state_->lock);
  Ft232rCounts counts = state_->counts;
  counts.control = k.control;
  counts.bulk_out = k.bulk_out;
  counts.bulk_in = k.bulk_in;
  counts.driver_attached = k.driver_attached;
  counts.detaches = k.detaches;
  counts.attaches = k.attaches;
  return counts;
}

void Ft232r::reset_counts() {
  state_->reset_kernel_counts();
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->counts = Ft232rCounts{};
}

std::string Ft232r::transcript() const { return state_->bench->transcript(); }

std::string Ft232r::node() const { return state_->node; }

void Ft232r::node_for_root_only() { usb_node_for_root_only(state_->testbed, state_->node); }
