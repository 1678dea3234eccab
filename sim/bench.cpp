// SPDX-License-Identifier: MIT
// The bench's ports, its open-drain bus and the chips on it, stepped one
// port access at a time.
#include "sim/bench.h"

#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "trace/bus_trace.h"
#include "sim/bench_config.h"
#include "sim/chip_model.h"
#include "util/small_file.h"
#include "util/text.h"
#include "util/context.h"

namespace bench {

namespace {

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
  std::vector<BusEvent> completed;  // what a change of the lines completed, kept for its room
  FaultListener fault_listener = nullptr;
  BusContext* context = nullptr;  // the bus's, for its transcript and its listener
  std::string state_written;      // the chips' state as last written to state=FILE
  std::string state_others;       // its lines of chips this bench does not hold, kept as they were
};

// The state file: a line of registers a chip.
const SmallFile state_file = {"a bench's state file", 1 << 16};

Bench& bench_of(BusContext* c) { return context_state<Bench>(c); }

// What tests look at, as nothing is made for it.
const Bench& seen(BusContext* c) {
  static const Bench none;
  const Bench* b = context_find<Bench>(c);
  return b != nullptr ? *b : none;
}

void fault(Bench& b, const char* what, int port) {
  char line[96];
  std::snprintf(line, sizeof line, "iic bench: %s port 0x%03x without access (no port_grant for it)", what, port);
  if (b.fault_listener != nullptr) b.fault_listener(b.context, line);
}

// The chips' registers as the state file keeps them.
std::string state_text(const Bench& b) {
  std::string text = "# the bench's chips, a line each, as the last run left them (state=FILE)\n";
  for (const auto& model : b.cfg.chips) {
    const Chip& c = model->state();
    std::string last;
    for (int byte : c.last_write) {
      char hex[8];
      std::snprintf(hex, sizeof hex, last.empty() ? "%02X" : ",%02X", byte & 0xFF);
      last += hex;
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s@%02X writes=%d reads=%d divider=%lld frequency=%lld control=%d band=%d aux=%d last=%s\n",
                  c.kind.c_str(), c.address, c.writes, c.reads, static_cast<long long>(c.divider),
                  static_cast<long long>(c.frequency), c.control, c.band, c.aux, last.empty() ? "-" : last.c_str());
    text += line;
  }
  return text + b.state_others;
}

// The registers a run before left, into the chips of the same kind at the
// same address: "" or what is wrong with the file (its name left to the
// caller).
std::string read_state(Bench& b) {
  std::string text;
  bool found = false;
  if (std::string error = read_small_file(b.cfg.state_path, state_file, &text, &found); !error.empty()) {
    std::string named = shown(b.cfg.state_path, 200) + ": ";
    return error.rfind(named, 0) == 0 ? error.substr(named.size()) : error;
  }
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    char kind[16] = "";
    char last[128] = "";
    int address = 0, consumed = 0;
    long long divider = 0, frequency = 0;
    Chip saved;
    int fields = std::sscanf(line.c_str(), "%15[a-z0-9]@%2x writes=%d reads=%d divider=%lld frequency=%lld control=%d "
                             "band=%d aux=%d last=%127[-0-9A-F,]%n", kind, &address, &saved.writes, &saved.reads,
                             &divider, &frequency, &saved.control, &saved.band, &saved.aux, last, &consumed);
    if (fields != 10 || static_cast<size_t>(consumed) != line.size() || saved.writes < 0 || saved.reads < 0) {
      return "line " + std::to_string(number) + ": not a chip's state: '" + shown(line, 40) + "'";
    }
    saved.divider = divider;
    saved.frequency = frequency;
    for (const char* p = last; *p != '\0' && *p != '-'; p += *p == ',' ? 1 : 0) {
      char* after = nullptr;
      saved.last_write.push_back(static_cast<int>(std::strtol(p, &after, 16)));
      if (after == p) break;
      p = after;
    }
    bool held = false;
    for (auto& model : b.cfg.chips) {
      if (model->state().kind != kind || model->state().address != address) continue;
      model->restore(saved);
      held = true;
    }
    if (!held) b.state_others += line + "\n";
  }
  b.state_written = state_text(b);
  return "";
}

// The chips' registers written to the state file where they changed; a
// file that cannot be written is said, as a fault of the bench.
void write_state(Bench& b) {
  std::string text = state_text(b);
  if (text == b.state_written) return;
  const std::string& path = b.cfg.state_path;
  make_small_file(path);  // where there is none; what else is wrong, the change says
  bool refused = false;
  std::string error = change_small_file(
      path, state_file,
      [&text](const std::string&, std::string* changed) {
        *changed = text;
        return std::string();
      },
      &refused);
  if (error.empty()) {
    b.state_written = text;
  } else if (b.fault_listener != nullptr) {
    b.fault_listener(b.context, "iic bench: state=" + error);
  }
}

