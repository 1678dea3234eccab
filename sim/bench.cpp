#include "sim/bench.h"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim/bus_trace.h"
#include "sim/chip_model.h"
#include "sim/text.h"

namespace bench {

namespace {

// How each kind of port looks to the software.
enum class PortKind {
  serial_adapter,  // UART with the I2C adapter on DTR/RTS and DSR/CTS
  serial_plain,    // UART with nothing attached: the modem inputs stay inactive
  parallel_adapter,
  parallel_plain,  // printer port with nothing attached: status reads 0xFF
};

struct Port {
  PortKind kind;
  int base;
  int mcr = 0;        // UART modem-control register
  int msr_delta = 0;  // UART modem-status delta bits, cleared when the MSR is read
  int data = 0;       // parallel data register
  int control = 0;    // parallel control register
  bool zero_status_pending = false;

  bool serial() const { return kind == PortKind::serial_adapter || kind == PortKind::serial_plain; }
  int size() const { return serial() ? 8 : 3; }
  // The adapter's open-collector outputs.
  bool pulls_scl() const {
    if (kind == PortKind::serial_adapter) return (mcr & 0x02) == 0;  // RTS off pulls SCL low
    if (kind == PortKind::parallel_adapter) return (data & 0x01) != 0;
    return false;
  }
  bool pulls_sda() const {
    if (kind == PortKind::serial_adapter) return (mcr & 0x01) == 0;  // DTR off pulls SDA low
    if (kind == PortKind::parallel_adapter) return (data & 0x02) != 0;
    return false;
  }
};

struct Config {
  std::vector<Port> ports;
  std::vector<std::unique_ptr<ChipModel>> chips;
  std::vector<int> denied;  // ports whose grant is refused
  bool deny_all = false;
  bool scl_stuck = false;
  bool sda_stuck = false;
  int stretch = 0;  // port accesses a busy chip holds SCL low after each falling edge
  int initial_mcr = 0x0B;
  int initial_control = 0x0C;
  int status_base = 0x87;  // parallel status bits 0-2 and 7
  int input_data = 0xFF;   // what the data lines read when the port's direction is input
  bool interrupt = false;
  bool select_follows = true;
  bool zero_first_status = false;
};

struct Bench {
  Config cfg;
  std::bitset<0x10000> grants;
  uint64_t tick = 0;
  bool scl = true;
  bool sda = true;
  int stretch_left = 0;
  bool recording = false;
  std::vector<Access> accesses;
  std::vector<BusEvent> events;
};

Bench bench;

[[noreturn]] void fault(const char* what, int port) {
  std::fflush(stdout);
  std::fprintf(stderr, "iic bench: %s port 0x%03x without access (no port_grant for it)\n", what, port);
  std::fflush(stderr);
  bustrace::finish(bench.tick, bench.tick + 1);
  _exit(3);
}

void chips_news() {
  for (auto& c : bench.cfg.chips) bustrace::note(c->take_news());
}

void bus_fall() {
  bool busy = false;
  for (auto& c : bench.cfg.chips) {
    busy = busy || c->busy();
    c->scl_fall();
  }
  if (busy && bench.cfg.stretch > 0) bench.stretch_left = bench.cfg.stretch;
}

// Resolves the open-drain lines and lets every party react to what changed.
// A chip answers a falling clock edge by changing SDA, so this runs until the
// lines are still.
void settle() {
  for (int round = 0; round < 4; ++round) {
    bool scl = !bench.cfg.scl_stuck && bench.stretch_left == 0;
    bool sda = !bench.cfg.sda_stuck;
    for (const Port& p : bench.cfg.ports) {
      scl = scl && !p.pulls_scl();
      sda = sda && !p.pulls_sda();
    }
    for (const auto& c : bench.cfg.chips) sda = sda && !c->pulls_sda();
    if (scl == bench.scl && sda == bench.sda) return;
    bool was_scl = bench.scl;
    bool was_sda = bench.sda;
    for (Port& p : bench.cfg.ports) {
      if (p.kind != PortKind::serial_adapter) continue;
      if (scl != was_scl) p.msr_delta |= 0x01;  // DCTS
      if (sda != was_sda) p.msr_delta |= 0x02;  // DDSR
    }
    bench.scl = scl;
    bench.sda = sda;
    std::vector<BusEvent> events;
    bustrace::lines(bench.tick, scl, sda, &events);
    if (bench.recording) bench.events.insert(bench.events.end(), events.begin(), events.end());
    if (was_scl && scl) {
      if (was_sda && !sda) {
        for (auto& c : bench.cfg.chips) c->start();
      } else if (!was_sda && sda) {
        for (auto& c : bench.cfg.chips) c->stop();
        chips_news();
      }
    } else if (!was_scl && scl) {
      for (auto& c : bench.cfg.chips) c->scl_rise(sda);
    } else if (was_scl && !scl) {
      bus_fall();
    }
  }
}

// One port access is one step of bench time.
void step() {
  ++bench.tick;
  if (bench.stretch_left > 0) --bench.stretch_left;
}

Port* port_at(int port, int* offset) {
  for (Port& p : bench.cfg.ports) {
    if (port >= p.base && port < p.base + p.size()) {
      *offset = port - p.base;
      return &p;
    }
  }
  return nullptr;
}

int serial_read(Port& p, int offset) {
  switch (offset) {
    case 2: return 0x01;  // IIR: no interrupt pending
    case 4: return p.mcr;
    case 5: return 0x60;  // LSR: transmitter empty
    case 6: {
      if (p.kind == PortKind::serial_plain) return 0x00;
      int msr = (bench.scl ? 0x10 : 0) | (bench.sda ? 0x20 : 0) | p.msr_delta;  // CTS = SCL, DSR = SDA
      p.msr_delta = 0;
      return msr;
    }
    default: return 0x00;
  }
}

int parallel_read(Port& p, int offset) {
  switch (offset) {
    case 0: return (p.control & 0x20) ? bench.cfg.input_data : p.data;
    case 1: {
      if (p.kind == PortKind::parallel_plain) return 0xFF;
      if (p.zero_status_pending) {
        p.zero_status_pending = false;
        return 0x00;
      }
      int status = bench.cfg.status_base & 0x87;
      if (!bench.scl) status |= 0x08;                                      // ERROR: SCL low
      if (bench.cfg.select_follows && (p.control & 0x08)) status |= 0x10;  // SELECT loops SELECTIN
      if (bench.cfg.interrupt) status |= 0x20;                             // PAPER END
      if (!bench.sda) status |= 0x40;                                      // ACK: SDA low
      return status;
    }
    default: return p.control;
  }
}

// --- configuration ------------------------------------------------------

// Decimal digits, or 0x and hexadecimal digits: nothing else (no sign, no
// blank, no octal).
bool parse_number(const std::string& text, int max, int* out) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 10) return false;
  long long v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + d;
  }
  if (v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

std::string apply_item(Config& cfg, const std::string& item, bool* ports_given, bool* chips_given, LockRule* lock,
                       std::vector<std::pair<const ChipKind*, int>>* chips) {
  std::string bad = "bad bench item '" + shown(item) + "'";
  size_t at = item.find('@');
  size_t eq = item.find('=');
  if (at != std::string::npos) {
    std::string word = item.substr(0, at);
    int addr = 0;
    if (!parse_number(item.substr(at + 1), 0xFFFF, &addr)) return bad + ": not an address";
    if (const ChipKind* kind = find_chip_kind(word)) {
      if (addr > 0xFE || (addr & 1)) return bad + ": a chip's write address is even, 0x00-0xFE";
      chips->push_back({kind, addr});
      *chips_given = true;
      return "";
    }
    if (word == "deny") {
      cfg.denied.push_back(addr);
      return "";
    }
    PortKind kind;
    if (word == "ser") kind = PortKind::serial_adapter;
    else if (word == "uart") kind = PortKind::serial_plain;
    else if (word == "lpt") kind = PortKind::parallel_adapter;
    else if (word == "pport") kind = PortKind::parallel_plain;
    else return bad + ": unknown word '" + shown(word) + "'";
    if (addr + 8 > 0x10000) return bad + ": port out of range";
    cfg.ports.push_back(Port{kind, addr});
    *ports_given = true;
    return "";
  }
  if (eq != std::string::npos) {
    std::string key = item.substr(0, eq);
    std::string value = item.substr(eq + 1);
    int v = 0;
    if (key == "lock") {
      if (value == "never") {
        lock->never = true;
      } else if (parse_number(value, 1000000000, &v)) {
        lock->never = false;
        lock->reads_before_lock = v;
      } else {
        return bad + ": lock takes a count of reads or 'never'";
      }
      return "";
    }
    if (key == "stuck") {
      if (value == "scl") cfg.scl_stuck = true;
      else if (value == "sda") cfg.sda_stuck = true;
      else return bad + ": stuck takes scl or sda";
      return "";
    }
    if (key == "stretch") {
      if (!parse_number(value, 1000000, &cfg.stretch)) return bad + ": stretch takes a count of port accesses";
      return "";
    }
    int* reg = key == "mcr" ? &cfg.initial_mcr : key == "ctrl" ? &cfg.initial_control
                                              : key == "status" ? &cfg.status_base
                                              : key == "in"     ? &cfg.input_data
                                                                : nullptr;
    if (reg == nullptr) return bad + ": unknown setting '" + shown(key) + "'";
    if (!parse_number(value, 0xFF, reg)) return bad + ": " + key + " takes a byte";
    return "";
  }
  if (item == "none") {
    *ports_given = true;
  } else if (item == "nochip") {
    *chips_given = true;
  } else if (item == "deny") {
    cfg.deny_all = true;
  } else if (item == "int") {
    cfg.interrupt = true;
  } else if (item == "noselect") {
    cfg.select_follows = false;
  } else if (item == "status0") {
    cfg.zero_first_status = true;
  } else {
    return bad + ": unknown word";
  }
  return "";
}

std::string parse(const std::string& spec, Config& cfg) {
  bool ports_given = false;
  bool chips_given = false;
  LockRule lock;
  std::vector<std::pair<const ChipKind*, int>> chips;
  std::vector<std::string> seen;
  if (spec != "sim") {
    std::string rest = spec.substr(4);  // after "sim:"
    size_t pos = 0;
    while (true) {
      size_t comma = rest.find(',', pos);
      std::string item = rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      if (item.empty()) return "empty bench item in '" + shown(spec) + "'";
      // An item, or a setting, given twice would leave one of them unused.
      std::string key = item.substr(0, item.find_first_of("=@"));
      if (item.find('@') != std::string::npos || key == "stuck") key = item;
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
        return "bad bench item '" + shown(item) + "': given twice";
      }
      seen.push_back(key);
      std::string error = apply_item(cfg, item, &ports_given, &chips_given, &lock, &chips);
      if (!error.empty()) return error;
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  bool none = std::find(seen.begin(), seen.end(), "none") != seen.end();
  bool nochip = std::find(seen.begin(), seen.end(), "nochip") != seen.end();
  if (none && !cfg.ports.empty()) return "'none' and a port cannot both be on the bench";
  if (nochip && !chips.empty()) return "'nochip' and a chip cannot both be on the bench";
  for (size_t i = 0; i < cfg.ports.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const Port& a = cfg.ports[i];
      const Port& b = cfg.ports[j];
      if (a.base < b.base + b.size() && b.base < a.base + a.size()) {
        char text[96];
        std::snprintf(text, sizeof text, "the ports at 0x%03x and 0x%03x share registers", b.base, a.base);
        return text;
      }
    }
  }
  for (size_t i = 0; i < chips.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (chips[i].second == chips[j].second) {
        char text[64];
        std::snprintf(text, sizeof text, "two chips at address 0x%02X", chips[i].second);
        return text;
      }
    }
  }
  if (!ports_given) {
    cfg.ports.push_back(Port{PortKind::serial_adapter, 0x2F8});
    cfg.ports.push_back(Port{PortKind::parallel_adapter, 0x278});
  }
  if (!chips_given) {
    chips = {{find_chip_kind("tsa5055"), 0xC2}, {find_chip_kind("sda3302"), 0xC0}, {find_chip_kind("tsa6057"), 0xC4}};
  }
  for (Port& p : cfg.ports) {
    p.mcr = cfg.initial_mcr & 0x1F;
    p.control = cfg.initial_control;
    p.zero_status_pending = cfg.zero_first_status;
  }
  for (const auto& c : chips) cfg.chips.push_back(std::make_unique<ChipModel>(c.first, c.second, lock));
  return "";
}

}  // namespace

