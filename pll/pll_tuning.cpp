// SPDX-License-Identifier: MIT
// What plltune and the library send: a chip's settings made concrete for a
// frequency (its step, prescaler, charge pump and ports), the range of
// frequencies, the bytes of a tuning and their order on a bus.
#include <stdint.h>
#include <stdio.h>
#include <strings.h>

#include <algorithm>

#include "pll/pll_chip.h"

namespace {

int32_t control_of(const PllChip& chip, const PllSettings& s) { return s.control < 0 ? chip.default_control : s.control; }
int64_t crystal_of(const PllChip& chip, const PllSettings& s) { return s.xtal < 0 ? chip.default_crystal : s.xtal; }
int32_t code_of(const PllChip& chip, const PllSettings& s) {
  return s.reference_code < 0 ? chip.default_reference_code : s.reference_code;
}

// The lowest set bit's place in a mask.
int shift_of(int32_t mask) {
  int n = 0;
  while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++n;
  return n;
}

// What a ratio's step comes from: the crystal through the prescalers.
int64_t ratio_top(const PllChip& chip, int64_t crystal, bool prescaler) {
  return crystal * chip.prescale * (prescaler ? 2 : 1);
}

// The chip's ratio whose step is nearest asked; of two as near, the first.
const PllRatio* nearest_ratio(const PllChip& chip, int64_t top, int64_t asked) {
  const PllRatio* best = nullptr;
  long double best_gap = 0;
  for (int i = 0; i < chip.ratio_count; ++i) {
    const PllRatio& r = chip.ratios[i];
    long double gap = static_cast<long double>(top) / r.ratio - static_cast<long double>(asked);
    if (gap < 0) gap = -gap;
    if (best == nullptr || gap < best_gap) best = &r, best_gap = gap;
  }
  return best;
}

const PllRatio* ratio_coded(const PllChip& chip, int32_t code) {
  for (int i = 0; i < chip.ratio_count; ++i) {
    if (chip.ratios[i].code == code) return &chip.ratios[i];
  }
  return nullptr;
}

std::string hertz_text(long double hz) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6Lg kHz", hz / 1000);
  return text;
}

// The band byte: by frequency where the chip's bands follow it, else as set.
int32_t last_byte(const PllChip& chip, const PllSettings& s, int64_t frequency) {
  if (pll_bands_by_frequency(chip)) return pll_band_byte(chip, frequency);
  return s.band >= 0 ? s.band : chip.default_band;
}

// The step of a chip with a table of ratios, into u.
void choose_ratio(const PllChip& chip, const PllSettings& s, PllSetup* u) {
  int64_t top = ratio_top(chip, crystal_of(chip, s), u->prescaler);
  // A chip with a prescaler keeps its step across it: the ratio is chosen
  // for the step, not taken from the control byte.
  const PllRatio* r = s.step > 0 || chip.prescaler_bit != 0 ? nearest_ratio(chip, top, s.step > 0 ? s.step : chip.step)
                                                            : ratio_coded(chip, u->control & chip.ratio_mask);
  if (r == nullptr) {
    char text[96];
    std::snprintf(text, sizeof text, "control byte 0x%02X: its step code is none of the %s's", u->control & 0xFF,
                  chip.label);
    u->fault = text;
    return;
  }
  u->control = (u->control & ~(chip.ratio_mask | chip.prescaler_bit)) | r->code | (u->prescaler ? chip.prescaler_bit : 0);
  u->step = std::max<int64_t>(1, top / r->ratio);
  std::string label = chip.label;
  if (!r->confirmed) {
    u->fault = "the " + label + "'s reference ratio " + std::to_string(r->ratio) + " (a step of " +
               hertz_text(static_cast<long double>(top) / r->ratio) +
               ") is not confirmed by a data sheet at hand, so plltune refuses it";
  } else if (top % r->ratio != 0) {
    u->fault = "the " + label + "'s step with ratio " + std::to_string(r->ratio) + " is " +
               hertz_text(static_cast<long double>(top) / r->ratio) +
               ", no whole number of hertz: plltune tunes in whole hertz and refuses it";
  }
}

// The step, and the offset between the oscillator and the frequency given
// (the IF of a chip that has one): frequency = divider * step - offset.
struct Scale {
  int64_t step;
  int64_t offset;
};

