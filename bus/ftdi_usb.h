// SPDX-License-Identifier: MIT
// The FTDI cable through libftdi1: found by what names it, the kernel's
// ftdi_sio driver detached and attached again when it is closed, the chip
// put in synchronous bit-bang mode for the serial adapter's lines.
#ifndef PLLTUNE_BUS_FTDI_USB_H
#define PLLTUNE_BUS_FTDI_USB_H

#include <string>

#include "bus/transfer.h"
#include "port/port_value.h"

// Opens the cable value names as a transport (messages compiled by
// bus/ftdi_sync.h). 0 with description set ("FTDI cable d:1/5 (ftdi:)"),
// else the exit status with why set: 2 no such cable, several, no access,
// busy; 1 the cable failed. Without libftdi1 every value is refused (2).
int ftdi_transport_open(const PortValue& value, iic_transport* t, std::string* description, std::string* why);

#endif
