// SPDX-License-Identifier: MIT
// A CH341A in its I2C mode (USB 1a86:5512), through libusb-1.0: the adapter
// found by what names it, its interface claimed for one bus and given back
// at the end, its bus clock set, and its bulk endpoints offered as a pipe of
// command packets (port/usb_bridge.h).
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "port/port_backend.h"
#include "port/port_select.h"
#include "port/port_value.h"
#include "port/usb_bridge.h"
#include "trace/bus_trace.h"
#include "util/context.h"
#include "util/shutdown.h"
#include "util/text.h"

namespace {

// Opens one USB adapter for a bus and turns it into a pair of packet callbacks that other code
// reaches through the bridge it offers. Configuring gives back whatever the bus held before,
// starts libusb, picks and claims the device, registers the teardown, sends the clock command and
// only then offers the bridge. From there write_packet and read_results carry the traffic, sharing
// one Ch341 kept in the bus's context. The first failed transfer sets its lost flag, and both
// callbacks then refuse until the bus is configured again.
constexpr uint16_t vendor = 0x1a86, product = 0x5512;
constexpr unsigned char endpoint_out = 0x02, endpoint_in = 0x82;
constexpr int packet_size = 32;
constexpr unsigned timeout_ms = 1000;  // a packet is answered at once: a second is an adapter gone

struct Ch341 {
  libusb_context* usb = nullptr;
  libusb_device_handle* handle = nullptr;
  bool claimed = false;
  bool lost = false;
  std::string value;  // "ch341" or "ch341:d:1/5", for messages
  std::string description;
  // Offered by address, so it has to stay in place until release withdraws it.
  UsbBridge bridge{};
  BusContext* context = nullptr;
};

Ch341* adapter_of(BusContext* c) { return &context_state<Ch341>(c); }

// Undoes as much as was set up, so it serves a half-opened adapter as well as a working one. The
// bridge is withdrawn first, while its handle is still open; then interface, handle and libusb
// context go in that order, each needing the next. Clearing the fields makes a second call
// harmless, as when a failed configure is followed by the registered teardown.
void release(Ch341* a) {
  port_offer_bridge(a->context, nullptr);
  if (a->claimed) libusb_release_interface(a->handle, 0);
  if (a->handle != nullptr) libusb_close(a->handle);
  if (a->usb != nullptr) libusb_exit(a->usb);
  a->claimed = false;
  a->handle = nullptr;
  a->usb = nullptr;
}

int release_at_end(BusContext* c, int status, bool) {
  if (Ch341* a = context_find<Ch341>(c)) release(a);
  return status;
}

// The adapter gone: said once, and every transfer after it fails at once.
int lost(Ch341* a, int code) {
  if (!a->lost) {
    // Set before port_fail, which calls shutdown_give_up unless the bus keeps its failures.
    a->lost = true;
    port_fail(a->context, 1,
              port_value_prefix(a->context) + shown(a->value) + ": the adapter stopped answering (" +
                  libusb_error_name(code) + "); was it unplugged?");
  }
  return -EIO;
}

// One packet out: 0, or libusb's error.
int send(Ch341* a, const uint8_t* bytes, int count) {
  UsbBusy busy;
  int sent = 0;
  int r = libusb_bulk_transfer(a->handle, endpoint_out, const_cast<uint8_t*>(bytes), count, &sent, timeout_ms);
  count_system_call();
  // A transfer can succeed and still be short: 20 bytes sent of 32 leaves a command cut off, so it
  // counts as an I/O error.
  return r != 0 ? r : sent != count ? LIBUSB_ERROR_IO : 0;
}

int write_packet(void* ctx, const uint8_t* bytes, int count) {
  Ch341* a = static_cast<Ch341*>(ctx);
  if (a->lost) return -EIO;
  // Too long a packet is the caller's error: nothing is sent and the adapter is not marked lost.
  if (count > packet_size) return -EMSGSIZE;
  int r = send(a, bytes, count);
  return r != 0 ? lost(a, r) : 0;
}

int read_results(void* ctx, uint8_t* bytes, int count) {
  Ch341* a = static_cast<Ch341*>(ctx);
  if (a->lost) return -EIO;
  UsbBusy busy;
  for (int got = 0; got < count;) {
    uint8_t packet[packet_size];
    int n = 0;
    // Asks for a whole packet even when fewer bytes are wanted, since libusb reports an overflow
    // if the device sends more than the buffer was said to hold.
    int r = libusb_bulk_transfer(a->handle, endpoint_in, packet, packet_size, &n, timeout_ms);
    count_system_call();
    if (r != 0) return lost(a, r);
    // An empty packet makes no progress and would keep the loop going, so it is treated as a
    // timeout.
    if (n == 0) return lost(a, LIBUSB_ERROR_TIMEOUT);
    // Bytes beyond count are dropped: with count 40 and 32 already read, a packet of 10 gives 8,
    // and got ends at 42.
    std::copy(packet, packet + std::min(n, count - got), bytes + got);
    got += n;
  }
  return 0;
}

// Bus 1, address 5 gives d:1/5, without padding; open_adapter compares this text exactly with the
// name asked for.
std::string place(libusb_device* d) {
  return "d:" + std::to_string(libusb_get_bus_number(d)) + "/" + std::to_string(libusb_get_device_address(d));
}

std::string node_of(libusb_device* d) {
  char path[32];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", libusb_get_bus_number(d), libusb_get_device_address(d));
  return path;
}

// The CH341As plugged in, in the order of their places.
std::vector<libusb_device*> adapters(libusb_device** list, ssize_t count) {
  // These pointers are borrowed from the list and hold only until open_adapter frees it.
  std::vector<libusb_device*> found;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vendor && d.idProduct == product) {
      found.push_back(list[i]);
    }
  }
  std::sort(found.begin(), found.end(), [](libusb_device* x, libusb_device* y) {
    // Compared as numbers, so bus 2 comes before bus 10.
    return std::make_pair(libusb_get_bus_number(x), libusb_get_device_address(x)) <
           std::make_pair(libusb_get_bus_number(y), libusb_get_device_address(y));
  });
  return found;
}

