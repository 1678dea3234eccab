// SPDX-License-Identifier: MIT
// The FT232R model: usbdevfs requests from umockdev, the chip's rules, and
// the bench's serial adapter on its pins.
#include "ft232r/ft232r_model.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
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

constexpr int packet = 64;       // bulk in: 2 status bytes, then data
constexpr size_t to_host = 256;  // the chip's buffer towards the host
constexpr uint8_t dtr = 0x10, rts = 0x04, cts = 0x08, dsr = 0x20, dcd = 0x40;
constexpr int32_t mcr = 4, msr = 6;

std::vector<uint8_t> string_descriptor(const std::string& s) {
  std::vector<uint8_t> d = {0, 3};
  for (char c : s) {
    d.push_back(static_cast<uint8_t>(c));
    d.push_back(0);
  }
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

}  // namespace

struct Ft232r::State {
  Ft232rOptions options;
  BusContext* bench_context = context_create();  // its bench and transcript, apart from any bus of the process
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  std::string node;
  int32_t base = 0;  // the bench adapter's UART
  mutable std::mutex lock;
  Ft232rCounts counts;
  long bulk = 0;                       // bulk transfers so far, for the unplug
  std::deque<UMockdevIoctlData*> done;  // URBs to reap
  std::chrono::steady_clock::time_point ready;  // when the last bulk in may be reaped
  std::deque<uint8_t> fifo;            // samples towards the host
  uint8_t pins = 0xFF;                 // as driven
  bool syncbb = false;
  double divisor = 312.5;              // 9600 baud, as the chip starts
  std::chrono::steady_clock::time_point clocked;  // when the states written so far have been clocked out

  double states_per_second() const { return options.clock_factor * 3e6 / divisor; }

  bool asserted(uint8_t pin) const { return ((pins & pin) != 0) != !options.ttl; }

  // The pins as the chip samples them: outputs as driven, inputs from the
  // adapter's lines.
  uint8_t sample() {
    int32_t status = bench::read(bench_context, base + msr);
    uint8_t s = pins & static_cast<uint8_t>(dtr | rts);
    auto in = [&](int32_t bit, uint8_t pin) {
      if (((status & bit) != 0) != !options.ttl) s |= pin;
    };
    in(0x10, cts);
    in(0x20, dsr);
    in(0x80, dcd);
    s |= 0x83;  // TXD, RXD and RI unconnected: pulled up (an idle RS-232 input reads high too)
    return s;
  }
  void drive(uint8_t b) {
    pins = b;
    bench::write(bench_context, base + mcr, (asserted(dtr) ? 0x01 : 0) | (asserted(rts) ? 0x02 : 0) | 0x08);
  }

