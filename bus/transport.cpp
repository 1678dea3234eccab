// SPDX-License-Identifier: MIT
// The transport a port value names, opened: an adapter's table searched or
// opened at an address, or the kernel's bus.
#include "bus/transport.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/adapter_check.h"
#include "bus/ftdi_sync.h"
#include "port/port_select.h"
#include "port/port_value.h"
#include "port/usb_bridge.h"
#include "util/context.h"
#include "util/text.h"

namespace {

constexpr int default_delay = 12;

// The port layer's operations on a transport's own port.
const iic_port_ops own_port = {port_grant_on, port_read_on, port_write_on};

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

// What a transport is opened with: the port value read, the device it
// names identified, and what the caller asked for.
struct Opening {
  BusContext* c;  // the transport's own
  const PortValue& value;
  const std::string& port;  // the value as given
  DeviceKind device;        // for a device path: what it is
  bool serial, parallel;    // the adapters the search may try
  int delay;
  iic_transport* t;
  std::string* description;
  std::string* why;  // the failure's line
  TransportFailure* failure;
};

// The bit-banged transport's state, an adapter, made for the search.
iic_adapter* adapter_state(iic_transport* t) {
  if (t->state == nullptr) {
    t->state = new iic_adapter{};
    t->release = [](void* state) { delete static_cast<iic_adapter*>(state); };
  }
  return static_cast<iic_adapter*>(t->state);
}

// An adapter as messages name it: on its device file, whose base address is
// only the window the bus module sees; else at its base address, where
// saying which port that is (" (bench)").
std::string adapter_place(const iic_adapter_ops& a, int32_t base, const PortValue& value, const std::string& where) {
  if (value.kind == PortValue::Kind::device) return std::string(a.name) + " adapter on " + shown(value.path);
  return std::string(a.name) + " adapter at " + hex(base) + where;
}

void use(const Opening& o, const iic_adapter_ops& a, int32_t base, const std::string& where) {
  o.t->ops = &bitbang_transport;
  *o.description = adapter_place(a, base, o.value, where);
}

// The search of the adapters: serial candidates first, then parallel ones,
// or only those of the adapter asked for.
bool search(const Opening& o, const std::string& where) {
  iic_adapter* adapter = adapter_state(o.t);
  for (const iic_adapter_ops* a : adapters) {
    if (!wanted(*a, o.serial, o.parallel)) continue;
    *adapter = iic_adapter{a, 0, o.delay, 0, 0, false, o.c, &own_port};
    if (int32_t base = a->open(adapter, 0)) {
      use(o, *a, base, where);
      return true;
    }
  }
  return false;
}

// An adapter at a port address of one's own choosing (a PCIe card).
bool open_at(const Opening& o, int base, bool* refused) {
  *refused = false;
  iic_adapter* adapter = adapter_state(o.t);
  for (const iic_adapter_ops* a : adapters) {
    if (!wanted(*a, o.serial, o.parallel)) continue;
    *adapter = iic_adapter{a, 0, o.delay, 0, 0, false, o.c, &own_port};
    int32_t r = a->open_at(adapter, base);
    if (r > 0) {
      use(o, *a, base, "");
      return true;
    }
    *refused = *refused || r < 0;
  }
  return false;
}

// A bit-banged adapter found by the search (or at io:ADDR), on the port
// layer already set for the value; where names the port in the
// description. 0; the status of the port's own failure, with why set; or
// 1 when no adapter answered, why left to the caller (refused: a port
// access was refused).
int open_adapter(const Opening& o, const std::string& where, bool* refused) {
  *refused = false;
  bool found = o.value.address == 0 ? search(o, where) : open_at(o, o.value.address, refused);
  if (int status = port_failure(o.c, o.why)) {  // the device itself could not be used, or a transcript
    if (found) transport_close(o.t);
    return status;
  }
  return found ? 0 : 1;
}

// No adapter where one was looked for: status 1, and why.
int no_adapter(const Opening& o, int status, const std::string& why) {
  if (status == 1 && port_failure(o.c, nullptr) == 0) {
    *o.why = why;
    o.failure->error = ENODEV;
    o.failure->next = TransportFailure::Next::test_the_adapter;
  }
  return status;
}

// The transports, a row each: which values it takes, and how it opens.

bool is_bench(const PortValue& v, DeviceKind) { return v.kind == PortValue::Kind::bench; }
int open_bench(const Opening& o) {
  if (int status = port_try_select_value(o.c, o.value, o.why)) return status;
  bool refused = false;
  return no_adapter(o, open_adapter(o, " (bench)", &refused), "no adapter found on the bench");
}

// "io": direct port I/O at the usual addresses.
PortValue usual_io() {
  PortValue io;
  io.text = "io";
  return io;
}

bool is_direct(const PortValue& v, DeviceKind) { return v.kind == PortValue::Kind::direct; }
int open_direct(const Opening& o) {
  port_explain_refusals(o.c, false);  // said here, in plltune's words
  std::string ignored;                // "io" is always a value the port layer takes; io:ADDR is opened at its address
  port_try_select_value(o.c, usual_io(), &ignored);
  bool refused = false;
  int status = open_adapter(o, "", &refused);
  if (status != 1 || port_failure(o.c, nullptr) != 0) return status;
  if (int error = port_refusal_errno(o.c); error != 0 || refused) {
    *o.why = "direct port access refused (" + port_refusal_reason(o.c) + ")";
    o.failure->error = error == ENOSYS || error == EBUSY ? error : EACCES;
    bool root_helps = error == EPERM && geteuid() != 0 && port_refusal_root_helps(o.c);
    o.failure->next = root_helps ? TransportFailure::Next::root_or_the_device : TransportFailure::Next::name_the_device;
  } else {
    *o.why = "no adapter found" + (o.value.address == 0 ? std::string(" at the usual port addresses")
                                                        : " at " + shown(o.port.substr(3)));
    o.failure->error = ENODEV;
    o.failure->next = TransportFailure::Next::test_the_adapter;
  }
  return 1;
}

bool is_tty(const PortValue& v, DeviceKind d) { return v.kind == PortValue::Kind::device && d == DeviceKind::tty; }
bool is_ppdev(const PortValue& v, DeviceKind d) {
  return v.kind == PortValue::Kind::device && d == DeviceKind::ppdev;
}
// A tty serves the serial adapter, ppdev the parallel one.
int open_device(const Opening& device) {
  Opening o = device;
  o.serial = device.device == DeviceKind::tty;
  o.parallel = device.device == DeviceKind::ppdev;
  if (int status = port_try_select_value(o.c, o.value, o.why)) return status;
  bool refused = false;
  return no_adapter(o, open_adapter(o, "", &refused),  // the device file names it
                    "no adapter answers on " + shown(o.value.path));
}

// The name sysfs gives the bus /dev/i2c-N, into name ("" when none).
void kernel_bus_name(const std::string& path, char* name, size_t size) {
  name[0] = '\0';
  char resolved[PATH_MAX];
  std::string device = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  std::string attribute = "/sys/class/i2c-dev/" + device.substr(device.rfind('/') + 1) + "/name";
  int fd = ::open(attribute.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::read(fd, name, size - 1);
  ::close(fd);
  name[n > 0 ? n : 0] = '\0';
  if (char* end = std::strchr(name, '\n')) *end = '\0';
}

bool is_kernel_bus(const PortValue& v, DeviceKind d) {
  return v.kind == PortValue::Kind::device && d == DeviceKind::i2c;
}
int open_kernel_bus(const Opening& o) {
  iic_kernel_bus bus = {port_device_take(o.c, o.value.path), 0, ""};  // opened when it was identified
  if (bus.fd < 0 || ioctl(bus.fd, I2C_FUNCS, &bus.functions) != 0) {
    *o.why = shown(o.value.path) + ": " + std::strerror(errno);
    if (bus.fd >= 0) ::close(bus.fd);
    return 2;
  }
  kernel_bus_name(o.value.path, bus.name, sizeof bus.name);
  o.t->state = new iic_kernel_bus(bus);
  o.t->release = [](void* state) { delete static_cast<iic_kernel_bus*>(state); };
  o.t->ops = &i2c_dev_transport;
  *o.description = "I2C bus " + shown(o.value.path);
  return 0;
}

bool is_cable(const PortValue& v, DeviceKind) { return v.kind == PortValue::Kind::ftdi; }
// Messages compiled for the cable's stream (transport_open has refused
// the parallel adapter on it).
int open_cable(const Opening& o) {
  if (int status = port_try_select_value(o.c, o.value, o.why)) return status;  // the cable names itself
  o.t->ops = &ftdi_transport;  // the cable's state is the port layer's, in the transport's context
  *o.description = port_cable_description(o.c);
  // As the adapters' probe does: both lines released must read high.
  const FtdiStream* stream = port_pin_stream(o.c);
  if (stream != nullptr && ftdi_lines_idle(*stream) == 1) return 0;
  *o.why = "no adapter answers on the " + *o.description + ": SDA or SCL reads low with both released";
  o.failure->error = ENODEV;
  o.failure->next = TransportFailure::Next::test_the_adapter;
  return 1;
}

// An adapter that makes I2C itself opens when the port layer takes the
// value; its transport compiles messages into its commands.
int open_bridge(const Opening& o, const iic_transport_ops* ops) {
  if (int status = port_try_select_value(o.c, o.value, o.why)) return status;
  o.t->ops = ops;
  *o.description = port_usb_bridge(o.c)->description;
  if (port_usb_bridge(o.c)->lines_idle) return 0;
  *o.why = "no adapter answers on the " + *o.description + ": SDA or SCL reads low with both released";
  o.failure->error = ENODEV;
  o.failure->next = TransportFailure::Next::test_the_adapter;
  return 1;
}
bool is_ch341(const PortValue& v, DeviceKind) { return v.kind == PortValue::Kind::ch341; }
int open_ch341(const Opening& o) { return open_bridge(o, &ch341_transport); }
bool is_mpsse(const PortValue& v, DeviceKind) { return v.kind == PortValue::Kind::mpsse; }
int open_mpsse(const Opening& o) { return open_bridge(o, &mpsse_transport); }

struct TransportRow {
  TransportForm form;  // its name, as it is written, the completion's word
  bool (*takes)(const PortValue& value, DeviceKind device);
  int (*open)(const Opening& o);  // 0, or the exit status with why set
  const iic_transport_ops* ops;   // what it opens: its table and traits
};

const TransportRow transports[] = {
    {{"the bench", "sim", "sim"}, is_bench, open_bench, &bitbang_transport},
    {{"direct port I/O", "io", "io"}, is_direct, open_direct, &bitbang_transport},
    {{"a tty", "a tty", ""}, is_tty, open_device, &bitbang_transport},
    {{"a parallel port (ppdev)", "/dev/parportN", ""}, is_ppdev, open_device, &bitbang_transport},
    {{"an I2C bus of the kernel (i2c-dev)", "/dev/i2c-N", ""}, is_kernel_bus, open_kernel_bus, &i2c_dev_transport},
    {{"an FTDI cable", "ftdi:", "ftdi:"}, is_cable, open_cable, &ftdi_transport},
    {{"a CH341A", "ch341:", "ch341:"}, is_ch341, open_ch341, &ch341_transport},
    {{"an FTDI chip's MPSSE engine", "mpsse:", "mpsse:"}, is_mpsse, open_mpsse, &mpsse_transport},
};
constexpr int transport_count = sizeof transports / sizeof transports[0];

// The forms, as one list of their own.
struct Forms {
  TransportForm rows[transport_count];
  Forms() {
    for (int i = 0; i < transport_count; ++i) rows[i] = transports[i].form;
  }
};

// A port value resolved for a transport, once: the value read, the device
// it names identified (opened, locked and kept open), the row that takes
// it. Kept in the transport's context, so that the traits asked before the
// open and the open itself read it once between them.
struct Resolved {
  bool made = false;
  std::string port;
  PortValue value;
  DeviceKind device = DeviceKind::none;
  const TransportRow* row = nullptr;  // none takes it: nullptr
};

// 0 and the resolution, or 2 with why (and error) set.
int resolve(BusContext* c, const std::string& port, const Resolved** out, std::string* why, int* error) {
  Resolved& r = context_state<Resolved>(c);
  if (!r.made || r.port != port) {
    r = Resolved{};
    if (parse_port_value(port, &r.value, why) != 0) return 2;
    if (r.value.kind == PortValue::Kind::device) {
      r.device = port_device_kind(c, r.value.path, why, error);
      if (r.device == DeviceKind::none) return 2;
    }
    for (const TransportRow& row : transports) {
      if (row.takes(r.value, r.device)) {
        r.row = &row;
        break;
      }
    }
    r.port = port;
    r.made = true;
  }
  *out = &r;
  return 0;
}

// The port layer set for a value, for transport_claim: the device file
// identified (a bus of the kernel needs no port layer), the bench, or port
// I/O with no relocation (io:ADDR is claimed at its own address). where
// says which, for the description of a port at an address. 0, or the exit
// status with why set.
int select_ports(BusContext* c, const PortValue& value, const std::string& port, DeviceKind* kind, std::string* where,
                 std::string* why, int* error) {
  *kind = DeviceKind::none;
  switch (value.kind) {
    case PortValue::Kind::device:
      *kind = port_device_kind(c, value.path, why, error);
      if (*kind == DeviceKind::none) return 2;
      return *kind == DeviceKind::i2c ? 0 : port_try_select_value(c, value, why);
    case PortValue::Kind::bench:
      *where = " (bench)";
      return port_try_select_value(c, value, why);
    case PortValue::Kind::direct: {
      std::string ignored;  // "io" is always a value the port layer takes
      port_try_select_value(c, usual_io(), &ignored);
      return 0;
    }
    case PortValue::Kind::ftdi: return port_try_select_value(c, value, why);  // the cable names itself
    case PortValue::Kind::ch341:
      *why = shown(port) + " makes I2C in the adapter: it has no lines to test one by one (plltune -p " + shown(port) +
             " scan shows what answers)";
      return 2;
    case PortValue::Kind::mpsse: return port_try_select_value(c, value, why);  // its pins, as the serial adapter's
  }
  return 2;
}

// The FTDI cable carries the serial adapter's lines only.
bool cable_for_parallel(const PortValue& value, const std::string& adapter, std::string* why) {
  if (value.kind != PortValue::Kind::ftdi || adapter != "parallel") return false;
  *why = "ftdi: drives the serial adapter, not the parallel one";
  return true;
}

// The transport's own context, made first when it has none (its messages
// then name the value's source as IIC_PORT).
BusContext* context_for(iic_transport* t) {
  if (t->context == nullptr) t->context = context_create();
  return t->context;
}

// The process's own context for an empty transport (the C API's).
BusContext* context_of(const iic_transport* t) {
  return t != nullptr && t->context != nullptr ? t->context : context_process();
}

// The failure made whole: the port's own line and errno when it failed,
// else the value's source named before a line about the value (status 2);
// an errno the cause did not name is that of its status.
int whole(BusContext* c, int status, TransportFailure* failure) {
  failure->status = status;
  if (status == 0) return 0;
  std::string line;
  int error = 0;
  if (port_failure(c, &line, &error) != 0) {
    *failure = TransportFailure{status, error, line, TransportFailure::Next::none};
  } else if (status == 2) {
    failure->line = port_value_prefix(c) + failure->line;
  }
  if (failure->error == 0) failure->error = status == 2 ? EINVAL : ENODEV;
  return status;
}

int open_in_context(BusContext* c, const std::string& port, const std::string& adapter, int delay, iic_transport* t,
                    std::string* description, TransportFailure* failure) {
  port_keep_failures(c, true);  // a port that fails is this caller's to report
  std::string* why = &failure->line;
  const Resolved* r = nullptr;
  if (int status = resolve(c, port, &r, why, &failure->error)) return status;
  const PortValue& value = r->value;
  DeviceKind device = r->device;
  if (cable_for_parallel(value, adapter, why)) return 2;
  // A device for the other adapter is refused before it is taken.
  if (value.kind == PortValue::Kind::device && device != DeviceKind::i2c && !adapter.empty() &&
      (device == DeviceKind::tty) != (adapter == "serial")) {
    *why = shown(value.path) + " is a " + (device == DeviceKind::tty ? "serial" : "parallel") +
           " port, not one for the " + adapter + " adapter";
    return 2;
  }
  if (r->row == nullptr) {
    *why = "no transport takes '" + shown(port) + "'";
    return 2;
  }
  Opening o = {c, value, port, device, adapter != "parallel", adapter != "serial", delay < 0 ? default_delay : delay,
               t, description, why, failure};
  return r->row->open(o);
}

}  // namespace

const TransportForm* transport_forms(int* count) {
  static const Forms forms;
  *count = transport_count;
  return forms.rows;
}

void transport_name_value(iic_transport* t, const char* label) { port_name_value(context_for(t), label); }

int transport_traits(const std::string& port, iic_transport* t, const iic_transport_traits** traits,
                     TransportFailure* failure) {
  *traits = &iic_adapter_traits;
  *failure = TransportFailure{};
  const Resolved* r = nullptr;
  if (resolve(context_for(t), port, &r, &failure->line, &failure->error) != 0) {
    if (failure->error == 0) failure->error = EINVAL;
    return failure->status = 2;
  }
  if (r->row != nullptr) *traits = &r->row->ops->traits;
  return 0;
}

int transport_open(const std::string& port, const std::string& adapter, int delay, iic_transport* t,
                   std::string* description, TransportFailure* failure) {
  BusContext* context = t->context;  // a device identified for it already, or none
  *t = iic_transport{nullptr, nullptr, nullptr, context};
  *failure = TransportFailure{};
  BusContext* c = context_for(t);
  int status = whole(c, open_in_context(c, port, adapter, delay, t, description, failure), failure);
  if (status == 0) return 0;
  // Whatever the row made, given back; a transcript this refused run made
  // is taken away again.
  if (t->ops != nullptr) t->ops->close(t);
  if (t->release != nullptr) t->release(t->state);
  context_destroy(c, status);
  *t = iic_transport{nullptr, nullptr, nullptr, nullptr};
  return status;
}

namespace {

int claim(BusContext* c, const std::string& port, const std::string& adapter, int delay, iic_adapter* a,
          std::string* description, TransportFailure* failure) {
  std::string* why = &failure->line;
  port_keep_failures(c, true);
  PortValue value;
  if (parse_port_value(port, &value, why) != 0) return 2;
  if (cable_for_parallel(value, adapter, why)) return 2;
  DeviceKind kind = DeviceKind::none;
  std::string where;
  if (int status = select_ports(c, value, port, &kind, &where, why, &failure->error)) return status;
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
    if (int status = port_failure(c, why)) return status;
    std::string reason = port_refusal_reason(c);
    *why = "access to the port at " + hex(base) + " refused" + (reason.empty() ? "" : " (" + reason + ")");
    int error = port_refusal_errno(c);
    failure->error = error == ENOSYS || error == EBUSY ? error : EACCES;
    return 1;
  }
  *description = value.kind == PortValue::Kind::ftdi    ? std::string(ops->name) + " adapter on the " + port_cable_description(c)
                 : value.kind == PortValue::Kind::mpsse ? "SDA and SCL of the " + port_cable_description(c)
                                                        : adapter_place(*ops, base, value, where);
  return 0;
}

}  // namespace

