// SPDX-License-Identifier: MIT
// The FTDI cable where libftdi1 was not found at build time.
#include <string>

#include "port/port_backend.h"
#include "port/port_select.h"
#include "port/port_value.h"

namespace {
// Refuses both FTDI cable kinds at configuration, so choosing one ends in a message while the port
// layer still links.
int32_t refuse_grant(BusContext*, int32_t, int32_t, int32_t) { return -1; }
int32_t nothing(BusContext*, int32_t) { return 0xFF; }
void ignore(BusContext*, int32_t, int32_t) {}
}  // namespace

int ftdi_configure(BusContext*, const PortValue&, std::string* why) {
  *why = "ftdi: this program was built without libftdi1 (Debian: libftdi1-dev)";
  // Any nonzero status makes port_try_select_value clear the backend and return the status to its
  // caller.
  return 2;
}

int mpsse_configure(BusContext*, const PortValue&, std::string* why) {
  *why = "mpsse: this program was built without libftdi1 (Debian: libftdi1-dev)";
  return 2;
}

bool ftdi_built() { return false; }

uint64_t ftdi_time(BusContext*) { return 0; }

std::string port_cable_description(BusContext*) { return ""; }

CableClock port_cable_clock(BusContext*, bool) { return {}; }

// Both tables stay separate objects although their entries match, because end_time picks the clock
// by comparing backend addresses.
const PortBackend ftdi_ports = {refuse_grant, nothing, ignore};
const PortBackend mpsse_ports = {refuse_grant, nothing, ignore};
