// SPDX-License-Identifier: MIT
// The adapters' candidates from sysfs: attributes and links read, nothing
// opened but files under /sys.
#include "port/port_list.h"

#include "port/port_backend.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr int ftdi_vendor = 0x0403;
// The USB adapters that make I2C themselves, by their ids, and the value
// that names one by its place.
struct UsbI2c {
  int vendor, product;
  const char* value;
};
constexpr UsbI2c usb_i2c_adapters[] = {{0x1a86, 0x5512, "ch341:d:"}};

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  // Natural order by the number that ends a name: ttyS2 before ttyS10,
  // i2c-2 before i2c-10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    size_t da = a.find_last_not_of("0123456789") + 1, db = b.find_last_not_of("0123456789") + 1;
    if (da < a.size() && db < b.size() && a.compare(0, da, b, 0, db) == 0) {
      return std::atol(a.c_str() + da) < std::atol(b.c_str() + db);
    }
    return a < b;
  });
  return names;
}

PortFound port(PortFound::Kind kind, const std::string& device, const std::string& driver = "") {
  PortFound p;
  p.kind = kind;
  p.device = device;
  p.driver = driver;
  return p;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The USB device a sysfs directory is or lies under, into p.
bool read_usb(const std::string& dir, PortFound* p) {
  SysfsUsb usb;
  if (!sysfs_usb_device(dir, &usb)) return false;
  p->bus = usb.bus;
  p->address = usb.device;
  p->vendor = static_cast<int>(usb.vendor);
  p->product = static_cast<int>(usb.product);
  p->serial = usb.serial;
  p->name = usb.name;
  return true;
}

std::string cable_by_serial(const PortFound& p) {
  char text[32];
  std::snprintf(text, sizeof text, "ftdi:s:0x%04x:0x%04x:", p.vendor, p.product);
  return text + p.serial;
}

void list_ttys(std::vector<PortFound>* found) {
  for (const std::string& name : entries("/sys/class/tty")) {
    std::string dir = "/sys/class/tty/" + name;
    if (!exists(dir + "/device")) continue;  // a virtual terminal, a pty
    // The serial core's own port and controller devices stand between a
    // UART's tty and the driver that found it (serial8250, serial).
    std::string driver = sysfs_link_name(dir + "/device/driver"), up = dir + "/device/..";
    for (int hop = 0; hop < 2 && (driver == "port" || driver == "ctrl"); ++hop, up += "/..") {
      driver = sysfs_link_name(up + "/driver");
    }
    PortFound p = port(PortFound::Kind::tty, "/dev/" + name, driver);
    // The 8250 driver makes ttyS0-ttyS31 whether or not a UART answers; an
    // absent one has type 0.
    if (sysfs_attribute(dir + "/type") == "0") continue;
    read_usb(dir + "/device", &p);
    if (p.driver == "ftdi_sio" || p.vendor == ftdi_vendor) p.values.push_back("ftdi:" + p.device);
    p.values.push_back(p.device);
    found->push_back(p);
  }
}

void list_parports(std::vector<PortFound>* found) {
  std::vector<std::string> names = entries("/sys/class/ppdev");
  for (const std::string& name : entries("/sys/bus/parport/devices")) {
    if (name.rfind("parport", 0) == 0 && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    PortFound p = port(PortFound::Kind::parport, "/dev/" + name, sysfs_link_name("/sys/bus/parport/devices/" + name + "/driver"));
    p.values.push_back(p.device);
    found->push_back(p);
  }
}

// The USB bridges the kernel drives, by the names their drivers give their
// buses.
struct Bridge {
  const char* name_begins;
  const char* what;
};
const Bridge bridges[] = {
    {"MCP2221 usb-i2c bridge", "MCP2221A USB bridge"},
    {"CP2112 SMBus Bridge", "CP2112 USB bridge: no quick writes, scanned with byte reads"},
    {"FT260 usb-i2c bridge", "FT260 USB bridge"},
    {"i2c-tiny-usb", "i2c-tiny-usb adapter"},
    {"i2c-diolan-u2c", "Diolan U2C adapter"},
};

std::string bridge_of(const std::string& name) {
  for (const Bridge& b : bridges) {
    if (name.rfind(b.name_begins, 0) == 0) return b.what;
  }
  return "";
}

void list_i2c(std::vector<PortFound>* found) {
  for (const std::string& name : entries("/sys/bus/i2c/devices")) {
    if (name.rfind("i2c-", 0) != 0) continue;  // a client, not a bus
    PortFound p = port(PortFound::Kind::i2c, "/dev/" + name);
    p.name = sysfs_attribute("/sys/bus/i2c/devices/" + name + "/name");
    p.what = bridge_of(p.name);
    // Without i2c-dev the bus has no device file.
    if (!exists("/sys/class/i2c-dev/" + name)) p.device.clear();
    p.values.push_back(name.substr(4));
    found->push_back(p);
  }
}

// The USB devices sysfs lists (not their interfaces), read as kind, each
// with its place as BUS/DEV.
std::vector<std::pair<PortFound, std::string>> usb_devices(PortFound::Kind kind) {
  std::vector<std::pair<PortFound, std::string>> devices;
  for (const std::string& name : entries("/sys/bus/usb/devices")) {
    if (name.find(':') != std::string::npos) continue;  // an interface
    PortFound p = port(kind, "");
    if (read_usb("/sys/bus/usb/devices/" + name, &p)) {
      devices.emplace_back(p, std::to_string(p.bus) + "/" + std::to_string(p.address));
    }
  }
  return devices;
}

void list_cables(std::vector<PortFound>* found) {
  for (auto& [p, place] : usb_devices(PortFound::Kind::cable)) {
    if (p.vendor != ftdi_vendor) continue;
    for (const PortFound& tty : *found) {
      if (tty.kind == PortFound::Kind::tty && tty.bus == p.bus && tty.address == p.address) p.device = tty.device;
    }
    // A chip with an MPSSE engine makes I2C itself, the better way.
    bool mpsse = p.product == 0x6010 || p.product == 0x6011 || p.product == 0x6014;
    if (mpsse) p.values.push_back("mpsse:d:" + place);
    if (!p.serial.empty()) p.values.push_back(cable_by_serial(p));
    p.values.push_back("ftdi:d:" + place);
    found->push_back(p);
  }
}

void list_usb_i2c(std::vector<PortFound>* found) {
  for (auto& [p, place] : usb_devices(PortFound::Kind::usb_i2c)) {
    for (const UsbI2c& a : usb_i2c_adapters) {
      if (a.vendor != p.vendor || a.product != p.product) continue;
      p.values.push_back(a.value + place);
      found->push_back(p);
    }
  }
}

}  // namespace

std::vector<PortFound> ports_found() {
  std::vector<PortFound> found;
  list_ttys(&found);
  list_parports(&found);
  list_i2c(&found);
  list_cables(&found);
  list_usb_i2c(&found);
  return found;
}