int64_t offset_of(const PllChip& chip, const PllSettings& s) {
  if (!pll_has_if(chip)) return 0;
  return s.intermediate_frequency < 0 ? chip.intermediate_frequency : s.intermediate_frequency;
}

Scale scale_of(const PllChip& chip, const PllSettings& s, int64_t frequency) {
  return {pll_setup(chip, s, frequency).step, offset_of(chip, s)};
}

// What rounding adds before the division: nothing when rounding down, half
// a step for the nearest.
int64_t rounding(const Scale& k, const PllSettings& s) { return s.nearest ? k.step / 2 : 0; }

int64_t divider_for(const Scale& k, const PllSettings& s, int64_t frequency) {
  int64_t n = (frequency + k.offset + rounding(k, s)) / k.step;
  return s.even && (n & 1) ? n - 1 : n;
}

}  // namespace

PllSetup pll_setup(const PllChip& chip, const PllSettings& s, int64_t frequency) {
  PllSetup u;
  u.control = control_of(chip, s);
  u.last = last_byte(chip, s, frequency);
  switch (chip.family) {
    case PllFamily::crystal: u.step = crystal_of(chip, s) / chip.reference_divider; break;
    case PllFamily::band: u.step = chip.step; break;
    case PllFamily::tsa6057: u.step = tsa6057_step_for(code_of(chip, s)); break;
    case PllFamily::tsa5059: break;
  }
  if (chip.prescaler_bit != 0) {
    u.prescaler = s.prescaler >= 0 ? s.prescaler != 0 : frequency + offset_of(chip, s) > chip.prescaler_above;
  }
  if (chip.ratio_count > 0) choose_ratio(chip, s, &u);
  // A first data bit of 0 starts a divider: a control byte without bit 7
  // would be read as one.
  if (chip.family != PllFamily::tsa6057 && (u.control & 0x80) == 0) {
    char text[128];
    std::snprintf(text, sizeof text, "control byte 0x%02X: the %s reads a byte whose bit 7 is 0 as a divider's",
                  u.control & 0xFF, chip.label);
    u.fault = text;
  }
  if (chip.pump_count > 0 && s.charge_pump >= 0) {
    if (s.charge_pump >= chip.pump_count) {
      u.fault = "the " + std::string(chip.label) + " has " + std::to_string(chip.pump_count) +
                " charge pump settings, not " + std::to_string(s.charge_pump + 1);
    }
    int32_t bits = (s.charge_pump << shift_of(chip.pump_mask)) & chip.pump_mask;
    int32_t& byte = chip.pump_in_last_byte ? u.last : u.control;
    byte = (byte & ~chip.pump_mask) | bits;
  }
  if (chip.port_mask != 0 && s.ports >= 0) {
    if ((s.ports & ~chip.port_mask) != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "ports 0x%X: the %s's port outputs are 0x%02X", s.ports, chip.label,
                    chip.port_mask);
      u.fault = text;
    }
    u.last = (u.last & ~chip.port_mask) | (s.ports & chip.port_mask);
  }
  if (s.aux >= 0 && !chip.has_aux) u.fault = "the " + std::string(chip.label) + " has no auxiliary byte";
  return u;
}

PllInEffect pll_in_effect(const PllChip& chip, const PllSetup& u) {
  PllInEffect e;
  if (chip.prescaler_bit != 0) e.prescaler = u.prescaler ? 1 : 0;
  if (chip.ratio_count > 0) {
    const PllRatio* r = ratio_coded(chip, u.control & chip.ratio_mask);
    e.ratio = r != nullptr ? r->ratio : 0;
  }
  if (chip.pump_count > 0) {
    int32_t byte = chip.pump_in_last_byte ? u.last : u.control;
    e.pump = (byte & chip.pump_mask) >> shift_of(chip.pump_mask);
  }
  if (chip.port_mask != 0) e.ports = u.last & chip.port_mask;
  return e;
}

int64_t pll_default_step(const PllChip& chip) { return pll_setup(chip, PllSettings{}, 0).step; }

int pll_pump_named(const PllChip& chip, const std::string& name) {
  for (int i = 0; i < chip.pump_count; ++i) {
    if (strcasecmp(chip.pumps[i], name.c_str()) == 0) return i;
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] < '0' + chip.pump_count) return name[0] - '0';
  return -1;
}

int pll_default_pump(const PllChip& chip) {
  int32_t byte = chip.pump_in_last_byte ? chip.default_band : chip.default_control;
  return (byte & chip.pump_mask) >> shift_of(chip.pump_mask);
}

