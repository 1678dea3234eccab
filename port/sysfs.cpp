// SPDX-License-Identifier: MIT
// What sysfs says of a device: its driver, its attributes, the USB device
// it lies under. Read by the backends and by plltune ports alike; it calls
// nothing of theirs.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "port/port_backend.h"

// Links such as those under /dev/serial/by-id are resolved first, because /sys/class/tty knows
// only the final name. "" when the device or its driver link is absent.
std::string tty_driver_of(const std::string& device) {
  char* real = realpath(device.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string name = real;
  // realpath allocated this buffer; name holds a copy.
  std::free(real);
  name = name.substr(name.rfind('/') + 1);
  return sysfs_link_name("/sys/class/tty/" + name + "/device/driver");
}

// A file that cannot be opened and an empty attribute both give "".
std::string sysfs_attribute(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool sysfs_usb_device(std::string dir, SysfsUsb* usb) {
  // Looks in dir and up to four levels above. Appending "/.." lets the kernel climb from the real
  // directory even where dir is a symbolic link. *usb is untouched when none has both numbers.
  for (int up = 0; up < 5; ++up, dir += "/..") {
    std::string busnum = sysfs_attribute(dir + "/busnum"), devnum = sysfs_attribute(dir + "/devnum");
    if (busnum.empty() || devnum.empty()) continue;
    usb->bus = std::atoi(busnum.c_str());
    usb->device = std::atoi(devnum.c_str());
    std::string vendor = sysfs_attribute(dir + "/idVendor"), product = sysfs_attribute(dir + "/idProduct");
    // The IDs are hexadecimal text, "0403" being 1027; -1 marks a missing one.
    usb->vendor = vendor.empty() ? -1 : std::strtol(vendor.c_str(), nullptr, 16);
    usb->product = product.empty() ? -1 : std::strtol(product.c_str(), nullptr, 16);
    usb->serial = sysfs_attribute(dir + "/serial");
    usb->name = sysfs_attribute(dir + "/product");
    return true;
  }
  return false;
}

std::string sysfs_link_name(const std::string& link) {
  char target[PATH_MAX];
  // readlink adds no terminating zero, so one byte is kept back for it.
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  std::string name = target;
  return name.substr(name.rfind('/') + 1);
}

