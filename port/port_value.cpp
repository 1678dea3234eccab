// SPDX-License-Identifier: MIT
// The grammar of a port value, read once for every program.
#include "port/port_value.h"

#include <atomic>
#include <utility>

#include "port/pin_stream.h"
#include "util/number.h"
#include "util/text.h"

namespace {

// What text has before its first comma, taken from it: text is left with
// what follows the comma ("" when there is none).
std::string take_to_comma(std::string* text) {
  // With no comma, find gives npos and substr(0, npos) takes the whole text. "d:1/5,speed=400k"
  // gives "d:1/5" and leaves "speed=400k". A trailing comma leaves "", the same as no comma, so
  // the option loops simply end there; an empty option between two commas does come out as "" and
  // is refused by them.
  size_t comma = text->find(',');
  std::string first = text->substr(0, comma);
  *text = comma == std::string::npos ? "" : text->substr(comma + 1);
  return first;
}

// The cap of six digits keeps a number well inside int, so the std::stoi calls in usb_place cannot
// throw. Empty text is no number.
bool all_digits(const std::string& text) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// BUS/DEV: a USB bus number (1-255) and a device number on it (1-127), in
// decimal and nothing else.
bool usb_place(const std::string& text) {
  // Only the first slash splits: in "1/5/2" the device half is "5/2", which fails the digit test.
  // Leading zeros pass up to three digits, so "001/005" is the same place as "1/5".
  size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  std::string bus = text.substr(0, slash), device = text.substr(slash + 1);
  if (bus.size() > 3 || device.size() > 3 || !all_digits(bus) || !all_digits(device)) return false;
  int b = std::stoi(bus), d = std::stoi(device);
  return b >= 1 && b <= 255 && d >= 1 && d <= 127;
}

// What names an FTDI chip, after ftdi: or mpsse: (scheme): 0, or 2 with why
// set.
int parse_ftdi_which(const std::string& scheme, const std::string& w, std::string* why) {
  // rfind(prefix, 0) can match only at position 0, so it tests how the text begins. What follows
  // s:, i: or a slash is not checked here; only d: is, below.
  bool named = w.empty() || w[0] == '/' || w.rfind("s:", 0) == 0 || w.rfind("i:", 0) == 0 || w.rfind("d:", 0) == 0;
  if (!named) {
    *why = scheme + " takes nothing, a tty path, s:VID:PID:SERIAL, i:VID:PID[:INDEX] or d:BUS/DEV, not '" + shown(w) + "'";
    return 2;
  }
  if (w.rfind("d:", 0) == 0 && !usb_place(w.substr(2))) {
    *why = scheme + "d: takes the cable's USB bus and device numbers, d:BUS/DEV (d:1/5), not '" + shown(w) + "'";
    return 2;
  }
  return 0;
}

// mpsse:WHICH[,speed=HERTZ][,stretch][,channel=A|B]
int parse_mpsse(const std::string& rest, PortValue* v, std::string* why) {
  // The kind is set before the rest is checked, so a value refused later leaves *v partly filled:
  // only a return of 0 makes its fields meaningful.
  v->kind = PortValue::Kind::mpsse;
  std::string options = rest;
  v->ftdi = take_to_comma(&options);
  if (parse_ftdi_which("mpsse:", v->ftdi, why) != 0) return 2;
  // A flag of its own, because hertz starts at its default of 100000 and cannot show whether
  // speed= was given.
  bool speed = false;
  while (!options.empty()) {
    std::string option = take_to_comma(&options);
    int64_t hz = 0;
    int unit = 0;
    if (option.rfind("speed=", 0) == 0) {
      if (speed || !parse_hertz(option.substr(6), &hz, &unit) || hz < 1000 || hz > 400000) {
        *why = "speed takes the bus clock, 1k to 400k (100k, the limit of standard-mode chips, by default), once";
        return 2;
      }
      speed = true;
      v->hertz = static_cast<long>(hz);
    } else if (option == "stretch" && !v->stretch) {
      v->stretch = true;
    } else if ((option == "channel=A" || option == "channel=B") && v->channel == 0) {
      // "channel=" is eight characters long, so option[8] is the letter A or B.
      v->channel = option[8];
    } else {
      *why = "unknown or repeated option '" + shown(option) + "' of mpsse: (speed=HERTZ, stretch, channel=A|B)";
      return 2;
    }
  }
  // The default waits until the options are read: 0 marks a channel not yet given, and an 'A' put
  // there earlier would make channel=B look like a repeat.
  if (v->channel == 0) v->channel = 'A';
  return 0;
}

// The bit-bang bit of an FT232R pin by its name, 0 for none.
uint8_t pin_named(const std::string& name) {
  // The place in this table is the bit number, so the order matters: txd is 0x01, rts 0x04, ri
  // 0x80.
  static const char* const names[] = {"txd", "rxd", "rts", "cts", "dtr", "dsr", "dcd", "ri"};
  for (int bit = 0; bit < 8; ++bit) {
    if (name == names[bit]) return static_cast<uint8_t>(1 << bit);
  }
  return 0;
}

// pins=sda:OUT/IN,scl:OUT/IN (the two halves are options of their own to
// the comma split): one half into the value. false when it is not one.
bool pins_half(const std::string& text, PortValue* v) {
  size_t colon = text.find(':'), slash = text.find('/');
  // A slash before the colon has to be refused here, or the unsigned length slash - colon - 1
  // below would wrap round.
  if (colon == std::string::npos || slash == std::string::npos || slash < colon) return false;
  std::string line = text.substr(0, colon);
  uint8_t out = pin_named(text.substr(colon + 1, slash - colon - 1)), in = pin_named(text.substr(slash + 1));
  if (out == 0 || in == 0 || (line != "sda" && line != "scl")) return false;
  // References to the fields of the line named, so one piece of code fills either. They are
  // written only after every check has passed, and a nonzero output bit marks a line already
  // given.
  uint8_t& o = line == "sda" ? v->sda_out : v->scl_out;
  uint8_t& i = line == "sda" ? v->sda_in : v->scl_in;
  if (o != 0) return false;  // that line twice
  o = out;
  i = in;
  return true;
}

// ftdi:WHICH[,OPTION...]
int parse_ftdi(const std::string& rest, PortValue* v, std::string* why) {
  v->kind = PortValue::Kind::ftdi;
  std::string options = rest;
  v->ftdi = take_to_comma(&options);
  if (parse_ftdi_which("ftdi:", v->ftdi, why) != 0) return 2;
  bool rate = false;
  while (!options.empty()) {
    std::string option = take_to_comma(&options);
    int64_t n = 0;
    if (option.rfind("rate=", 0) == 0) {
      if (rate || !parse_number(option.substr(5), ftdi_rate_min, ftdi_rate_max, &n)) {
        *why = "rate takes bus states per second, " + std::to_string(ftdi_rate_min) + " to " +
               std::to_string(ftdi_rate_max) + " (SCL at most 100 kHz), once";
        return 2;
      }
      rate = true;
      v->rate = static_cast<long>(n);
    } else if (option == "ttl" && !v->ttl) {
      v->ttl = true;
    } else if (option.rfind("pins=", 0) == 0 && v->sda_out == 0 && v->scl_out == 0) {
      // Its second half follows after the comma.
      std::string second = take_to_comma(&options);
      // The bits taken so far. For sda:txd/rxd,scl:rts/cts it grows 0x01, 0x03, 0x07, 0x0F; with
      // scl:rxd/cts the third pin meets 0x02 already set and the value is refused.
      uint8_t used = 0;
      // Each half names its own line, so scl may come before sda; the same line twice fails in the
      // second call.
      bool read = pins_half(option.substr(5), v) && pins_half(second, v);
      for (uint8_t pin : {v->sda_out, v->sda_in, v->scl_out, v->scl_in}) {
        read = read && (used & pin) == 0;
        used |= pin;
      }
      if (!read) {
        *why = "pins takes sda:OUT/IN,scl:OUT/IN, four different pins of txd rxd rts cts dtr dsr dcd ri "
               "(pins=sda:txd/rxd,scl:rts/cts for a TTL-232R), once";
        return 2;
      }
    } else if ((option == "channel=A" || option == "channel=B") && v->channel == 0) {
      v->channel = option[8];
    } else if (option == "ttl") {
      *why = "ftdi: takes ttl once";
      // Reached only by a second ttl, since the first is taken by the branch above that tests
      // v->ttl.
      return 2;
    } else if (option.rfind("channel=", 0) == 0) {
      *why = "channel takes A or B, once";
      return 2;
    } else {
      *why = "unknown option '" + shown(option) + "' of ftdi: (rate=" + std::to_string(ftdi_rate_min) + "-" +
             std::to_string(ftdi_rate_max) + ", ttl, channel=A|B, pins=sda:OUT/IN,scl:OUT/IN)";
      return 2;
    }
  }
  if (v->channel == 0) v->channel = 'A';
  return 0;
}

// ch341:WHICH[,speed=...]
int parse_ch341(const std::string& rest, PortValue* v, std::string* why) {
  v->kind = PortValue::Kind::ch341;
  std::string options = rest;
  v->usb = take_to_comma(&options);
  if (!v->usb.empty() && (v->usb.rfind("d:", 0) != 0 || !usb_place(v->usb.substr(2)))) {
    *why = "ch341: takes nothing (the only one) or the adapter's USB bus and device numbers, d:BUS/DEV (d:1/5), "
           "not '" + shown(v->usb) + "'";
    return 2;
  }
  // Speeds are matched by their spelling, not read as numbers: 400k is known, 400000 is not.
  static const std::pair<const char*, long> speeds[] = {{"20k", 20000}, {"100k", 100000}, {"400k", 400000}, {"750k", 750000}};
  bool speed = false;
  while (!options.empty()) {
    std::string option = take_to_comma(&options);
    if (option.rfind("speed=", 0) != 0) {
      *why = "unknown option '" + shown(option) + "' of ch341: (speed=20k|100k|400k|750k)";
      return 2;
    }
    bool known = false;
    for (const auto& s : speeds) {
      if (option.substr(6) == s.first) {
        known = true;
        v->hertz = s.second;
      }
    }
    // A repeat is found only after hertz has been overwritten, which does no harm as the whole
    // value is then refused.
    if (speed || !known) {
      *why = "speed takes 20k, 100k, 400k or 750k (the CH341A's clocks), once";
      return 2;
    }
    speed = true;
  }
  return 0;
}

}  // namespace

