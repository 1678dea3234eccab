// SPDX-License-Identifier: MIT
// The kernel's part of a USB device under umockdev: usbdevfs requests.
#include "usb_model/usb_device.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/bench.h"
#include "trace/bus_trace.h"
#include "util/context.h"

namespace {

// Pads with zeros to three digits, as the usbfs paths and the BUSNUM and DEVNUM properties below
// are written: 5 gives "005".
std::string three(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%03d", n);
  return b;
}

// Gives an empty string for a file that can't be opened as well as for an empty one, so a caller
// can't tell the two apart.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string usb_node(int bus, int number) { return "/dev/bus/usb/" + three(bus) + "/" + three(number); }

std::string usb_hex(int byte) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", byte);
  return b;
}

// Answers the control requests handled here and returns true; for others it returns false and
// leaves reply untouched, so the caller can try its own. The 16-bit value comes low byte first:
// for a string request 0x0302, the high byte 3 is the descriptor type and the low byte 2 picks the
// product name.
bool ftdi_common_reply(const uint8_t* setup, const std::string& product, const std::string& serial,
                       std::vector<uint8_t>* reply) {
  int type = setup[0], request = setup[1], value = setup[2] | setup[3] << 8;
  if (type == 0x80 && request == 6 && (value >> 8) == 3) {  // a string
    // Index 0 is the list of languages, here US English alone (0x0409, low byte first); an index
    // above 2 gets the serial number.
    int index = value & 0xFF;
    *reply = index == 0   ? std::vector<uint8_t>{4, 3, 0x09, 0x04}
             : index == 1 ? usb_string_descriptor("FTDI")
             : index == 2 ? usb_string_descriptor(product)
                          : usb_string_descriptor(serial);
    return true;
  }
  if (type != 0xC0) return false;
  if (request == 0x05) *reply = {0x01, 0x60};  // modem status
  if (request == 0x0A) *reply = {1};           // latency timer
  if (request == 0x90) *reply = {0xFF, 0xFF};  // EEPROM word: blank
  return request == 0x05 || request == 0x0A || request == 0x90;
}

// Fills data as FTDI chips do, each 64-byte packet starting with two status bytes and carrying at
// most 62 bytes of payload. With 100 bytes waiting and length 128, the packets carry 62 and 38,
// and 104 is returned. With nothing waiting the answer is still the two status bytes. What doesn't
// fit stays in waiting for the next read.
int ftdi_bulk_in(std::deque<uint8_t>* waiting, uint8_t modem_status, uint8_t* data, int length) {
  constexpr int packet = 64;
  int n = 0;
  for (int p = 0; p + 2 <= length; p += packet) {
    data[p] = modem_status;
    data[p + 1] = 0x60;
    n = p + 2;
    for (int k = 2; k < packet && p + k < length && !waiting->empty(); ++k) {
      data[p + k] = waiting->front();
      waiting->pop_front();
      n = p + k + 1;
    }
    if (waiting->empty()) break;
  }
  return n;
}

// Two header bytes, then each character as a 16-bit unit with a zero high byte, so plain ASCII
// text is expected. The first byte is the total size: "FTDI" gives 10. That byte holds the size
// for texts of up to 126 characters.
std::vector<uint8_t> usb_string_descriptor(const std::string& text) {
  std::vector<uint8_t> d = {0, 3};
  for (char c : text) {
    d.push_back(static_cast<uint8_t>(c));
    d.push_back(0);
  }
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

std::string add_usb_device(UMockdevTestbed* testbed, int bus, int number, int port, const UsbIdentity& identity) {
  std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" + std::to_string(bus) + "-" +
                     std::to_string(port);
  std::string node = usb_node(bus, number);
  char ids[64];
  std::snprintf(ids, sizeof ids, "A: idVendor=%04x\nA: idProduct=%04x\nA: bcdDevice=%04x\n", identity.vendor,
                identity.product, identity.bcd_device);
  std::ostringstream device;
  // umockdev wants the node name without its "/dev/", hence the substr. The device number follows
  // the kernel's numbering, 128 minors to a bus: bus 1, device 5 is 189:4. An empty serial leaves
  // its attribute out altogether.
  device << "P: " << path << "\nN: " << node.substr(5) << "\n"
         << "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" << node << "\n"
         << "E: BUSNUM=" << three(bus) << "\nE: DEVNUM=" << three(number) << "\n"
         << "A: busnum=" << bus << "\nA: devnum=" << number << "\n"
         << "A: dev=189:" << (bus - 1) * 128 + number - 1 << "\n"
         << ids << (identity.serial.empty() ? "" : "A: serial=" + identity.serial + "\n")
         << "A: manufacturer=" << identity.manufacturer << "\nA: product=" << identity.product_name
         << "\nA: speed=12\nA: bConfigurationValue=1\nA: bNumConfigurations=1\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed, device.str().c_str(), &error)) {
    throw std::runtime_error(std::string("umockdev: ") + error->message);
  }
  // Set apart from the text description because descriptors are raw bytes, zeros included.
  umockdev_testbed_set_attribute_binary(testbed, ("/sys" + path).c_str(), "descriptors",
                                        const_cast<uint8_t*>(identity.descriptors.data()),
                                        identity.descriptors.size());
  return "/sys" + path;
}