void chips_news(Bench& b) {
  for (auto& c : b.cfg.chips) bustrace::note(b.context, c->take_news());
  if (!b.cfg.state_path.empty()) write_state(b);
}

void bus_fall(Bench& b) {
  bool busy = false;
  for (auto& c : b.cfg.chips) {
    busy = busy || c->busy();
    c->scl_fall();
  }
  if (busy && b.cfg.stretch > 0) b.stretch_left = b.cfg.stretch;
}

// Resolves the open-drain lines and lets every party react to what changed.
// A chip answers a falling clock edge by changing SDA, so this runs until the
// lines are still.
void settle(Bench& b) {
  for (int round = 0; round < 4; ++round) {
    const Config& cfg = b.cfg;
    bool scl_pulled = b.stretch_left > 0;
    bool sda_pulled = false;
    for (const Port& p : cfg.ports) {
      bool pulls_scl = cfg.swapped ? p.pulls_sda() : p.pulls_scl();
      bool pulls_sda = cfg.swapped ? p.pulls_scl() : p.pulls_sda();
      scl_pulled = scl_pulled || (pulls_scl && !cfg.scl_open);
      sda_pulled = sda_pulled || (pulls_sda && !cfg.sda_open);
    }
    for (const auto& c : cfg.chips) sda_pulled = sda_pulled || c->pulls_sda();
    // A released line rises through its pull-up; without one it floats
    // where it was.
    bool scl = !cfg.scl_stuck && !scl_pulled && (!cfg.scl_no_pullup || b.scl);
    bool sda = !cfg.sda_stuck && !sda_pulled && (!cfg.sda_no_pullup || b.sda);
    if (scl == b.scl && sda == b.sda) return;
    bool was_scl = b.scl;
    bool was_sda = b.sda;
    for (Port& p : b.cfg.ports) {
      if (p.kind != PortKind::serial_adapter) continue;
      if (scl != was_scl) p.msr_delta |= 0x01;  // DCTS
      if (sda != was_sda) p.msr_delta |= 0x02;  // DDSR
    }
    b.scl = scl;
    b.sda = sda;
    std::vector<BusEvent>& events = b.completed;
    events.clear();
    bustrace::lines(b.context, b.tick, scl, sda, &events);
    if (b.recording) b.events.insert(b.events.end(), events.begin(), events.end());
    if (was_scl && scl) {
      if (was_sda && !sda) {
        for (auto& c : b.cfg.chips) c->start();
      } else if (!was_sda && sda) {
        for (auto& c : b.cfg.chips) c->stop();
        chips_news(b);
      }
    } else if (!was_scl && scl) {
      for (auto& c : b.cfg.chips) c->scl_rise(sda);
    } else if (was_scl && !scl) {
      bus_fall(b);
    }
  }
}

// One port access is one step of bench time.
void step(Bench& b) {
  ++b.tick;
  if (b.stretch_left > 0) --b.stretch_left;
}

Port* port_at(Bench& b, int port, int* offset) {
  for (Port& p : b.cfg.ports) {
    if (port >= p.base && port < p.base + p.size()) {
      *offset = port - p.base;
      return &p;
    }
  }
  return nullptr;
}

int serial_read(Bench& b, Port& p, int offset) {
  switch (offset) {
    case 2: return 0x01;  // IIR: no interrupt pending
    case 4: return p.mcr;
    case 5: return 0x60;  // LSR: transmitter empty
    case 6: {
      if (p.kind == PortKind::serial_plain) return 0x00;
      bool scl = b.scl != b.cfg.inverted;
      bool sda = b.sda != b.cfg.inverted;
      int msr = (scl ? 0x10 : 0) | (sda ? 0x20 : 0) | p.msr_delta;  // CTS = SCL, DSR = SDA
      p.msr_delta = 0;
      return msr;
    }
    default: return 0x00;
  }
}

