// SPDX-License-Identifier: MIT
// The bench's configuration parser: strict, each item once, no
// contradictions; a message names the item it cannot use.
#include "sim/bench_config.h"

#include <algorithm>
#include <cstdio>

#include "util/number.h"
#include "util/text.h"

namespace bench {

namespace {

// A number of the bench's configuration, 0 to max.
bool parse_number(const std::string& text, int max, int* out) {
  int64_t v = 0;
  // The leading :: picks the util parser, since this overload hides it by name. The value is at
  // most max, itself an int, so the narrowing below loses nothing, and a failed parse leaves *out
  // as it was.
  if (!::parse_number(text, 0, max, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

// Applies one item, returning "" or the message that refuses it. An '@' makes it an address item,
// else an '=' a setting, else a bare word. Ports and settings go into cfg at once. Chips and the
// lock rule are only collected, because parse builds the models once the last item is read, so
// lock= or vco= may follow the chip it governs.
std::string apply_item(Config& cfg, const std::string& item, bool* ports_given, bool* chips_given, LockRule* lock,
                       std::vector<std::pair<const ChipKind*, int>>* chips) {
  std::string bad = "bad bench item '" + shown(item) + "'";
  size_t at = item.find('@');
  size_t eq = item.find('=');
  if (at != std::string::npos) {
    std::string word = item.substr(0, at);
    int addr = 0;
    // The address is read before the word is looked up, so an unknown word with a bad address is
    // refused for its address.
    if (!parse_number(item.substr(at + 1), 0xFFFF, &addr)) return bad + ": not an address";
    if (const ChipKind* kind = find_chip_kind(word)) {
      // The lowest bit of an I2C address byte tells a read from a write, so a write address has it
      // clear: 0xC2 passes, 0xC3 does not.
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
    // Eight addresses must fit below 0x10000 for each kind of port: 0xFFF8 is the last base
    // accepted, 0xFFF9 is refused.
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
    if (key == "vco") {
      size_t dash = value.find('-');
      int64_t low = 0, high = 0;
      int unit = 0;
      // The tests run left to right, so substr is reached only with a dash found. Equal ends are
      // accepted, as a range of one frequency.
      if (dash == std::string::npos || !parse_hertz(value.substr(0, dash), &low, &unit) ||
          !parse_hertz(value.substr(dash + 1), &high, &unit) || low > high) {
        return bad + ": vco takes the lock range LOW-HIGH (900M-1800M)";
      }
      lock->vco_low = low;
      lock->vco_high = high;
      return "";
    }
    if (key == "stuck" || key == "open" || key == "nopullup") {
      // The key picks the fault and the value picks the line, so each pair of pointers covers two
      // of the six flags.
      bool* scl = key == "stuck" ? &cfg.scl_stuck : key == "open" ? &cfg.scl_open : &cfg.scl_no_pullup;
      bool* sda = key == "stuck" ? &cfg.sda_stuck : key == "open" ? &cfg.sda_open : &cfg.sda_no_pullup;
      if (value == "scl") *scl = true;
      else if (value == "sda") *sda = true;
      else return bad + ": " + key + " takes scl or sda";
      return "";
    }
    if (key == "state") {
      // An empty state_path is how the bench knows that no state file is kept, so it cannot also
      // be a file's name.
      if (value.empty()) return bad + ": state takes a file";
      cfg.state_path = value;
      return "";
    }
    if (key == "stretch") {
      if (!parse_number(value, 1000000, &cfg.stretch)) return bad + ": stretch takes a count of port accesses";
      return "";
    }
    // The four byte-wide settings share one range check through this pointer; a key that matches
    // none leaves it null.
    int* reg = key == "mcr" ? &cfg.initial_mcr : key == "ctrl" ? &cfg.initial_control
                                              : key == "status" ? &cfg.status_base
                                              : key == "in"     ? &cfg.input_data
                                                                : nullptr;
    if (reg == nullptr) return bad + ": unknown setting '" + shown(key) + "'";
    if (!parse_number(value, 0xFF, reg)) return bad + ": " + key + " takes a byte";
    return "";
  }
  // Only the flag is set here, which keeps the default ports away. Whether a port was also named
  // is checked once all items are read.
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
  } else if (item == "swap") {
    cfg.swapped = true;
  } else if (item == "invert") {
    cfg.inverted = true;
  } else if (item == "status0") {
    cfg.zero_first_status = true;
  } else {
    return bad + ": unknown word";
  }
  return "";
}

// Reads the whole spec into cfg, then checks what depends on several items, fills in defaults and
// builds the chips. The spec must be "sim" or begin with a four-character prefix, as substr(4)
// throws on anything shorter.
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
      // "sim:" alone, a doubled comma and a trailing comma all end here.
      if (item.empty()) return "empty bench item in '" + shown(spec) + "'";
      // An item, or a setting, given twice would leave one of them unused.
      std::string key = item.substr(0, item.find_first_of("=@"));
      // Settings are compared by key, so lock=2 and lock=never clash. Items that may stand side by
      // side are compared whole: stuck=scl goes with stuck=sda, and two ports with different
      // addresses pass.
      if (item.find('@') != std::string::npos || key == "stuck" || key == "open" || key == "nopullup") key = item;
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
  // Looked up after the loop, so the order of 'none' and a port in the spec does not matter.
  bool none = std::find(seen.begin(), seen.end(), "none") != seen.end();
  bool nochip = std::find(seen.begin(), seen.end(), "nochip") != seen.end();
  if (none && !cfg.ports.empty()) return "'none' and a port cannot both be on the bench";
  if (nochip && !chips.empty()) return "'nochip' and a chip cannot both be on the bench";
  for (size_t i = 0; i < cfg.ports.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      const Port& a = cfg.ports[i];
      const Port& b = cfg.ports[j];
      // Each range excludes its end, so a port may start right where another stops. An overlap
      // would hide registers, as port_at takes the first port that matches.
      if (a.base < b.base + b.size() && b.base < a.base + a.size()) {
        char text[96];
        std::snprintf(text, sizeof text, "the ports at 0x%03x and 0x%03x share registers", b.base, a.base);
        return text;
      }
    }
  }
  for (size_t i = 0; i < chips.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // Two kinds at one address are different items to the check for repeats, so they are caught
      // here. Chips are looked up by address alone.
      if (chips[i].second == chips[j].second) {
        char text[64];
        std::snprintf(text, sizeof text, "two chips at address 0x%02X", chips[i].second);
        return text;
      }
    }
  }
  // Settings and deny items do not count as ports: "sim:swap" still gets both of these.
  if (!ports_given) {
    cfg.ports.push_back(Port{PortKind::serial_adapter, 0x2F8});
    cfg.ports.push_back(Port{PortKind::parallel_adapter, 0x278});
  }
  if (!chips_given) {
    chips = {{find_chip_kind("tsa5055"), 0xC2}, {find_chip_kind("sda3302"), 0xC0}, {find_chip_kind("tsa6057"), 0xC4}};
  }
  // Done last so that mcr=, ctrl= and status0 reach every port, the default ones included,
  // wherever they stood in the spec.
  for (Port& p : cfg.ports) {
    // Keeps the same five bits as a write to this register does: 0x0B stays, 0xFF becomes 0x1F.
    p.mcr = cfg.initial_mcr & 0x1F;
    p.control = cfg.initial_control;
    p.zero_status_pending = cfg.zero_first_status;
  }
  for (const auto& c : chips) cfg.chips.push_back(std::make_unique<ChipModel>(c.first, c.second, lock));
  return "";
}

}  // namespace

// A refused spec can leave cfg partly filled, so the caller should pass a fresh Config and use it
// only on 0, as configure does. why is written only on failure.
int parse_config(const std::string& spec, Config* cfg, std::string* why) {
  std::string error = parse(spec, *cfg);
  if (error.empty()) return 0;
  *why = error;
  return 2;
}

std::vector<BenchItem> bench_items() {
  std::string chips;
  // Taken from the model names, so a new kind is listed by itself; the other rows are plain text,
  // to be kept in step with apply_item by hand.
  for (const std::string& name : chip_model_names()) chips += (chips.empty() ? "" : ", ") + name + "@A";
  return {
    {"ser@ADDR", "serial adapter on a UART at ADDR"},
    {"uart@ADDR", "a UART with nothing attached"},
    {"lpt@ADDR", "parallel adapter on a printer port at ADDR"},
    {"pport@ADDR", "a printer port with nothing attached (status reads 0xFF)"},
    {"none", "no port at all (nothing answers anywhere)"},
    {"deny@ADDR, deny", "access to the port at ADDR, or to every port, is refused"},
    {chips, "a chip at write address A"},
    {"nochip", "no chip on the bus"},
    {"lock=K, lock=never", "status 0 for the first K status reads, then 0x40; or never lock (default K = 2)"},
    {"vco=LOW-HIGH", "the oscillator's lock range in Hz (vco=900M-1800M): a chip locks only while LOW <= divider x "
                     "step <= HIGH"},
    {"stretch=N", "chips hold SCL low for N port accesses after each falling clock edge"},
    {"state=FILE", "the chips' registers kept in FILE from run to run (as on hardware: tune, then status finds "
                   "the chip tuned and locked), written under a lock on it, replaced whole"},
    {"stuck=scl, stuck=sda", "a bus line held low"},
    {"open=scl, open=sda", "the adapter's output never pulls that line low"},
    {"nopullup=scl, nopullup=sda", "no pull-up: a released line keeps its level"},
    {"swap", "the adapter's SDA output pulls SCL and its SCL output SDA"},
    {"invert", "both of the adapter's inputs read the opposite of their lines"},
    {"mcr=V", "the UARTs' modem-control register before the program starts (default 0x0B)"},
    {"ctrl=V", "the printer ports' control register before the program starts (default 0x0C)"},
    {"status=V", "status bits 0-2 and 7 of the parallel adapter (default 0x87)"},
    {"in=V", "what the data lines read with the port's direction set to input (default 0xFF)"},
    {"int", "the interrupt line (PAPER END) is set"},
    {"noselect", "SELECT does not follow SELECTIN"},
    {"status0", "the first status read of a printer port gives 0"},
  };
}

}  // namespace bench