bool looks_like_kernel_bus(const std::string& path) {
  // "/dev/i2c-" is nine characters; what follows must be one to six digits, so the bare prefix is
  // not a bus.
  return path.rfind("/dev/i2c-", 0) == 0 && all_digits(path.substr(9));
}

namespace {

// Only a count, with no other data published through it, so relaxed increments are enough for
// threads that parse at once.
std::atomic<uint64_t> parses{0};

}  // namespace

uint64_t port_value_parses() { return parses; }

int parse_port_value(const std::string& text, PortValue* v, std::string* why) {
  // Counted before any check, so refused values count too. The reset that follows restores the
  // defaults on which the "given once" tests rest; text must therefore not be a string inside *v.
  parses.fetch_add(1, std::memory_order_relaxed);
  *v = PortValue{};
  v->text = text;
  const char* expected = " (expected io, io:ADDR, sim, sim:ITEM,..., the adapter's device /dev/..., or an I2C bus N)";
  // The reset value already means direct I/O with address 0, the usual addresses.
  if (text.empty() || text == "io") return 0;
  if (text.rfind("io:", 0) == 0) {
    std::string address = text.substr(3);
    // Without the prefix "io:10" could be read as ten; with it, it is 0x10, or 16. The lower limit
    // of 1 below keeps 0 free to mean that no address was given.
    if (address.rfind("0x", 0) != 0 && address.rfind("0X", 0) != 0) address = "0x" + address;  // hexadecimal always
    int64_t a = 0;
    if (!parse_number(address, 1, 0xFFF8, &a)) {
      *why = "io:ADDR takes a port address in hexadecimal (io:0xd010), not '" + shown(text) + "'";
      return 2;
    }
    v->address = static_cast<int32_t>(a);
    return 0;
  }
  // Tested before the split at commas, so that the bench gets its whole list of items, commas
  // included.
  if (text == "sim" || text.rfind("sim:", 0) == 0) {
    v->kind = PortValue::Kind::bench;
    v->bench = text;
    return 0;
  }
  if (text.rfind("ftdi:", 0) == 0) return parse_ftdi(text.substr(5), v, why);
  if (text.rfind("ch341:", 0) == 0) return parse_ch341(text.substr(6), v, why);
  if (text.rfind("mpsse:", 0) == 0) return parse_mpsse(text.substr(6), v, why);
  std::string options = text;
  std::string path = take_to_comma(&options);
  // "1" and "i2c-1" both become "/dev/i2c-1"; anything else must already be an absolute path. The
  // emptiness test below catches a value that begins with a comma.
  if (all_digits(path)) {
    path = "/dev/i2c-" + path;
  } else if (path.rfind("i2c-", 0) == 0 && all_digits(path.substr(4))) {
    path = "/dev/" + path;
  }
  if (path.empty() || path[0] != '/') {
    *why = "unknown value '" + shown(text) + "'" + expected;
    return 2;
  }
  v->kind = PortValue::Kind::device;
  v->path = path;
  while (!options.empty()) {
    std::string option = take_to_comma(&options);
    int64_t us = 0;
    // A negative settle_us means not given yet, since 0 is a time one may ask for. A repeat or a
    // bad number falls to the next branch, which words the error.
    if (option.rfind("settle=", 0) == 0 && v->settle_us < 0 && parse_number(option.substr(7), 0, 1000000, &us)) {
      v->settle_us = static_cast<long>(us);
    } else if (option.rfind("settle=", 0) == 0) {
      *why = "settle takes a time in microseconds, 0 to 1000000, once";
      return 2;
    } else {
      *why = "unknown option '" + shown(option) + "' of " + shown(path) + " (settle=MICROSECONDS)";
      return 2;
    }
  }
  return 0;
}
