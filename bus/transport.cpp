// SPDX-License-Identifier: MIT
// The transport a port value names, opened: an adapter's table searched or
// opened at an address, or the kernel's bus.
#include "bus/transport.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bus/adapter_check.h"
#include "bus/ftdi_sync.h"
#include "port/port_select.h"
#include "port/port_value.h"
#include "util/text.h"

namespace {

constexpr int default_delay = 12;

// The bit-banged adapters, in the order the search tries them.
const iic_adapter_ops* const adapters[] = {&serial_adapter, &parallel_adapter};

std::string hex(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%03x", value);
  return text;
}

bool wanted(const iic_adapter_ops& a, bool serial, bool parallel) {
  return a.wiring->port == port_kind::uart ? serial : parallel;
}

// The adapter a device file serves: a tty the serial one, ppdev the
// parallel one.
bool served_by(const iic_adapter_ops& a, DeviceKind kind) {
  return (kind == DeviceKind::tty) == (a.wiring->port == port_kind::uart);
}

struct Opening {
  iic_transport* t;
  std::string* description;
  int delay;
};

void use(const Opening& o, const iic_adapter_ops& a, int32_t base, const std::string& where) {
  o.t->ops = &bitbang_transport;
  *o.description = std::string(a.name) + " adapter at " + hex(base) + where;
}

// The search of the adapters: serial candidates first, then parallel ones,
// or only those of the adapter asked for.
bool search(const Opening& o, bool serial, bool parallel, const std::string& where) {
  for (const iic_adapter_ops* a : adapters) {
    if (!wanted(*a, serial, parallel)) continue;
    o.t->adapter = iic_adapter{a, 0, o.delay, 0, 0};
    if (int32_t base = a->open(&o.t->adapter, 0)) {
      use(o, *a, base, where);
      return true;
    }
  }
  return false;
}

// An adapter at a port address of one's own choosing (a PCIe card).
bool open_at(const Opening& o, int base, bool serial, bool parallel, bool* refused) {
  *refused = false;
  for (const iic_adapter_ops* a : adapters) {
    if (!wanted(*a, serial, parallel)) continue;
    o.t->adapter = iic_adapter{a, 0, o.delay, 0, 0};
    int32_t r = a->open_at(&o.t->adapter, base);
    if (r > 0) {
      use(o, *a, base, "");
      return true;
    }
    *refused = *refused || r < 0;
  }
  return false;
}

int open_kernel_bus(const std::string& path, const Opening& o, std::string* why) {
  o.t->fd = port_device_take(path);  // opened when it was identified
  if (o.t->fd < 0 || ioctl(o.t->fd, I2C_FUNCS, &o.t->functions) != 0) {
    *why = shown(path) + ": " + std::strerror(errno);
    return 2;
  }
  o.t->ops = &i2c_dev_transport;
  *o.description = "I2C bus " + shown(path);
  return 0;
}

// The port layer set for a value, as transport_open and transport_claim
// take it: the device file identified (a bus of the kernel needs no port
// layer), the bench, or port I/O with no relocation (io:ADDR is opened at
// its own address). where says which, for the description. 0, or the exit
// status with why set.
int select_ports(const PortValue& value, const std::string& port, DeviceKind* kind, std::string* where,
                 std::string* why) {
  *kind = DeviceKind::none;
  switch (value.kind) {
    case PortValue::Kind::device:
      *kind = port_device_kind(value.path, why);
      if (*kind == DeviceKind::none) return 2;
      *where = " (" + shown(value.path) + ")";
      return *kind == DeviceKind::i2c ? 0 : port_try_select(port.c_str(), why);
    case PortValue::Kind::bench:
      *where = " (bench)";
      return port_try_select(port.c_str(), why);
    case PortValue::Kind::direct: {
      std::string ignored;  // "io" is always a value the port layer takes
      port_try_select("io", &ignored);
      return 0;
    }
    case PortValue::Kind::ftdi: return port_try_select(port.c_str(), why);  // the cable names itself
  }
  return 2;
}

// The FTDI cable carries the serial adapter's lines only.
bool cable_for_parallel(const PortValue& value, const std::string& adapter, std::string* why) {
  if (value.kind != PortValue::Kind::ftdi || adapter != "parallel") return false;
  *why = "ftdi: drives the serial adapter, not the parallel one";
  return true;
}

}  // namespace

int transport_is_kernel_bus(const std::string& port, bool* kernel_bus, std::string* why) {
  *kernel_bus = false;
  PortValue value;
  if (parse_port_value(port, &value, why) != 0) return 2;
  if (value.kind != PortValue::Kind::device) return 0;
  DeviceKind kind = port_device_kind(value.path, why);
  *kernel_bus = kind == DeviceKind::i2c;
  return kind != DeviceKind::none ? 0 : 2;
}