  // A vendor or standard control request; the reply, or false to stall.
  bool control(const uint8_t* setup, std::vector<uint8_t>* reply) {
    int type = setup[0], request = setup[1], value = setup[2] | setup[3] << 8;
    ++counts.control;
    if (type == 0x80 && request == 6 && (value >> 8) == 3) {  // a string
      int index = value & 0xFF;
      *reply = index == 0   ? std::vector<uint8_t>{4, 3, 0x09, 0x04}
               : index == 1 ? string_descriptor("FTDI")
               : index == 2 ? string_descriptor("FT232R USB UART")
                            : string_descriptor(options.serial);
      return true;
    }
    if (type == 0x40) {
      if (request == 0x0B) {  // bit mode: mask in the low byte, mode in the high
        counts.bitmode = value;
        syncbb = (value >> 8) == 0x04;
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
      return true;  // reset, modem control, flow, baud rate, data, latency
    }
    if (type == 0xC0) {
      if (request == 0x05) *reply = {0x01, 0x60};       // modem status
      if (request == 0x0A) *reply = {1};                // latency timer
      if (request == 0x0C) *reply = {sample()};         // the pins now
      if (request == 0x90) *reply = {0xFF, 0xFF};       // EEPROM word: blank
      return true;
    }
    return true;
  }

  // Bulk out: each byte driven after the pins are sampled. 0, or an errno.
  int bulk_out(const uint8_t* data, int length) {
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
  int bulk_in(uint8_t* data, int length) {
    int n = 0;
    for (int p = 0; p + 2 <= length; p += packet) {
      data[p] = 0x01;
      data[p + 1] = 0x60;
      n = p + 2;
      for (int k = 2; k < packet && p + k < length && !fifo.empty(); ++k) {
        data[p + k] = fifo.front();
        fifo.pop_front();
        ++counts.bytes_in;
        n = p + k + 1;
      }
      if (fifo.empty()) break;
    }
    return n;
  }

  void complete(UMockdevIoctlClient* client, int result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
  }

  gboolean ioctl(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> hold(lock);
    gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    if (std::getenv("FT232R_LOG")) std::fprintf(stderr, "ft232r: ioctl 0x%lx\n", request);
    bool unplugged = options.unplug_after >= 0 && bulk >= options.unplug_after;
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
        std::memset(d->data, 0, sizeof(uint32_t));
        complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_GETDRIVER: {
        if (!counts.driver_attached) {
          complete(client, -1, ENODATA);
          return TRUE;
        }
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
        auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        std::strcpy(g->driver, "ftdi_sio");
        complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_IOCTL: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
        auto* io = reinterpret_cast<usbdevfs_ioctl*>(d->data);
        if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
          if (!counts.driver_attached) {
            complete(client, -1, ENODATA);
            return TRUE;
          }
          counts.driver_attached = false;
          ++counts.detaches;
        } else if (io->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
          counts.driver_attached = true;
          ++counts.attaches;
        }
        complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_DISCONNECT_CLAIM:  // ftdi_sio detached and the interface claimed at once
        if (unplugged) {
          complete(client, -1, ENODEV);
        } else if (options.claimed) {
          complete(client, -1, EBUSY);
        } else {
          if (counts.driver_attached) ++counts.detaches;
          counts.driver_attached = false;
          complete(client, 0, 0);
        }
        return TRUE;
      case USBDEVFS_CLAIMINTERFACE:
        if (unplugged) {
          complete(client, -1, ENODEV);
        } else if (options.claimed || counts.driver_attached) {
          complete(client, -1, EBUSY);
        } else {
          complete(client, 0, 0);
        }
        return TRUE;
      case USBDEVFS_SUBMITURB: {
        if (unplugged) {
          complete(client, -1, ENODEV);
          return TRUE;
        }
        UMockdevIoctlData* u = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(u, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &error);
        if (buffer == nullptr) {
          complete(client, -1, EFAULT);
          return TRUE;
        }
        urb->status = 0;
        urb->actual_length = 0;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
          uint8_t* setup = buffer->data;
          int length = setup[6] | setup[7] << 8;
          std::vector<uint8_t> reply;
          control(setup, &reply);
          if (static_cast<int>(reply.size()) > length) reply.resize(static_cast<size_t>(length));
          if (!reply.empty()) std::memcpy(setup + 8, reply.data(), reply.size());
          urb->actual_length = static_cast<int>(reply.size());
        } else if (urb->endpoint == 0x02) {
          ++bulk;
          ++counts.bulk_out;
          int e = bulk_out(buffer->data, urb->buffer_length);
          urb->status = -e;
          urb->actual_length = e == 0 ? urb->buffer_length : 0;
        } else if (urb->endpoint == 0x81) {
          ++bulk;
          ++counts.bulk_in;
          urb->actual_length = bulk_in(buffer->data, urb->buffer_length);
          ready = std::max(clocked, std::chrono::steady_clock::now() + std::chrono::milliseconds(options.bulk_in_ms));
        }
        g_object_ref(u);
        done.push_back(u);
        complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: {
        if (done.empty() || std::chrono::steady_clock::now() < ready) {
          complete(client, -1, unplugged ? ENODEV : EAGAIN);
          return TRUE;
        }
        UMockdevIoctlData* urb = done.front();
        done.pop_front();
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        umockdev_ioctl_data_set_ptr(d, 0, urb);
        g_object_unref(urb);
        complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_DISCARDURB:
        complete(client, -1, EINVAL);  // every URB is complete at once
        return TRUE;
      default:  // release, set configuration or interface, reset, clear halt
        complete(client, unplugged ? -1 : 0, unplugged ? ENODEV : 0);
        return TRUE;
    }
  }
};

namespace {

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer state) {
  return static_cast<Ft232r::State*>(state)->ioctl(client);
}

std::string three(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", n);
  return b;
}

// An FT232R on the bus at port, as sysfs and usbfs show it; its sysfs path.
std::string add_usb_device(UMockdevTestbed* testbed, int bus, int number, int port, const std::string& serial) {
  std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" + std::to_string(bus) + "-" +
                     std::to_string(port);
  std::string node = "/dev/bus/usb/" + three(bus) + "/" + three(number);
  std::ostringstream device;
  device << "P: " << path << "\nN: " << node.substr(5) << "\n"
         << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" << node << "\n"
         << "E: BUSNUM=" << three(bus) << "\nE: DEVNUM=" << three(number) << "\n"
         << "A: busnum=" << bus << "\nA: devnum=" << number << "\n"
         << "A: dev=189:" << (bus - 1) * 128 + number - 1 << "\n"
         << "A: idVendor=0403\nA: idProduct=6001\nA: bcdDevice=0600\nA: serial=" << serial << "\n"
         << "A: manufacturer=FTDI\nA: product=FT232R USB UART\nA: speed=12\nA: bConfigurationValue=1\n"
         << "A: bNumConfigurations=1\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, device.str().c_str(), &error)) {
    throw std::runtime_error(std::string("umockdev: ") + error->message);
  }
  umockdev_testbed_set_attribute_binary(testbed, ("/sys" + path).c_str(), "descriptors", descriptors,
                                        sizeof descriptors);
  return "/sys" + path;
}

}  // namespace