PllRange pll_range(const PllChip& chip, const PllSettings& s) {
  // A prescaler chosen by frequency may change the step at its edge: the
  // bottom of the range is taken below it, the top above it.
  Scale low = scale_of(chip, s, 0);
  Scale high = scale_of(chip, s, INT64_MAX / 4);
  int64_t h = rounding(low, s);
  // The lowest divider whose frequency is not negative; an even one when
  // the divider is made even.
  int64_t lowest = (low.offset + low.step - 1) / low.step;
  if (s.even && (lowest & 1)) ++lowest;
  PllRange r{std::max<int64_t>(0, lowest * low.step - low.offset - h),
             (static_cast<int64_t>(chip.max_divider) + 1) * high.step - rounding(high, s) - 1 - high.offset};
  return r;
}

// In 64 bits: every chip reaches the top of its divider, whatever the
// drivers' 32-bit C API can take. frequency is inside pll_range.
PllTuning pll_tuning(const PllChip& chip, const PllSettings& s, int32_t address, int64_t frequency) {
  PllTuning t{};
  t.setup = pll_setup(chip, s, frequency);
  const PllSetup& u = t.setup;
  t.fault = u.fault;
  Scale k{u.step, offset_of(chip, s)};
  int32_t offset = address - chip.write_base;
  t.step = k.step;
  t.divider = divider_for(k, s, frequency);
  t.tuned = t.divider * k.step - k.offset;
  // Where a prescaler's edge changes the step, a frequency below it may
  // still need more divider than the chip has.
  if (t.divider > chip.max_divider && t.fault.empty()) {
    t.fault = "divider " + std::to_string(t.divider) + " at a step of " + hertz_text(static_cast<long double>(k.step)) +
              ": above the " + chip.label + "'s " + std::to_string(chip.max_divider);
  }
  int32_t n = static_cast<int32_t>(t.divider);
  switch (chip.family) {
    case PllFamily::crystal: {
      pll_xtal_regs r;
      xtal_pll_init(chip, &r, u.control, static_cast<int32_t>(crystal_of(chip, s)));
      r.cont2 = u.last;
      pll_split_divider(n, &r.div1, &r.div2);
      t.count = pll_record_bytes(chip, r, offset, t.bytes);
      break;
    }
    case PllFamily::band: {
      pll_regs r;
      band_pll_init(chip, &r, u.control);
      pll_split_divider(n, &r.div1, &r.div2);
      r.cont2 = u.last;
      t.count = pll_record_bytes(chip, r, offset, t.bytes);
      break;
    }
    case PllFamily::tsa6057: {
      int32_t code = code_of(chip, s);
      tsa6057_regs r;
      tsa6057_family_init(&r, u.control, code);
      tsa6057_place_divider(&r, n, code);
      t.count = pll_record_bytes(chip, r, offset, t.bytes);
      break;
    }
    case PllFamily::tsa5059: {
      // Divider bits 15 and 16 in bits 6 and 5 of the control byte.
      pll_regs r{(n >> 8) & 0x7F, n & 0xFF, (u.control & ~0x60) | ((n >> 10) & 0x60), u.last};
      t.count = pll_record_bytes(chip, r, offset, t.bytes);
      break;
    }
  }
  if (chip.has_aux && s.aux >= 0) {
    // The control byte with T2..T0 at 011 says the byte after it is the
    // auxiliary byte.
    t.aux[0] = t.bytes[0];
    t.aux[1] = static_cast<uint8_t>((u.control & ~0x38) | 0x18);
    t.aux[2] = static_cast<uint8_t>(s.aux);
    t.aux_count = 3;
  }
  return t;
}

void pll_order_for_bus(const PllChip& chip, PllTuning* t, PllSent* sent) {
  auto at = sent->last_divider.find(t->bytes[0]);
  bool lower = at != sent->last_divider.end() && t->divider < at->second;
  if (lower && chip.family != PllFamily::tsa6057 && t->count == 5 && !t->control_first) {
    uint8_t divider[2] = {t->bytes[1], t->bytes[2]};
    t->bytes[1] = t->bytes[3];
    t->bytes[2] = t->bytes[4];
    t->bytes[3] = divider[0];
    t->bytes[4] = divider[1];
    t->control_first = true;
  }
  sent->last_divider[t->bytes[0]] = t->divider;
}