int transport_open(const std::string& port, const std::string& adapter, int delay, iic_transport* t,
                   std::string* description, std::string* why) {
  port_keep_failures(true);  // a port that fails is this caller's to report
  *t = iic_transport{nullptr, iic_adapter{}, -1, 0};
  Opening o = {t, description, delay < 0 ? default_delay : delay};
  bool serial = adapter != "parallel";
  bool parallel = adapter != "serial";
  PortValue value;
  if (parse_port_value(port, &value, why) != 0) return 2;
  if (cable_for_parallel(value, adapter, why)) return 2;
  if (value.kind == PortValue::Kind::direct) port_explain_refusals(false);  // said here, in plltune's words
  DeviceKind kind = DeviceKind::none;
  std::string where;
  if (value.kind == PortValue::Kind::device && !adapter.empty()) {
    // A device for the other adapter is refused before it is taken.
    kind = port_device_kind(value.path, why);
    if (kind == DeviceKind::none) return 2;
    if (kind != DeviceKind::i2c && (kind == DeviceKind::tty) != (adapter == "serial")) {
      *why = shown(value.path) + " is a " + (kind == DeviceKind::tty ? "serial" : "parallel") +
             " port, not one for the " + adapter + " adapter";
      return 2;
    }
  }
  if (int status = select_ports(value, port, &kind, &where, why)) return status;
  if (value.kind == PortValue::Kind::ftdi) {  // messages compiled for the cable's stream
    *t = iic_transport{&ftdi_transport, iic_adapter{}, -1, 0};
    *description = port_cable_description();
    // As the adapters' probe does: both lines released must read high.
    const FtdiStream* stream = port_pin_stream();
    if (stream != nullptr && ftdi_lines_idle(*stream) == 1) return 0;
    *why = "no adapter answers on the " + *description + ": SDA or SCL reads low with both released";
    return 1;
  }
  if (kind == DeviceKind::i2c) return open_kernel_bus(value.path, o, why);
  if (kind != DeviceKind::none) {
    serial = kind == DeviceKind::tty;
    parallel = kind == DeviceKind::ppdev;
  }
  bool refused = false;
  bool found = value.address == 0 ? search(o, serial, parallel, where)
                                  : open_at(o, value.address, serial, parallel, &refused);
  if (int status = port_failure(why)) {  // the device itself could not be used
    if (found) t->ops->close(t);
    return status;
  }
  if (found) return 0;
  if (value.kind == PortValue::Kind::device) {
    *why = "no adapter answers on " + shown(value.path);
  } else if (value.kind == PortValue::Kind::bench) {
    *why = "no adapter found on the bench";
  } else if (std::string reason = port_refusal_reason(); !reason.empty() || refused) {
    bool root_helps = geteuid() != 0 && reason.find("not root") != std::string::npos;
    *why = "direct port access refused (" + reason + "); " + (root_helps ? "run as root, or " : "") +
           "give --port the adapter's device";
  } else {
    *why = "no adapter found" +
           (value.address == 0 ? std::string(" at the usual port addresses") : " at " + shown(port.substr(3)));
  }
  return 1;
}

int transport_claim(const std::string& port, const std::string& adapter, int delay, iic_adapter* a,
                    std::string* description, std::string* why) {
  port_keep_failures(true);
  PortValue value;
  if (parse_port_value(port, &value, why) != 0) return 2;
  if (cable_for_parallel(value, adapter, why)) return 2;
  DeviceKind kind = DeviceKind::none;
  std::string where;
  if (int status = select_ports(value, port, &kind, &where, why)) return status;
  if (kind == DeviceKind::i2c) {
    *why = "I2C bus " + shown(value.path) + " is a bus of the kernel: it has no adapter lines to test";
    return 2;
  }
  // The adapter the device serves, or the one asked for (serial unless
  // parallel), from the search's table.
  const iic_adapter_ops* ops = adapters[0];
  for (const iic_adapter_ops* a : adapters) {
    bool fits = kind != DeviceKind::none ? served_by(*a, kind) : wanted(*a, adapter != "parallel", adapter == "parallel");
    if (fits) {
      ops = a;
      break;
    }
  }
  int32_t base = value.address != 0 ? value.address : ops->candidates[0];
  *a = iic_adapter{ops, 0, delay < 0 ? default_delay : delay, 0, 0};
  if (adapter_claim(a, base) != 0) {
    if (int status = port_failure(why)) return status;
    std::string reason = port_refusal_reason();
    *why = "access to the port at " + hex(base) + " refused" + (reason.empty() ? "" : " (" + reason + ")");
    return 1;
  }
  *description = value.kind == PortValue::Kind::ftdi ? std::string(ops->name) + " adapter on the " + port_cable_description()
                                                     : std::string(ops->name) + " adapter at " + hex(base) + where;
  return 0;
}

bool transport_can_probe(const iic_transport& t, IicProbe how, std::string* why) {
  if (t.ops != &i2c_dev_transport) return true;
  if (how == IicProbe::quick && (t.functions & I2C_FUNC_SMBUS_QUICK) == 0) {
    *why = "cannot make SMBus quick writes, which the scan needs (-r probes with reads)";
    return false;
  }
  if (how == IicProbe::read && (t.functions & I2C_FUNC_SMBUS_READ_BYTE) == 0) {
    *why = "cannot make SMBus byte reads, which the scan needs (-q probes with quick writes)";
    return false;
  }
  return true;
}

void transport_probe_all(iic_transport* t, const int* addresses, const IicProbe* hows, int count, int* answers) {
  int failed = 0;
  if (t->ops->probe_many != nullptr) {
    failed = t->ops->probe_many(t, addresses, hows, count, answers);
  } else {
    for (int i = 0; i < count && failed == 0; ++i) {
      answers[i] = t->ops->probe(t, addresses[i], hows[i]);
      if (answers[i] < 0) failed = answers[i];
      if (port_failure(nullptr) != 0) failed = -EIO;
    }
  }
  if (failed == 0 && port_failure(nullptr) != 0) failed = -EIO;
  for (int i = 0; i < count && failed != 0; ++i) answers[i] = failed;
}

int transport_transfer(iic_transport* t, iic_msg* msgs, int count) {
  int done = t->ops->transfer(t, msgs, count);
  return port_failure(nullptr) != 0 ? -EIO : done;
}

int transport_failure(const std::string& description, int error, std::string* line) {
  if (int status = port_failure(line)) return status;
  *line = description + ": " + std::strerror(-error);
  return 1;
}
