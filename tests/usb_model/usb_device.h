// SPDX-License-Identifier: MIT
// A USB device for libusb without hardware: a device in a umockdev testbed,
// as sysfs and usbfs show it, whose usbdevfs requests are answered here.
// The kernel's part is done once for every model: the URBs submitted and
// reaped, the interface claimed by one program at a time and given back, a
// kernel driver attached until a program detaches it, the device unplugged
// after so many bulk transfers. A model answers its control requests and
// its bulk endpoints.
#ifndef PLLTUNE_TESTS_USB_MODEL_USB_DEVICE_H
#define PLLTUNE_TESTS_USB_MODEL_USB_DEVICE_H

#include <umockdev.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// What a device says it is.
struct UsbIdentity {
  int vendor = 0, product = 0, bcd_device = 0;
  std::string manufacturer, product_name, serial;
  std::vector<uint8_t> descriptors;  // device and configuration descriptors, as usbfs reads them
};

// The device added to a testbed at bus, number and hub port: its sysfs path.
std::string add_usb_device(UMockdevTestbed* testbed, int bus, int number, int port, const UsbIdentity& identity);
// The node libusb opens ("/dev/bus/usb/001/005").
std::string usb_node(int bus, int number);
// Lets every user into the testbed but leaves the node readable and
// writable by root only, as a system without the udev rule has it.
void usb_node_for_root_only(UMockdevTestbed* testbed, const std::string& node);
// A byte as a model's violations name it ("0xAB").
std::string usb_hex(int byte);

// What every FTDI chip answers alike: its strings (the product's name and
// serial number), and its modem status, latency timer and a blank EEPROM.
// true when the request was one of these, with its reply.
bool ftdi_common_reply(const uint8_t* setup, const std::string& product, const std::string& serial,
                       std::vector<uint8_t>* reply);
// An FTDI chip's bulk in, what waits taken from waiting: packets of 64
// bytes, each the two status bytes (modem, line) and up to 62 more. The
// bytes put in data.
int ftdi_bulk_in(std::deque<uint8_t>* waiting, uint8_t modem_status, uint8_t* data, int length);

// A USB string descriptor of text.
std::vector<uint8_t> usb_string_descriptor(const std::string& text);

// What the kernel side saw.
struct UsbKernelCounts {
  long control = 0;  // control transfers
  long bulk_out = 0;  // bulk transfers to the device
  long bulk_in = 0;   // and from it
  bool driver_attached = false;
  long detaches = 0;
  long attaches = 0;
  long claims = 0;    // the interface claimed
  long releases = 0;  // and given back
};

class UsbDeviceModel {
 public:
  virtual ~UsbDeviceModel();
  // Answers the node's requests from now on.
  void attach(UMockdevTestbed* testbed, const std::string& node);
  void detach();
  UsbKernelCounts kernel_counts() const;
  void reset_kernel_counts();  // all but whether the driver is attached

  // A kernel driver bound to it ("ftdi_sio"), or "" for none.
  std::string driver;
  bool claimed_elsewhere = false;  // another program holds the interface: busy
  long unplug_after = -1;          // bulk transfers answered before the device goes away
  mutable std::mutex lock;         // held while a request is answered

 protected:
  // A control request (its setup packet); the reply to send back.
  virtual void control(const uint8_t* setup, std::vector<uint8_t>* reply) = 0;
  // A bulk transfer out: 0, or an errno the URB ends with.
  virtual int bulk_out(int endpoint, const uint8_t* data, int length) = 0;
  // A bulk transfer in: the bytes put in data.
  virtual int bulk_in(int endpoint, uint8_t* data, int length) = 0;
  // When the transfer just answered may be reaped (now: at once).
  virtual std::chrono::steady_clock::time_point ready_at() { return std::chrono::steady_clock::now(); }

  UsbKernelCounts kernel_;

 private:
  static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  gboolean ioctl(UMockdevIoctlClient* client);

  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
  std::string node_;
  long bulk_ = 0;
  UMockdevIoctlClient* claimed_by_ = nullptr;  // the program that holds the interface
  std::deque<UMockdevIoctlData*> done_;  // URBs to reap
  std::chrono::steady_clock::time_point ready_;
};

struct BusContext;

// What hangs on a model's lines: the bench's serial adapter and chips, in a
// context of their own apart from any bus of the process, and the bench's
// transcript of the bus when trace names a file.
class ModelBench {
 public:
  ModelBench(const std::string& spec, const std::string& trace);
  ~ModelBench();
  ModelBench(const ModelBench&) = delete;
  ModelBench& operator=(const ModelBench&) = delete;
  BusContext* context() const { return context_; }
  int32_t base() const { return base_; }  // the serial adapter's UART
  std::string transcript() const;         // so far ("" without a file)

 private:
  BusContext* context_;
  int32_t base_ = 0;
  std::string trace_;
};

// Whether this process runs inside umockdev (umockdev-wrapper).
bool in_umockdev();

#endif
