// SPDX-License-Identifier: MIT
// plltune ports: what could be an adapter, and the -p value for each.
#include <cstdio>
#include <string>

#include "port/port_list.h"
#include "tools/json.h"
#include "tools/plltune.h"

namespace {

std::string usb_text(const PortFound& p) {
  // A vendor below 0 marks a port without USB ids, and the empty text drops out of the line.
  if (p.vendor < 0) return "";
  // Room for two full 32-bit numbers in hex; vendor 1027 and product 24577 print as "USB
  // 0403:6001".
  char ids[32];
  std::snprintf(ids, sizeof ids, "USB %04x:%04x", p.vendor, p.product);
  std::string text = ids;
  if (!p.name.empty()) text += " \"" + p.name + "\"";
  if (!p.serial.empty()) text += " serial " + p.serial;
  return text;
}

std::string values_text(const PortFound& p) {
  std::string text;
  // Two values a and b give "-p a or -p b"; none gives "".
  for (const std::string& v : p.values) text += (text.empty() ? "-p " : " or -p ") + v;
  return text;
}

}  // namespace

// Prints what ports_found returns, as one line of JSON or as a listing under headings. Finding
// nothing is an answer too, so it still returns status_done.
int run_ports(const Options& o, const PllChip*) {
  std::vector<PortFound> found = ports_found();
  if (o.json) {
    nlohmann::json list = nlohmann::json::array();
    // Indexed by the number of PortFound::Kind, as titles is below, so both must keep the enum's
    // order and grow with it.
    const char* kinds[] = {"tty", "parport", "i2c", "cable", "usb_i2c"};
    for (const PortFound& p : found) {
      nlohmann::json j = {{"kind", kinds[static_cast<int>(p.kind)]}, {"device", p.device}, {"driver", p.driver},
                          {"name", p.name},   {"serial", p.serial},  {"values", p.values}};
      // Both arms are wrapped in json because ?: needs one type.
      if (p.kind == PortFound::Kind::i2c) j["what"] = p.what.empty() ? nlohmann::json(nullptr) : nlohmann::json(p.what);
      j["vendor"] = p.vendor >= 0 ? nlohmann::json(p.vendor) : nlohmann::json(nullptr);
      j["product"] = p.product >= 0 ? nlohmann::json(p.product) : nlohmann::json(nullptr);
      // Without a bus number the two keys are left out, not set to null.
      if (p.bus > 0) {
        j["usb_bus"] = p.bus;
        j["usb_device"] = p.address;
      }
      list.push_back(j);
    }
    std::printf("%s\n", list.dump().c_str());
    return status_done;
  }
  const char* titles[] = {"Serial ports (the serial adapter):", "Parallel ports (the parallel adapter):",
                          "I2C buses of the kernel:", "FTDI cables (the serial adapter at full speed; I2C in the chip where it has MPSSE):",
                          "USB I2C adapters (I2C made in the adapter):"};
  // -1 is no kind, so the first port gets a heading without a blank line before it.
  int shown_kind = -1;
  for (const PortFound& p : found) {
    int kind = static_cast<int>(p.kind);
    // A heading is printed when the kind changes, so ports of a kind must be adjacent or it would
    // repeat.
    if (kind != shown_kind) std::printf("%s%s\n", shown_kind >= 0 ? "\n" : "", titles[kind]);
    shown_kind = kind;
    switch (p.kind) {
      case PortFound::Kind::tty:
      case PortFound::Kind::parport:
        std::printf("  %-14s %-12s %s%s%s\n", p.device.c_str(), p.driver.c_str(), usb_text(p).c_str(),
                    p.vendor >= 0 ? "  " : "", values_text(p).c_str());
        break;
      case PortFound::Kind::i2c:
        // Reads values[0], so an I2C bus must carry at least one value even without a device file.
        std::printf("  i2c-%-9s  %-32s  %s%s\n", p.values[0].c_str(), p.name.c_str(),
                    p.device.empty() ? "(no device file: sudo modprobe i2c-dev)" : values_text(p).c_str(),
                    p.what.empty() ? "" : ("  (" + p.what + ")").c_str());
        break;
      case PortFound::Kind::usb_i2c:
        std::printf("  bus %d device %d  %s  %s\n", p.bus, p.address, usb_text(p).c_str(), values_text(p).c_str());
        break;
      case PortFound::Kind::cable:
        // The joined strings are temporaries that last until printf returns, so their c_str()
        // holds.
        std::printf("  bus %d device %d  %s%s  %s\n", p.bus, p.address, usb_text(p).c_str(),
                    p.device.empty() ? " (no tty: its driver detached)" : (" (" + p.device + ")").c_str(),
                    values_text(p).c_str());
        break;
    }
  }
  if (found.empty()) std::printf("no serial, parallel or I2C port, and no FTDI cable or USB I2C adapter, in sysfs\n");
  return status_done;
}
