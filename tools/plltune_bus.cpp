/*
 * Keeps one open bus in a file-scope object and carries writes, reads and address probes over it.
 * bus_open sorts the port text into a device path, direct port access or the bench, and fills that
 * object; later calls branch on its kind. A kernel bus takes each message whole through an ioctl,
 * while an adapter has it driven on its lines as a start, bytes and a stop. Writes, reads and
 * probes need a bus_open that returned 0 first, because the adapter branch follows a pointer that
 * is null until then.
 */
#include "tools/plltune_bus.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bus/iic_seq.h"
#include "bus/parallel_adapter.h"
#include "bus/serial_adapter.h"
#include "port/port_select.h"
#include "sim/text.h"
#include "tools/plltune_args.h"

namespace {

constexpr int default_delay = 12;

enum class Kind { none, serial, parallel, i2c };

// The two bit-banged adapters, chosen at run time.
struct Adapter {
  Kind kind;
  const char* name;
  const iic_lines* lines;
  int32_t (*set_delay)(int32_t);
  int32_t (*search)(int32_t mode);
  int32_t (*open_at)(int32_t base);
  int32_t (*close)(void);
};
const Adapter adapters[] = {
    {Kind::serial, "serial", &serial_adapter::lines, serial_adapter::set_delay, serial_adapter::init,
     serial_adapter::open_at, serial_adapter::deinit},
    {Kind::parallel, "parallel", &parallel_adapter::lines, parallel_adapter::set_delay, parallel_adapter::init,
     parallel_adapter::open_at, parallel_adapter::deinit},
};

struct Bus {
  Kind kind = Kind::none;
  const Adapter* adapter = nullptr;
  int fd = -1;  // i2c-dev
  unsigned long functions = 0;
  std::string description;
};
Bus bus;

std::string hex(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%03x", value);
  return text;
}

// The functions mask is read at once so that bus_can_scan can answer from it later; a device that
// refuses the request is no usable bus and gives status 2.
int open_i2c(const std::string& path, std::string* error) {
  bus.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (bus.fd < 0 || ioctl(bus.fd, I2C_FUNCS, &bus.functions) != 0) {
    *error = shown(path) + ": " + std::strerror(errno);
    return 2;
  }
  bus.kind = Kind::i2c;
  bus.description = "I2C bus " + shown(path);
  return 0;
}

bool wanted(const Adapter& a, bool serial, bool parallel) { return a.kind == Kind::serial ? serial : parallel; }

void use(const Adapter& a, int32_t base, const std::string& where) {
  bus.kind = a.kind;
  bus.adapter = &a;
  bus.description = std::string(a.name) + " adapter at " + hex(base) + where;
}

// The search of the adapter modules: serial candidates first, then parallel
// ones, or only those of the adapter asked for.
int search(bool serial, bool parallel, int delay, const std::string& where) {
  for (const Adapter& a : adapters) {
    if (!wanted(a, serial, parallel)) continue;
    a.set_delay(delay);
    // A base of 0 means nothing found, so the loop goes on to the next kind; the first hit wins,
    // which makes the order of the table the order of preference.
    if (int32_t base = a.search(0)) {
      use(a, base, where);
      return 0;
    }
  }
  return 1;
}

// An adapter at a port address of one's own choosing (a PCIe card).
int open_at(int base, bool serial, bool parallel, int delay, bool* refused) {
  *refused = false;
  for (const Adapter& a : adapters) {
    if (!wanted(a, serial, parallel)) continue;
    a.set_delay(delay);
    // Above 0 is the base of an adapter found, 0 is none there, below 0 is access refused. A
    // refusal is noted in *refused, but the other adapter kind is still tried.
    int32_t r = a.open_at(base);
    if (r > 0) {
      use(a, base, "");
      return 0;
    }
    *refused = *refused || r < 0;
  }
  return 1;
}

}  // namespace

bool port_is_i2c_bus(const std::string& port, bool* i2c, std::string* error) {
  *i2c = false;
  if (port.empty() || port[0] != '/') return true;
  char kind = port_device_kind(port, error);
  *i2c = kind == 'i';
  return kind != 0;
}