int transport_claim(const std::string& port, const std::string& adapter, int delay, iic_adapter* a,
                    std::string* description, TransportFailure* failure) {
  BusContext* c = context_process();  // the C API's port, which the self-test drives
  *failure = TransportFailure{};
  return whole(c, claim(c, port, adapter, delay, a, description, failure), failure);
}

bool transport_can_probe(const iic_transport& t, IicProbe how, std::string* why) {
  return t.ops->can_probe == nullptr || t.ops->can_probe(&t, how, why);
}

bool transport_can_transfer(const iic_transport& t, const iic_msg* msgs, int count, std::string* why) {
  return t.ops->can_transfer == nullptr || t.ops->can_transfer(&t, msgs, count, why);
}

IicProbe transport_default_probe(const iic_transport& t, int address) {
  bool eeprom = (address >= 0x30 && address <= 0x37) || (address >= 0x50 && address <= 0x5F);
  if (t.ops->traits.eeprom_reads && eeprom) return IicProbe::read;
  std::string why;
  if (!transport_can_probe(t, IicProbe::quick, &why) && transport_can_probe(t, IicProbe::read, &why)) {
    return IicProbe::read;
  }
  return IicProbe::quick;
}

void transport_probe_all(iic_transport* t, const int* addresses, const IicProbe* hows, int count, int* answers) {
  BusContext* c = context_of(t);
  int failed = 0;
  if (t->ops->probe_many != nullptr) {
    failed = t->ops->probe_many(t, addresses, hows, count, answers);
  } else {
    for (int i = 0; i < count && failed == 0; ++i) {
      answers[i] = t->ops->probe(t, addresses[i], hows[i]);
      if (answers[i] < 0) failed = answers[i];
      if (port_failure(c, nullptr) != 0) failed = -EIO;
    }
  }
  if (failed == 0 && port_failure(c, nullptr) != 0) failed = -EIO;
  for (int i = 0; i < count && failed != 0; ++i) answers[i] = failed;
}

