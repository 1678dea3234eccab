// SPDX-License-Identifier: MIT
// The tuner the options make: the chip's settings as they give them, what
// stands around it (an LNB, a plan) and what they ask of it.
#include <string>
#include <vector>

#include "util/channel_plan.h"
#include "tools/plltune.h"
#include "util/number.h"
#include "util/text.h"

PllSettings settings_of(const Options& o, const PllChip& chip) {
  PllSettings s;
  s.control = o.control;
  s.xtal = o.xtal;
  s.band = o.band;
  s.intermediate_frequency = o.intermediate_frequency;
  s.even = o.even;
  s.nearest = o.nearest;
  // This family takes the reference as a code, the others as a step in Hz. A frequency given
  // without a matching code, such as 5k, is therefore refused only here.
  if (chip.family == PllFamily::tsa6057) {
    if (o.ref_hz >= 0 && o.ref < 0) fail(status_usage, "--ref takes 1k, 10k or 25k, not '" + shown(o.ref_text) + "'");
    s.reference_code = o.ref;
  } else {
    s.step = o.ref_hz;
  }
  s.prescaler = o.prescaler;
  if (!o.charge_pump.empty()) {
    s.charge_pump = pll_pump_named(chip, o.charge_pump);
    // A negative index means this chip has no pump setting of that name; the message lists the
    // chip's own names.
    if (s.charge_pump < 0) {
      std::vector<std::string> names(chip.pumps, chip.pumps + chip.pump_count);
      fail(status_usage, "--charge-pump takes " + listed(names, " or ") + " on the " + chip.label + ", not '" +
                             shown(o.charge_pump) + "'");
    }
  }
  s.ports = o.ports;
  s.aux = o.aux;
  return s;
}

// "1296.5" becomes "1296.5M", while "1296.5M" and an empty text stay as they are. The number's
// form is not checked: "1.2.3" also gets its M.
std::string bare_mhz(const std::string& text) {
  bool bare = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  return bare ? text + "M" : text;
}

Tuner tuner_of(const Options& o, const PllChip& chip, int address) {
  TunerSpec spec;
  // Only a pointer is stored, so the descriptor must outlive the spec.
  spec.chip = &chip;
  spec.address = address;
  spec.settings = settings_of(o, chip);
  spec.lnb = o.lnb;
  spec.plan = o.plan;
  return Tuner(spec);
}

// Filled by position: frequency, channel, text, unit.
TunerAsk ask_of(const Options& o) { return {o.frequency, o.channel, o.frequency_text, o.frequency_unit}; }
