// SPDX-License-Identifier: MIT
// The line tap: SCL and SDA rebuilt from what the program wrote to the
// adapter's output register and read from its input register, so that a
// real adapter gets the same transcript and waveform as the bench.
//
// The program only learns a line's level when it reads the inputs. A line it
// releases may be held low by a chip (an acknowledge, a stretched clock), so
// a release is held back until the next read tells what the line did, or
// until the next write (nobody held it). A change of SDA that a read finds
// while SCL was just released happened before the clock rose: a chip changes
// SDA only while SCL is low. Waveform time is two steps per port access, so
// that such a change can be placed before the rising edge.
#include <algorithm>
#include <vector>

#include "port/port_backend.h"
#include "trace/bus_trace.h"
#include "util/context.h"

namespace {

struct Change {
  uint64_t time;
  bool is_scl;
  bool level;
};

struct Tap {
  const adapter_wiring* wiring = nullptr;
  int32_t base = -1;
  bool scl_out = true;  // released by the program
  bool sda_out = true;
  bool scl = true;  // the levels given to the trace
  bool sda = true;
  bool scl_pending = false;  // released, not yet confirmed by a read
  bool scl_seen_low = false;
  uint64_t scl_release_time = 0;
  bool sda_pending = false;
  uint64_t sda_release_time = 0;
  BusContext* context = nullptr;  // the bus's, whose transcript it feeds
};

Tap& tap_of(BusContext* c) { return context_state<Tap>(c); }

void emit(Tap& t, std::vector<Change>& changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.time < b.time; });
  // Changes at one time (one register write) reach the decoder together:
  // SDA and SCL pulled low at once is no start condition.
  for (size_t i = 0; i < changes.size(); ++i) {
    (changes[i].is_scl ? t.scl : t.sda) = changes[i].level;
    if (i + 1 == changes.size() || changes[i + 1].time != changes[i].time) {
      bustrace::lines(t.context, changes[i].time, t.scl, t.sda);
    }
  }
  changes.clear();
}

// Nobody held the released lines: they rose when they were released.
void settle_pending(Tap& t, std::vector<Change>& changes) {
  if (t.sda_pending) changes.push_back({t.sda_release_time, false, true});
  if (t.scl_pending && !t.scl_seen_low) changes.push_back({t.scl_release_time, true, true});
  t.sda_pending = false;
  t.scl_pending = false;
}

void on_write(Tap& t, int32_t value, uint64_t time) {
  bool scl_out = wire_high(t.wiring->scl_out, value);
  bool sda_out = wire_high(t.wiring->sda_out, value);
  std::vector<Change> changes;
  if (sda_out != t.sda_out) {
    settle_pending(t, changes);
    if (sda_out) {
      t.sda_pending = true;
      t.sda_release_time = time;
    } else {
      changes.push_back({time, false, false});
    }
  }
  if (scl_out != t.scl_out) {
    if (!scl_out) {
      settle_pending(t, changes);
      changes.push_back({time, true, false});
    } else {
      t.scl_pending = true;
      t.scl_seen_low = false;
      t.scl_release_time = time;
    }
  }
  t.scl_out = scl_out;
  t.sda_out = sda_out;
  emit(t, changes);
}

void on_read(Tap& t, int32_t value, uint64_t time) {
  bool scl_in = wire_high(t.wiring->scl_in, value);
  bool sda_in = wire_high(t.wiring->sda_in, value);
  std::vector<Change> changes;
  uint64_t rise_time = time;
  bool rising = false;
  if (t.scl_pending) {
    if (scl_in) {
      rising = true;
      rise_time = t.scl_seen_low ? time : t.scl_release_time;
      t.scl_pending = false;
    } else {
      t.scl_seen_low = true;
    }
  } else if (t.scl != scl_in) {
    changes.push_back({time, true, scl_in});  // somebody else holds or lets go of SCL
    if (!scl_in && t.scl_out) {
      t.scl_pending = true;
      t.scl_seen_low = true;
      t.scl_release_time = time;
    }
  }
  if (t.sda_pending) {
    if (sda_in != t.sda) changes.push_back({t.sda_release_time, false, sda_in});
    t.sda_pending = false;
  } else if (sda_in != t.sda) {
    changes.push_back({rising ? rise_time - 1 : time, false, sda_in});
  }
  if (rising) changes.push_back({rise_time, true, true});
  emit(t, changes);
}

}  // namespace

void tap_granted(BusContext* c, int32_t base, const adapter_wiring* wiring) {
  if (!bustrace::open(c)) return;
  Tap& t = tap_of(c);
  t = Tap{};
  t.context = c;
  t.base = base;
  t.wiring = wiring;
}

void tap_released(BusContext* c, int32_t base) {
  Tap& t = tap_of(c);
  if (t.wiring == nullptr || base != t.base) return;
  std::vector<Change> changes;
  settle_pending(t, changes);
  emit(t, changes);
  t.wiring = nullptr;
}

// Both lines of an adapter share its output register and its input register.
void tap_read(BusContext* c, int32_t port, int32_t value, uint64_t access) {
  Tap& t = tap_of(c);
  if (t.wiring != nullptr && port == t.base + t.wiring->sda_in.reg) on_read(t, value, 2 * access);
}

void tap_write(BusContext* c, int32_t port, int32_t value, uint64_t access) {
  Tap& t = tap_of(c);
  if (t.wiring != nullptr && port == t.base + t.wiring->sda_out.reg) on_write(t, value, 2 * access);
}

void tap_flush(BusContext* c) {
  Tap& t = tap_of(c);
  if (t.wiring == nullptr) return;
  std::vector<Change> changes;
  settle_pending(t, changes);
  emit(t, changes);
}