int transport_transfer(iic_transport* t, iic_msg* msgs, int count) {
  // Refused before anything is sent, as the kernel's adapters with the same
  // limit refuse it: after its acknowledge the chip drives SDA with its
  // first bit, and a master that reads nothing cannot make the stop.
  for (int i = 0; i < count; ++i) {
    if ((msgs[i].flags & iic_m_rd) != 0 && msgs[i].len == 0) return -EINVAL;
  }
  int done = t->ops->transfer(t, msgs, count);
  return port_failure(context_of(t), nullptr) != 0 ? -EIO : done;
}

int transport_held(iic_transport* t, int address) {
  return t->ops->held(t, address);
}

bool transport_port_failed(const iic_transport* t) {
  return port_failure(context_of(t), nullptr) != 0;
}

int transport_failure(const iic_transport* t, const std::string& description, int error, std::string* line) {
  if (int status = port_failure(context_of(t), line)) return status;
  if (error == -ETIMEDOUT) {  // as the kernel's bit-banged buses say it too
    *line = description + ": SCL stays low: a chip holds the clock without end, or the line is stuck low "
                          "(plltune check tests the lines)";
    return 1;
  }
  *line = description + ": " + std::strerror(-error);
  return 1;
}

int transport_close(iic_transport* t) {
  if (t->ops == nullptr && t->context == nullptr) return 0;
  if (t->ops != nullptr) t->ops->close(t);
  if (t->release != nullptr) t->release(t->state);
  int status = context_destroy(t->context, 0);
  *t = iic_transport{nullptr, nullptr, nullptr, nullptr};
  return status;
}