std::string configure(const char* spec) {
  Config cfg;
  std::string error = parse(spec, cfg);
  if (!error.empty()) return error;
  bench.cfg = std::move(cfg);
  bench.grants.reset();
  bench.tick = 0;
  bench.stretch_left = 0;
  bench.accesses.clear();
  bench.events.clear();
  bench.scl = true;
  bench.sda = true;
  bustrace::reset_lines(true, true);
  settle();
  for (Port& p : bench.cfg.ports) p.msr_delta = 0;  // the lines were so at power-on
  bustrace::reset_lines(bench.scl, bench.sda);
  return "";
}

int32_t grant(int32_t base, int32_t count, int32_t on) {
  int32_t result = 0;
  if (base < 0 || count < 0 || base + static_cast<int64_t>(count) > 0x10000) {
    result = -1;
  } else if (on) {
    for (int port = base; port < base + count; ++port) {
      for (int d : bench.cfg.denied) {
        if (port == d) result = -1;
      }
    }
    if (bench.cfg.deny_all) result = -1;
  }
  if (result == 0) {
    for (int port = base; port < base + count; ++port) bench.grants[port] = on != 0;
  }
  if (bench.recording) bench.accesses.push_back(granted_access(base, count, on, result));
  return result;
}

int32_t read(int32_t port) {
  if (port < 0 || port > 0xFFFF || !bench.grants[port]) fault("read of", port);
  step();
  settle();
  int offset = 0;
  int value = 0xFF;  // an empty I/O address floats high
  if (Port* p = port_at(port, &offset)) value = p->serial() ? serial_read(*p, offset) : parallel_read(*p, offset);
  if (bench.recording) bench.accesses.push_back(read_access(port, value));
  return value;
}

