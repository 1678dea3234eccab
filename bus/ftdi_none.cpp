// SPDX-License-Identifier: MIT
// The FTDI transport where libftdi1 was not found at build time.
#include "bus/ftdi_usb.h"

int ftdi_transport_open(const PortValue&, iic_transport*, std::string*, std::string* why) {
  *why = "ftdi: this plltune was built without libftdi1 (Debian: libftdi1-dev)";
  return 2;
}