bool in_umockdev() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "umockdev") != nullptr;
}

Ft232r::Ft232r(const Ft232rOptions& options) : state_(new State) {
  State& s = *state_;
  s.options = options;
  std::string why;
  if (bench::configure(s.bench_context, options.bench.c_str(), &why) != 0) throw std::runtime_error("bench: " + why);
  s.base = bench::adapter_base(s.bench_context, true);
  bench::grant(s.bench_context, s.base, 7, 1);
  if (!options.trace.empty()) {
    std::string error = bustrace::open_outputs(s.bench_context, "1 us", options.trace.c_str(), nullptr);
    if (!error.empty()) throw std::runtime_error(error);
  }
  s.testbed = umockdev_testbed_new();
  s.node = "/dev/bus/usb/" + three(options.bus) + "/" + three(options.device);
  GError* error = nullptr;
  std::string sys = add_usb_device(s.testbed, options.bus, options.device, 1, options.serial);
  if (options.second_cable) add_usb_device(s.testbed, options.bus, options.device + 1, 2, "PLLT0002");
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
  s.handler = umockdev_ioctl_base_new();
  g_signal_connect(s.handler, "handle-ioctl", G_CALLBACK(on_ioctl), &s);
  if (!umockdev_testbed_attach_ioctl(s.testbed, s.node.c_str(), s.handler, &error)) {
    throw std::runtime_error(std::string("umockdev: ") + error->message);
  }
}

Ft232r::~Ft232r() {
  State& s = *state_;
  GError* error = nullptr;
  umockdev_testbed_detach_ioctl(s.testbed, s.node.c_str(), &error);
  for (UMockdevIoctlData* u : s.done) g_object_unref(u);
  g_object_unref(s.handler);
  g_object_unref(s.testbed);
  if (!s.options.trace.empty()) bustrace::finish(s.bench_context, 0, bench::ticks(s.bench_context) + 1);
  context_destroy(s.bench_context, 0);
}

Ft232rCounts Ft232r::counts() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->counts;
}

void Ft232r::reset_counts() {
  std::lock_guard<std::mutex> hold(state_->lock);
  bool attached = state_->counts.driver_attached;
  state_->counts = Ft232rCounts{};
  state_->counts.driver_attached = attached;
}

std::string Ft232r::transcript() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  std::ifstream in(state_->options.trace);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Ft232r::node() const { return state_->node; }

void Ft232r::node_for_root_only() {
  gchar* root = umockdev_testbed_get_root_dir(state_->testbed);
  std::string dir = root;
  g_free(root);
  // umockdev's sockets are made in the testbed by the program itself.
  std::error_code ignored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    if (e.is_directory(ignored) || e.is_socket(ignored)) chmod(e.path().c_str(), 0777);
  }
  chmod(dir.c_str(), 0777);
  chmod((dir + state_->node).c_str(), 0600);
}
