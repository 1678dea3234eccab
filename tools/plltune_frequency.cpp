// SPDX-License-Identifier: MIT
// What a frequency word asks of a chip: a frequency as typed, a channel's
// vision carrier, an FM frequency, less an LNB's oscillator, plus the
// tuner's IF where the chip has none of its own.
#include <string>
#include <vector>

#include "util/channel_plan.h"
#include "tools/plltune.h"
#include "util/number.h"
#include "util/text.h"

int64_t tuner_if(const Options& o) {
  if (o.intermediate_frequency >= 0) return o.intermediate_frequency;
  const ChannelPlan* plan = channel_plan_named(o.plan);
  return plan != nullptr && plan->tuner_if > 0 ? plan->tuner_if : -1;
}

PllSettings settings_of(const Options& o, const PllChip& chip) {
  PllSettings s;
  s.control = o.control;
  s.xtal = o.xtal;
  s.band = o.band;
  s.intermediate_frequency = tuner_if(o);
  s.even = o.even;
  s.nearest = o.nearest;
  if (chip.family == PllFamily::tsa6057) {
    if (o.ref_hz >= 0 && o.ref < 0) fail(status_usage, "--ref takes 1k, 10k or 25k, not '" + shown(o.ref_text) + "'");
    s.reference_code = o.ref;
  } else {
    s.step = o.ref_hz;
  }
  s.prescaler = o.prescaler;
  if (!o.charge_pump.empty()) {
    s.charge_pump = pll_pump_named(chip, o.charge_pump);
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

std::string bare_mhz(const std::string& text) {
  bool bare = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  return bare ? text + "M" : text;
}

namespace {

std::string mhz(int64_t hz) { return in_unit(hz, 6) + " MHz"; }

}  // namespace

std::string asked_frequency(const Options& o, const PllChip& chip, int64_t typed, const std::string& channel,
                            int64_t* frequency, std::string* what, int64_t* asked) {
  const ChannelPlan* plan = channel_plan_named(o.plan);
  bool fm = plan != nullptr && plan->fm;
  int64_t hz = typed;
  what->clear();
  if (fm && !channel.empty()) {
    return "the fm plan takes a frequency in an FM band (" + fm_band_ranges() + "), not '" + shown(channel) + "'";
  }
  if (!channel.empty()) {
    Channel c;
    std::string error = find_channel(channel, plan, &c);
    if (!error.empty()) return error;
    hz = c.carrier;
    *what = c.name + " (" + c.plan->name + "): vision carrier " + mhz(c.carrier);
  } else if (fm) {
    bool inside = false;
    for (int i = 0; i < fm_band_count; ++i) inside = inside || (hz >= fm_bands[i].low && hz <= fm_bands[i].high);
    if (!inside) return shown(o.frequency_text) + " is in no FM band (" + fm_band_ranges() + ")";
    *what = "FM " + mhz(hz);
  }
  if (asked != nullptr) *asked = hz;
  if (o.lnb > 0) {
    if (hz <= o.lnb) return mhz(hz) + " is not above the LNB's oscillator, " + mhz(o.lnb);
    *what += (what->empty() ? mhz(hz) : std::string()) + ", less the LNB's " + mhz(o.lnb) + ": " + mhz(hz - o.lnb);
    hz -= o.lnb;
  }
  // A chip with an IF of its own adds it as it computes; for the others the
  // tuner's oscillator is the channel's carrier plus the IF given.
  // A plan whose tuners use an IF of their own gives it, unless --if does.
  int64_t given_if = tuner_if(o);
  std::string whose = o.intermediate_frequency < 0 && given_if > 0 ? " (the " + std::string(plan->name) + " plan's tuners')" : "";
  if (!pll_has_if(chip) && (plan != nullptr || !channel.empty()) && given_if > 0) {
    *what += ", IF " + mhz(given_if) + whose + ": oscillator " + mhz(hz + given_if);
    hz += given_if;
  } else if (pll_has_if(chip) && !what->empty()) {
    int64_t intermediate = given_if >= 0 ? given_if : chip.intermediate_frequency;
    *what += ", IF " + mhz(intermediate) + whose;
  }
  *frequency = hz;
  return "";
}

std::string tuning_for(const Options& o, const PllChip& chip, const PllSettings& settings, int address,
                       int64_t* frequency, std::string* what, PllTuning* t, int64_t* asked) {
  std::string error = asked_frequency(o, chip, o.frequency, o.channel, frequency, what, asked);
  if (!error.empty()) return error;
  PllRange r = pll_range(chip, settings);
  if (*frequency < r.low || *frequency > r.high) {
    int unit = what->empty() ? o.frequency_unit : 6;
    return shown(o.frequency_text) + ": outside the " + chip.label + "'s range, " + in_unit(r.low, unit) + " to " +
           in_unit(r.high, unit) + " " + unit_name(unit) + (what->empty() ? "" : " (" + *what + ")");
  }
  *t = pll_tuning(chip, settings, address, *frequency);
  return t->fault;
}