// Opens the testbed's directories and sockets to all users but leaves the USB node to its owner,
// so that a program run as another user is refused at the node itself and not on the way to it.
void usb_node_for_root_only(UMockdevTestbed* testbed, const std::string& node) {
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  std::string dir = root;
  g_free(root);
  // umockdev's sockets are made in the testbed by the program itself.
  std::error_code ignored;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    if (e.is_directory(ignored) || e.is_socket(ignored)) chmod(e.path().c_str(), 0777);
  }
  // The iterator doesn't visit the directory it starts from, so the root is opened separately.
  chmod(dir.c_str(), 0777);
  chmod((dir + node).c_str(), 0600);
}

// A constructor that throws gets no destructor call, so each failure below destroys the context
// itself before throwing.
ModelBench::ModelBench(const std::string& spec, const std::string& trace) : context_(context_create()), trace_(trace) {
  std::string why;
  if (bench::configure(context_, spec.c_str(), &why) != 0) {
    context_destroy(context_, 2);
    throw std::runtime_error("bench: " + why);
  }
  base_ = bench::adapter_base(context_, true);
  bench::grant(context_, base_, 7, 1);
  if (!trace.empty()) {
    std::string error = bustrace::open_outputs(context_, "1 us", trace.c_str(), nullptr);
    if (!error.empty()) {
      context_destroy(context_, 2);
      throw std::runtime_error(error);
    }
  }
}

ModelBench::~ModelBench() {
  // The trace is finished while the context still exists, since both its calls take it.
  if (!trace_.empty()) bustrace::finish(context_, 0, bench::ticks(context_) + 1);
  context_destroy(context_, 0);
}

std::string ModelBench::transcript() const { return trace_.empty() ? "" : read_text(trace_); }

bool in_umockdev() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "umockdev") != nullptr;
}

UsbDeviceModel::~UsbDeviceModel() { detach(); }

// The driver member must be set before this call, as whether a driver is attached at the start is
// derived from it. The signal handlers keep a bare pointer to this object, which must therefore
// stay where it is until detach.
void UsbDeviceModel::attach(UMockdevTestbed* testbed, const std::string& node) {
  testbed_ = testbed;
  node_ = node;
  kernel_.driver_attached = !driver.empty();
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
  // A program that ends, or closes the node, gives its interface back.
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                                                gpointer self) {
                     auto* model = static_cast<UsbDeviceModel*>(self);
                     std::lock_guard<std::mutex> hold(model->lock);
                     // Only the holder's departure frees the interface; another client closing the
                     // node leaves the claim alone.
                     if (model->claimed_by_ == client) model->claimed_by_ = nullptr;
                   }),
                   this);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), handler_, &error)) {
    throw std::runtime_error(std::string("umockdev: ") + error->message);
  }
}

void UsbDeviceModel::detach() {
  // Makes a second call do nothing, so the destructor can follow an explicit detach, or an object
  // never attached.
  if (handler_ == nullptr) return;
  GError* error = nullptr;
  umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), &error);
  // URBs submitted but never reaped still hold the reference taken at submission.
  for (UMockdevIoctlData* u : done_) g_object_unref(u);
  done_.clear();
  g_object_unref(handler_);
  handler_ = nullptr;
}

UsbKernelCounts UsbDeviceModel::kernel_counts() const {
  std::lock_guard<std::mutex> hold(lock);
  return kernel_;
}

// Whether the driver is attached is state and not a count, so it survives the reset. The bulk_
// total that unplug_after is compared with isn't touched either.
void UsbDeviceModel::reset_kernel_counts() {
  std::lock_guard<std::mutex> hold(lock);
  bool attached = kernel_.driver_attached;
  kernel_ = UsbKernelCounts{};
  kernel_.driver_attached = attached;
}

gboolean UsbDeviceModel::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  return static_cast<UsbDeviceModel*>(self)->ioctl(client);
}

