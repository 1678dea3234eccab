// SPDX-License-Identifier: MIT
// plltune's bus session: the port the options name, opened once and closed,
// the messages sent on it, and the texts of an address and a status byte.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus/transport.h"
#include "port/port_select.h"
#include "tools/plltune.h"
#include "util/context.h"
#include "util/privilege.h"
#include "util/shutdown.h"
#include "util/text.h"

bool given(const Options& o, const char* name) {
  return std::find(o.given.begin(), o.given.end(), name) != o.given.end();
}

namespace {

bool line_open = false;  // a line is on the screen without its newline

}  // namespace

void line_left_open(bool open) { line_open = open; }

void fail(int status, const std::string& message) {
  if (line_open) {
    std::printf("\n");  // the message on a line of its own
    std::fflush(stdout);
    line_open = false;
  }
  shutdown_fail(status, message);
}

std::string address_text(int address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%02X (0x%02x)", address, address >> 1);
  return text;
}

void put_address(nlohmann::json* j, const char* key, int address) {
  (*j)[key] = address;
  (*j)[std::string(key) + "7"] = address >> 1;
}

nlohmann::json address_json(int address) {
  nlohmann::json j = nlohmann::json::object();
  put_address(&j, "address", address);
  return j;
}

std::string status_text(int status) {
  PllStatus s = pll_decode_status(status);
  char text[64];
  std::snprintf(text, sizeof text, "status 0x%02X: %s%s, ADC %d", status, s.locked ? "in lock" : "not in lock",
                s.power_on_reset ? ", power-on reset" : "", s.adc);
  return text;
}

// Where the port value came from: the command line names itself in plltune's
// messages (label ""); IIC_PORT is named. Neither: a usage error.
std::string port_of(const Options& o, const char** label) {
  if (!o.port.empty()) {
    *label = "";
    return o.port;
  }
  const char* env = privilege_getenv("IIC_PORT");
  // No port is taken unasked: io would probe the PC's own serial ports,
  // which are often its console.
  if (env == nullptr || *env == '\0') {
    fail(status_usage, "no port given: name the adapter's with -p (plltune ports lists what could be one; -p sim "
                       "is the virtual bench)");
  }
  *label = "IIC_PORT";
  return env;
}

namespace {

// The port opened on bus: "" or the line that says why not, worded as a
// failure to open is (failure: its status; status_usage for a port value
// that cannot be one, or an option that does not apply to it).
std::string try_open_port(Bus& bus, const Options& o, const char* label, const std::string& port, int* status) {
  transport_name_value(&bus.transport, label);
  TransportFailure failure;
  const iic_transport_traits* traits = nullptr;
  *status = status_usage;
  if (transport_traits(port, &bus.transport, &traits, &failure) != 0) {
    return (*label != '\0' ? std::string(label) + ": " : std::string()) + failure.line;
  }
  if (!traits->takes_delay && (given(o, "-d") || given(o, "--delay"))) {
    return "--delay does not apply to " + std::string(traits->noun) + " (" + shown(port) + ")";
  }
  if (!traits->takes_adapter && given(o, "--adapter")) {
    return "--adapter does not apply to " + std::string(traits->noun) + " (" + shown(port) + ")";
  }
  if (transport_open(port, o.adapter, o.delay, &bus.transport, &bus.description, &failure) != 0) {
    *status = failure.status;
    return failure_line(failure);
  }
  bus.kind = &bus.transport.ops->traits;
  bus.sent = PllSent{};
  return "";
}

void open_port(Bus& bus, const Options& o, const char* label, const std::string& port) {
  int status = 0;
  std::string line = try_open_port(bus, o, label, port, &status);
  if (!line.empty()) fail(status, line);
}

// The port value for a chip at a write address: a bare sim is a bench with
// that chip's model there (sim:CHIP@ADDR).
std::string with_chip(std::string port, const PllChip& chip, int address) {
  if (port == "sim") {  // the bench holds the chip asked for, where it is asked for
    char at[8];
    std::snprintf(at, sizeof at, "@0x%02x", address & 0xFF);
    port = "sim:" + std::string(chip.name) + at;
  }
  return port;
}

std::string port_for_chip(const Options& o, const PllChip& chip, int address, const char** label) {
  return with_chip(port_of(o, label), chip, address);
}

}  // namespace

void open_bus(Bus& bus, const Options& o) {
  const char* label = "";
  std::string port = port_of(o, &label);
  open_port(bus, o, label, port);
}

void open_bus(Bus& bus, const Options& o, const PllChip& chip, int address) {
  const char* label = "";
  std::string port = port_for_chip(o, chip, address, &label);
  open_port(bus, o, label, port);
}

std::string reopen_bus(Bus& bus, const Options& o, const PllChip& chip, int address) {
  // The value the bus was first opened with: -p, else IIC_PORT, read as it
  // was then, so nothing here can end the run.
  const char* label = o.port.empty() ? "IIC_PORT" : "";
  const char* env = privilege_getenv("IIC_PORT");
  std::string port = with_chip(!o.port.empty() ? o.port : env != nullptr ? env : "", chip, address);
  int status = 0;
  return try_open_port(bus, o, label, port, &status);
}

std::string failure_line(const TransportFailure& failure) {
  switch (failure.next) {
    case TransportFailure::Next::none: return failure.line;
    case TransportFailure::Next::test_the_adapter:
      return failure.line + "; plltune check tests the adapter's lines one by one";
    case TransportFailure::Next::name_the_device: return failure.line + "; give --port the adapter's device";
    case TransportFailure::Next::root_or_the_device:
      return failure.line + "; run as root, or give --port the adapter's device";
  }
  return failure.line;
}

void fail_to_open(const TransportFailure& failure) { fail(failure.status, failure_line(failure)); }

void fail_on_bus(const Bus& bus, int error) {
  std::string line;
  fail(transport_failure(&bus.transport, bus.description, error, &line), line);
}

void close_bus(Bus& bus) {
  // A transcript or waveform that could not be finished has been said: a
  // run that would have ended well ends with status 1.
  if (transport_close(&bus.transport) != 0) {
    shutdown_register(context_process(), Teardown::output,
                      [](BusContext*, int status, bool) { return status == 0 ? status_bus : status; });
  }
}

namespace {

// The bus's transfer, a bus that fails ending the run.
TunerTransfer transfer_or_fail(Bus& bus) {
  return [&bus](iic_msg* messages, int count) {
    int done = transport_transfer(&bus.transport, messages, count);
    if (done < 0) fail_on_bus(bus, done);
    return done;
  };
}

}  // namespace

bool send(Bus& bus, iic_msg message) { return transfer_or_fail(bus)(&message, 1) == 1; }

bool send_tuning(Bus& bus, const Tuner& tuner, PllTuning* t) {
  return tuner.send(transfer_or_fail(bus), &bus.sent, t) == 1;
}

bool read_status(Bus& bus, const Tuner& tuner, int* status) {
  uint8_t byte = 0;
  if (tuner.read_status(transfer_or_fail(bus), &byte) != 1) return false;
  *status = byte;
  return true;
}

void refuse_held_address(Bus& bus, int address) {
  if (!bus.traits().shared) return;
  if (transport_held(&bus.transport, address >> 1) == 1) {
    fail(status_usage, address_text(address) + " on the " + bus.description +
                           " is held by a kernel driver (UU in the scan): -f writes to it all the same");
  }
}