// The one which names, opened and its interface claimed: 0, or 2 with why
// set.
int open_adapter(Ch341* a, const std::string& which, std::string* why) {
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(a->usb, &list);
  std::vector<libusb_device*> found = adapters(list, count < 0 ? 0 : count);
  libusb_device* chosen = nullptr;
  for (libusb_device* d : found) {
    // Without a name, an adapter is taken only when it is the sole one; with two or more, chosen
    // stays null and the message lists them.
    if (which.empty() ? found.size() == 1 : place(d) == which) chosen = d;
  }
  int status = 0;
  if (chosen == nullptr && which.empty() && found.size() > 1) {
    std::string names;
    for (libusb_device* d : found) names += " " + place(d);
    *why = shown(a->value) + ": " + std::to_string(found.size()) + " CH341A adapters; name one:" + names;
    status = 2;
  } else if (chosen == nullptr) {
    *why = shown(a->value) + ": no CH341A " + (which.empty() ? std::string("found") : "at " + which) +
           " (in its I2C mode its USB ids are 1a86:5512; at 1a86:5523 it is in its serial mode, which a jumper on "
           "the board changes; plltune ports lists the adapters it sees)";
    status = 2;
  } else if (int r = libusb_open(chosen, &a->handle); r != 0) {
    // Keeps release from closing a handle that was never opened.
    a->handle = nullptr;
    *why = shown(a->value) + ": " +
           (r == LIBUSB_ERROR_ACCESS ? "no write access to " + node_of(chosen) +
                                           ", the adapter's USB device node: install the udev rule "
                                           "/usr/lib/udev/rules.d/70-plltune-usb.rules (group plugdev) and join plugdev"
                                     : std::string("cannot open the adapter: ") + libusb_error_name(r));
    status = 2;
  } else if (int claim = libusb_claim_interface(a->handle, 0); claim != 0) {
    *why = shown(a->value) + ": " + (claim == LIBUSB_ERROR_BUSY ? std::string("busy: another program holds the adapter")
                                                                : std::string("cannot claim the adapter: ") +
                                                                      libusb_error_name(claim));
    // An interface held elsewhere gives status 2, any other claim failure 1; the handle is open by
    // now and the caller's release closes it.
    status = claim == LIBUSB_ERROR_BUSY ? 2 : 1;
  } else {
    a->claimed = true;
    a->description = "CH341A " + place(chosen) + " (ch341:" + shown(which) + ")";
  }
  // Freed after the last use of chosen; an open handle keeps its own reference to the device.
  libusb_free_device_list(list, 1);
  return status;
}

// The speed command's code of a clock.
uint8_t speed_code(long hertz) {
  // Rounds up to the next step: 100000 gives 1, 100001 gives 2, and anything above 400000 gives 3.
  return hertz <= 20000 ? 0 : hertz <= 100000 ? 1 : hertz <= 400000 ? 2 : 3;
}

}  // namespace

int ch341_configure(BusContext* c, const PortValue& value, std::string* why) {
  UsbBusy busy;  // a signal meanwhile finds the adapter opened and its teardown registered
  Ch341* a = adapter_of(c);
  // Must come before the state is overwritten, or the earlier handle and claim would be lost while
  // still open.
  release(a);
  *a = Ch341{};
  a->context = c;
  a->value = value.usb.empty() ? "ch341" : "ch341:" + value.usb;
  if (libusb_init(&a->usb) != 0) {
    a->usb = nullptr;
    *why = "ch341: cannot start libusb, which drives the adapter (no USB on this machine?)";
    return 1;
  }
  if (int status = open_adapter(a, value.usb, why)) {
    release(a);
    return status;
  }
  shutdown_register(c, Teardown::port, release_at_end);
  a->bridge = UsbBridge{write_packet, read_results, a, packet_size, value.hertz, a->description.c_str(), false, true};
  // The clock, set once: the stream's first command, alone.
  const uint8_t speed[] = {0xAA, static_cast<uint8_t>(0x60 | speed_code(value.hertz)), 0x00};
  // Goes through send, not write_packet, so that a failure is returned in why instead of being
  // reported by port_fail. At 100000 Hz the second byte is 0x61.
  if (int r = send(a, speed, sizeof speed)) {
    *why = shown(a->value) + ": the adapter does not answer (" + libusb_error_name(r) + ")";
    release(a);
    return 1;
  }
  bustrace::reset_lines(c, true, true);
  port_offer_bridge(c, &a->bridge);
  return 0;
}