// Plays usbfs for one request and returns TRUE to mark it handled. The lock is held throughout, so
// control, bulk_out, bulk_in and ready_at run under it and must not call kernel_counts or
// reset_kernel_counts, which would take it again.
gboolean UsbDeviceModel::ioctl(UMockdevIoctlClient* client) {
  std::lock_guard<std::mutex> hold(lock);
  gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  auto complete = [&](int result, int errno_value) {
    umockdev_ioctl_client_complete(client, result, errno_value);
    return TRUE;
  };
  // Negative means never. With 3, three bulk transfers are carried out and later requests find the
  // device gone; control transfers don't count.
  bool unplugged = unplug_after >= 0 && bulk_ >= unplug_after;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
      // No optional capability is offered.
      std::memset(d->data, 0, sizeof(uint32_t));
      return complete(0, 0);
    }
    case USBDEVFS_GETDRIVER: {
      if (!kernel_.driver_attached) return complete(-1, ENODATA);
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
      auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
      std::snprintf(g->driver, sizeof g->driver, "%s", driver.c_str());
      return complete(0, 0);
    }
    // The wrapper that carries a request to the interface's driver. Disconnecting with no driver
    // attached fails with ENODATA; connecting succeeds even when the model has no driver, but then
    // changes nothing.
    case USBDEVFS_IOCTL: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
      auto* io = reinterpret_cast<usbdevfs_ioctl*>(d->data);
      if (io->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!kernel_.driver_attached) return complete(-1, ENODATA);
        kernel_.driver_attached = false;
        ++kernel_.detaches;
      } else if (io->ioctl_code == static_cast<int>(USBDEVFS_CONNECT) && !driver.empty()) {
        kernel_.driver_attached = true;
        ++kernel_.attaches;
      }
      return complete(0, 0);
    }
    case USBDEVFS_DISCONNECT_CLAIM:  // the driver detached and the interface claimed at once
    case USBDEVFS_CLAIMINTERFACE: {
      bool detach_too = request == USBDEVFS_DISCONNECT_CLAIM;
      if (unplugged) return complete(-1, ENODEV);
      // A client may claim again what it already holds. A plain claim is also refused while the
      // driver is attached, whereas the combined request detaches it first.
      bool held = claimed_elsewhere || (claimed_by_ != nullptr && claimed_by_ != client);
      if (held || (!detach_too && kernel_.driver_attached)) return complete(-1, EBUSY);
      if (detach_too && kernel_.driver_attached) {
        kernel_.driver_attached = false;
        ++kernel_.detaches;
      }
      claimed_by_ = client;
      ++kernel_.claims;
      return complete(0, 0);
    }
    case USBDEVFS_RELEASEINTERFACE:
      // A release by a client that isn't the holder succeeds without being counted.
      if (claimed_by_ == client) {
        claimed_by_ = nullptr;
        ++kernel_.releases;
      }
      return complete(unplugged ? -1 : 0, unplugged ? ENODEV : 0);
    case USBDEVFS_SUBMITURB: {
      if (unplugged) return complete(-1, ENODEV);
      UMockdevIoctlData* u = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
      auto* urb = reinterpret_cast<usbdevfs_urb*>(u->data);
      // Follows the pointer inside the URB to the program's own buffer.
      UMockdevIoctlData* buffer =
          umockdev_ioctl_data_resolve(u, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &error);
      if (buffer == nullptr) return complete(-1, EFAULT);
      urb->status = 0;
      urb->actual_length = 0;
      if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
        ++kernel_.control;
        uint8_t* setup = buffer->data;
        // A control buffer starts with the 8-byte setup packet, its last two bytes the length
        // asked for, low byte first; the data follows at offset 8. A longer reply is cut: asked
        // for 4 bytes of a 10-byte descriptor, the program gets 4.
        int length = setup[6] | setup[7] << 8;
        std::vector<uint8_t> reply;
        control(setup, &reply);
        if (static_cast<int>(reply.size()) > length) reply.resize(static_cast<size_t>(length));
        if (!reply.empty()) std::memcpy(setup + 8, reply.data(), reply.size());
        urb->actual_length = static_cast<int>(reply.size());
      } else if ((urb->endpoint & 0x80) == 0) {
        ++bulk_;
        ++kernel_.bulk_out;
        // bulk_out returns 0 or a positive errno. The submission succeeds either way; the program
        // sees the failure in the URB's status when it reaps it.
        int e = bulk_out(urb->endpoint, buffer->data, urb->buffer_length);
        urb->status = -e;
        urb->actual_length = e == 0 ? urb->buffer_length : 0;
      } else {
        ++bulk_;
        ++kernel_.bulk_in;
        urb->actual_length = bulk_in(urb->endpoint, buffer->data, urb->buffer_length);
        // Holds back the reaping of the whole queue, not just of this URB, until the time the
        // model gives.
        ready_ = ready_at();
      }
      // The reference keeps the URB alive past this request, until it is reaped or detach drops
      // it.
      g_object_ref(u);
      done_.push_back(u);
      return complete(0, 0);
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      // Both forms answer at once, the blocking one too. URBs finished before the unplugging can
      // still be reaped; ENODEV comes only when none is ready.
      if (done_.empty() || std::chrono::steady_clock::now() < ready_) return complete(-1, unplugged ? ENODEV : EAGAIN);
      UMockdevIoctlData* urb = done_.front();
      done_.pop_front();
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
      // The program gets back the address of the URB it submitted, by which it recognises the
      // transfer. The reference is dropped only after that.
      umockdev_ioctl_data_set_ptr(d, 0, urb);
      g_object_unref(urb);
      return complete(0, 0);
    }
    case USBDEVFS_DISCARDURB:
      return complete(-1, EINVAL);  // every URB is complete at once
    default:  // set configuration or interface, reset, clear halt
      return complete(unplugged ? -1 : 0, unplugged ? ENODEV : 0);
  }
}
