// SPDX-License-Identifier: MIT
// The CH341A where libusb-1.0 was not found at build time.
#include <string>

#include "port/port_backend.h"
#include "port/port_value.h"

int ch341_configure(BusContext*, const PortValue&, std::string* why) {
  *why = "ch341: this program was built without libusb-1.0 (Debian: libusb-1.0-0-dev)";
  return 2;
}