int parallel_read(Bench& b, Port& p, int offset) {
  switch (offset) {
    case 0: return (p.control & 0x20) ? b.cfg.input_data : p.data;
    case 1: {
      if (p.kind == PortKind::parallel_plain) return 0xFF;
      if (p.zero_status_pending) {
        p.zero_status_pending = false;
        return 0x00;
      }
      int status = b.cfg.status_base & 0x87;
      bool scl = b.scl != b.cfg.inverted;
      bool sda = b.sda != b.cfg.inverted;
      if (!scl) status |= 0x08;                                            // ERROR: SCL low
      if (b.cfg.select_follows && (p.control & 0x08)) status |= 0x10;  // SELECT loops SELECTIN
      if (b.cfg.interrupt) status |= 0x20;                             // PAPER END
      if (!sda) status |= 0x40;                                            // ACK: SDA low
      return status;
    }
    default: return p.control;
  }
}

}  // namespace

int configure(BusContext* c, const char* spec, std::string* why) {
  Bench& b = bench_of(c);
  Config cfg;
  if (int status = parse_config(spec, &cfg, why)) return status;
  b.cfg = std::move(cfg);
  b.state_written.clear();
  b.state_others.clear();
  if (!b.cfg.state_path.empty()) {
    if (std::string error = read_state(b); !error.empty()) {
      *why = "bad bench item 'state=" + shown(b.cfg.state_path, 40) + "': " + error;
      return 2;
    }
  }
  b.grants.reset();
  b.tick = 0;
  b.stretch_left = 0;
  b.accesses.clear();
  b.events.clear();
  b.scl = true;
  b.sda = true;
  bustrace::reset_lines(c, true, true);
  settle(b);
  for (Port& p : b.cfg.ports) p.msr_delta = 0;  // the lines were so at power-on
  bustrace::reset_lines(c, b.scl, b.sda);
  return 0;
}

int32_t grant(BusContext* c, int32_t base, int32_t count, int32_t on) {
  Bench& b = bench_of(c);
  int32_t result = 0;
  if (base < 0 || count < 0 || base + static_cast<int64_t>(count) > 0x10000) {
    result = -1;
  } else if (on) {
    for (int port = base; port < base + count; ++port) {
      for (int d : b.cfg.denied) {
        if (port == d) result = -1;
      }
    }
    if (b.cfg.deny_all) result = -1;
  }
  if (result == 0) {
    for (int port = base; port < base + count; ++port) b.grants[port] = on != 0;
  }
  if (b.recording) b.accesses.push_back(granted_access(base, count, on, result));
  return result;
}

void on_fault(BusContext* c, FaultListener listener) { bench_of(c).fault_listener = listener; }

int32_t read(BusContext* c, int32_t port) {
  Bench& b = bench_of(c);
  if (port < 0 || port > 0xFFFF || !b.grants[port]) {
    fault(b, "read of", port);
    return 0xFF;
  }
  step(b);
  settle(b);
  int offset = 0;
  int value = 0xFF;  // an empty I/O address floats high
  if (Port* p = port_at(b, port, &offset)) value = p->serial() ? serial_read(b, *p, offset) : parallel_read(b, *p, offset);
  if (b.recording) b.accesses.push_back(read_access(port, value));
  return value;
}

void write(BusContext* c, int32_t port, int32_t value) {
  Bench& b = bench_of(c);
  if (port < 0 || port > 0xFFFF || !b.grants[port]) {
    fault(b, "write to", port);
    return;
  }
  value &= 0xFF;
  step(b);
  int offset = 0;
  if (Port* p = port_at(b, port, &offset)) {
    if (p->serial() && offset == 4) p->mcr = value & 0x1F;
    if (!p->serial() && offset == 0) p->data = value;
    if (!p->serial() && offset == 2) p->control = value;
  }
  settle(b);
  if (b.recording) b.accesses.push_back(write_access(port, value));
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

void record(BusContext* c, bool on) {
  Bench& b = bench_of(c);
  b.recording = on;
  b.accesses.clear();
  b.events.clear();
}

const std::vector<Access>& accesses(BusContext* c) { return seen(c).accesses; }
const std::vector<BusEvent>& bus_events(BusContext* c) { return seen(c).events; }
bool granted(BusContext* c, int32_t port) { return port >= 0 && port <= 0xFFFF && seen(c).grants[port]; }
int32_t adapter_base(BusContext* c, bool serial) {
  for (const Port& p : seen(c).cfg.ports) {
    if (p.kind == (serial ? PortKind::serial_adapter : PortKind::parallel_adapter)) return p.base;
  }
  return -1;
}
bool scl(BusContext* c) { return seen(c).scl; }
bool sda(BusContext* c) { return seen(c).sda; }
uint64_t ticks(BusContext* c) { return seen(c).tick; }

const Chip* chip(BusContext* c, int address) {
  for (const auto& model : seen(c).cfg.chips) {
    if (model->state().address == address) return &model->state();
  }
  return nullptr;
}

}  // namespace bench