int bus_open(const std::string& port, const std::string& adapter, int delay, std::string* error) {
  bus = Bus{};
  if (delay < 0) delay = default_delay;
  bool serial = adapter != "parallel";
  bool parallel = adapter != "serial";
  if (!port.empty() && port[0] == '/') {
    char kind = port_device_kind(port, error);
    if (kind == 0) return 2;
    if (kind == 'i') return open_i2c(port, error);
    // The device must fit the adapter named: kind 'p' with "serial" compares false with true and
    // is refused.
    if (!adapter.empty() && (kind == 's') != (adapter == "serial")) {
      *error = shown(port) + " is a " + (kind == 's' ? "serial" : "parallel") + " port, not one for the " + adapter +
               " adapter";
      return 2;
    }
    std::string select_error = port_try_select(port.c_str());
    if (!select_error.empty()) {
      *error = select_error;
      return 2;
    }
    if (search(kind == 's', kind == 'p', delay, " (" + shown(port) + ")") == 0) return 0;
    *error = "no adapter answers on " + shown(port);
    return 1;
  }
  if (port == "io" || port.rfind("io:", 0) == 0) {
    int64_t base = 0;
    if (port != "io") {
      char* end = nullptr;
      base = std::strtol(port.c_str() + 3, &end, 16);
      // Size 3 is a bare "io:", and *end catches trailing characters. The range check refuses 0,
      // negatives and anything above 0xFFF8, the last base with eight addresses left below
      // 0x10000.
      if (port.size() == 3 || *end != '\0' || base <= 0 || base > 0xFFF8) {
        *error = "--port io:ADDR takes a port address in hexadecimal (io:0xd010), not '" + shown(port) + "'";
        return 2;
      }
    }
    port_explain_refusals(false);
    port_try_select(nullptr);
    bool refused = false;
    int status = port == "io" ? search(serial, parallel, delay, "") : open_at(static_cast<int>(base), serial, parallel,
                                                                               delay, &refused);
    if (status == 0) return 0;
    // A reason from the port layer or a negative open_at result turns "no adapter found" into a
    // refusal message; the status is 1 both ways.
    std::string reason = port_refusal_reason();
    if (!reason.empty() || refused) {
      *error = "direct port access refused (" + reason + "); run as root, or give --port the adapter's device";
    } else {
      *error = "no adapter found" + (port == "io" ? std::string(" at the usual port addresses") : " at " + shown(port.substr(3)));
    }
    return 1;
  }
  if (port == "sim" || port.rfind("sim:", 0) == 0) {
    std::string select_error = port_try_select(port.c_str());
    if (!select_error.empty()) {
      *error = "--port " + select_error;
      return 2;
    }
    if (search(serial, parallel, delay, " (bench)") == 0) return 0;
    *error = "no adapter found on the bench";
    return 1;
  }
  *error = "--port takes sim, sim:ITEMS, io, io:ADDR or a device path, not '" + shown(port) + "'";
  return 2;
}

std::string bus_description() { return bus.description; }

bool bus_write(const std::vector<int>& bytes, bool* acknowledged, std::string* error) {
  if (bus.kind == Kind::i2c) {
    // bytes[0] carries the address, which the kernel wants apart and in 7 bits: C2 64 00 sends 64
    // 00 to 0x61. bytes must therefore hold at least the address.
    std::vector<__u8> data(bytes.begin() + 1, bytes.end());
    i2c_msg message = {static_cast<__u16>(bytes[0] >> 1), 0, static_cast<__u16>(data.size()), data.data()};
    i2c_rdwr_ioctl_data transfer = {&message, 1};
    if (ioctl(bus.fd, I2C_RDWR, &transfer) >= 0) {
      *acknowledged = true;
      return true;
    }
    // The kernel's words for an address or a byte not acknowledged.
    if (errno == ENXIO || errno == EREMOTEIO || errno == EIO) {
      *acknowledged = false;
      return true;
    }
    *error = bus.description + ": " + std::strerror(errno);
    return false;
  }
  iic_seq_start(*bus.adapter->lines);
  bool all = true;
  // The send stands left of && so that the remaining bytes still go out after one was not
  // acknowledged; the other order would skip them.
  for (int b : bytes) all = iic_seq_send(*bus.adapter->lines, b) && all;
  iic_seq_stop(*bus.adapter->lines);
  *acknowledged = all;
  return true;
}

int bus_read(int read_address, int* value, std::string* error) {
  if (bus.kind == Kind::i2c) {
    __u8 byte = 0;
    i2c_msg message = {static_cast<__u16>(read_address >> 1), I2C_M_RD, 1, &byte};
    i2c_rdwr_ioctl_data transfer = {&message, 1};
    if (ioctl(bus.fd, I2C_RDWR, &transfer) >= 0) {
      *value = byte;
      return 1;
    }
    if (errno == ENXIO || errno == EREMOTEIO || errno == EIO) return 0;
    *error = bus.description + ": " + std::strerror(errno);
    return -1;
  }
  iic_seq_start(*bus.adapter->lines);
  int got = iic_seq_send(*bus.adapter->lines, read_address);
  // Read only after the address is acknowledged; otherwise *value stays as the caller left it. The
  // stop follows either way and ends the transfer.
  if (got) *value = iic_seq_read(*bus.adapter->lines, 0);
  iic_seq_stop(*bus.adapter->lines);
  return got;
}

bool bus_can_scan(std::string* why) {
  // Only a kernel bus may lack the probe; adapters make theirs from a start, an address and a
  // stop.
  if (bus.kind == Kind::i2c && (bus.functions & I2C_FUNC_SMBUS_QUICK) == 0) {
    *why = bus.description + " cannot make SMBus quick writes, which the scan needs";
    return false;
  }
  return true;
}

int bus_probe(int address, std::string* error) {
  if (bus.kind == Kind::i2c) {
    // Setting the address doubles as the test for a kernel driver: the kernel refuses a held
    // address with EBUSY, and that gives 2 with no probe sent.
    if (ioctl(bus.fd, I2C_SLAVE, address) != 0) {
      if (errno == EBUSY) return 2;
      *error = bus.description + ": cannot set address " + hex(address) + ": " + std::strerror(errno);
      return -1;
    }
    i2c_smbus_ioctl_data quick = {I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr};
    return ioctl(bus.fd, I2C_SMBUS, &quick) == 0 ? 1 : 0;
  }
  iic_seq_start(*bus.adapter->lines);
  // Shifted left, the 7-bit address gets a write bit of 0: 0x61 goes out as 0xC2.
  int answered = iic_seq_send(*bus.adapter->lines, address << 1);
  iic_seq_stop(*bus.adapter->lines);
  return answered;
}

void bus_close() {
  if (bus.adapter) bus.adapter->close();
  if (bus.kind == Kind::i2c) close(bus.fd);
  // Clears kind and adapter, so a second bus_close finds nothing to close.
  bus = Bus{};
}