void write(int32_t port, int32_t value) {
  if (port < 0 || port > 0xFFFF || !bench.grants[port]) fault("write to", port);
  value &= 0xFF;
  step();
  int offset = 0;
  if (Port* p = port_at(port, &offset)) {
    if (p->serial() && offset == 4) p->mcr = value & 0x1F;
    if (!p->serial() && offset == 0) p->data = value;
    if (!p->serial() && offset == 2) p->control = value;
  }
  settle();
  if (bench.recording) bench.accesses.push_back(write_access(port, value));
}

Access granted_access(int32_t base, int32_t count, int32_t on, int32_t result) {
  return {Access::grant, base, on, count, result};
}
Access read_access(int32_t port, int32_t value) { return {Access::read, port, value, 0, 0}; }
Access write_access(int32_t port, int32_t value) { return {Access::write, port, value, 0, 0}; }

std::string describe(const Access& a) {
  char buf[64];
  switch (a.kind) {
    case Access::grant:
      std::snprintf(buf, sizeof buf, "grant(0x%03x, %d, %d) -> %d", a.port, a.count, a.value, a.result);
      break;
    case Access::read: std::snprintf(buf, sizeof buf, "read 0x%03x -> 0x%02x", a.port, a.value); break;
    default: std::snprintf(buf, sizeof buf, "write 0x%03x <- 0x%02x", a.port, a.value); break;
  }
  return buf;
}

void record(bool on) {
  bench.recording = on;
  bench.accesses.clear();
  bench.events.clear();
}

const std::vector<Access>& accesses() { return bench.accesses; }
const std::vector<BusEvent>& bus_events() { return bench.events; }
bool granted(int32_t port) { return port >= 0 && port <= 0xFFFF && bench.grants[port]; }
int32_t adapter_base(bool serial) {
  for (const Port& p : bench.cfg.ports) {
    if (p.kind == (serial ? PortKind::serial_adapter : PortKind::parallel_adapter)) return p.base;
  }
  return -1;
}
bool scl() { return bench.scl; }
bool sda() { return bench.sda; }
uint64_t ticks() { return bench.tick; }

const Chip* chip(int address) {
  for (const auto& c : bench.cfg.chips) {
    if (c->state().address == address) return &c->state();
  }
  return nullptr;
}

}  // namespace bench
