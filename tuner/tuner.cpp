// SPDX-License-Identifier: MIT
// A tuner's every tune, worked out once for every surface.
#include "tuner/tuner.h"

#include <algorithm>

#include "util/channel_plan.h"
#include "util/number.h"
#include "util/text.h"

namespace {

// Turns a typed frequency or a named channel into the frequency the chip is handed, then into
// bytes and bus transfers. The constructor settles the IF, the plan and the range once, and the
// const methods read them. tune_for runs frequency_for, checks the range and computes the tuning;
// send orders and writes that tuning. Failures before the bus come back as text, "" meaning none,
// while the two bus methods return the transfer's own result.
std::string mhz(int64_t hz) { return in_unit(hz, 6) + " MHz"; }

// The IF the tuner adds: as given, else the plan's tuners', else -1.
int64_t if_of(const PllSettings& s, const ChannelPlan* plan) {
  // Zero counts as given, so it overrides the plan; in a plan, zero means no IF and falls through
  // to -1.
  if (s.intermediate_frequency >= 0) return s.intermediate_frequency;
  return plan != nullptr && plan->tuner_if > 0 ? plan->tuner_if : -1;
}

PllSettings with_if(PllSettings s, const ChannelPlan* plan) {
  s.intermediate_frequency = if_of(s, plan);
  return s;
}

TunerSpec default_spec(const PllChip& chip) {
  TunerSpec spec;
  spec.chip = &chip;
  return spec;
}

}  // namespace

// Members initialise in the order the class declares them: range_ comes last because it needs
// chip_ and settings_. if_given_ reads the spec, since with_if has already filled the IF in
// settings_.
Tuner::Tuner(const TunerSpec& spec)
    : chip_(spec.chip),
      address_(spec.address >= 0 ? spec.address : spec.chip->default_address),
      settings_(with_if(spec.settings, channel_plan_named(spec.plan))),
      plan_(channel_plan_named(spec.plan)),
      lnb_(spec.lnb),
      if_given_(spec.settings.intermediate_frequency >= 0),
      range_(pll_range(*chip_, settings_)) {}

Tuner::Tuner(const PllChip& chip) : Tuner(default_spec(chip)) {}

std::string Tuner::frequency_for(const TunerAsk& ask, TunerTune* out) const {
  bool fm = plan_ != nullptr && plan_->fm;
  int64_t hz = ask.hz;
  std::string& what = out->what;
  what.clear();
  if (fm && !ask.channel.empty()) {
    return "the fm plan takes a frequency in an FM band (" + fm_band_ranges() + "), not '" + shown(ask.channel) + "'";
  }
  if (!ask.channel.empty()) {
    Channel c;
    std::string error = find_channel(ask.channel, plan_, &c);
    if (!error.empty()) return error;
    hz = c.carrier;
    what = c.name + " (" + c.plan->name + "): vision carrier " + mhz(c.carrier);
  } else if (fm) {
    bool inside = false;
    for (int i = 0; i < fm_band_count; ++i) inside = inside || (hz >= fm_bands[i].low && hz <= fm_bands[i].high);
    if (!inside) return shown(ask.text) + " is in no FM band (" + fm_band_ranges() + ")";
    what = "FM " + mhz(hz);
  }
  out->asked = hz;
  if (lnb_ > 0) {
    if (hz <= lnb_) return mhz(hz) + " is not above the LNB's oscillator, " + mhz(lnb_);
    what += (what.empty() ? mhz(hz) : std::string()) + ", less the LNB's " + mhz(lnb_) + ": " + mhz(hz - lnb_);
    hz -= lnb_;
  }
  // A chip with an IF of its own adds it as it computes; for the others the
  // tuner's oscillator is the channel's carrier plus the IF given, or the
  // one the plan's tuners use.
  int64_t given_if = tuner_if();
  std::string whose = !if_given_ && given_if > 0 ? " (the " + std::string(plan_->name) + " plan's tuners')" : "";
  // A plain frequency without a plan is passed on unshifted. With a plan or channel, US channel 2
  // and no IF given makes 55.25 + 45.75 = 101 MHz.
  if (!pll_has_if(*chip_) && (plan_ != nullptr || !ask.channel.empty()) && given_if > 0) {
    what += ", IF " + mhz(given_if) + whose + ": oscillator " + mhz(hz + given_if);
    hz += given_if;
  } else if (pll_has_if(*chip_) && !what.empty()) {
    what += ", IF " + mhz(given_if >= 0 ? given_if : chip_->intermediate_frequency) + whose;
  }
  out->frequency = hz;
  return "";
}

std::string Tuner::tune_for(const TunerAsk& ask, TunerTune* out) const {
  std::string error = frequency_for(ask, out);
  if (!error.empty()) return error;
  if (!inside(out->frequency)) {
    // With no derivation to show, the limits are quoted in the unit typed; otherwise in MHz, as in
    // the derivation.
    int unit = out->what.empty() ? ask.unit : 6;
    return shown(ask.text) + ": outside the " + chip_->label + "'s range, " + in_unit(range_.low, unit) + " to " +
           in_unit(range_.high, unit) + " " + unit_name(unit) + (out->what.empty() ? "" : " (" + out->what + ")");
  }
  out->tuning = tuning(out->frequency);
  return out->tuning.fault;
}

PllTuning Tuner::tuning(int64_t frequency) const { return pll_tuning(*chip_, settings_, address_, frequency); }

std::string Tuner::settings_fault() const { return pll_setup(*chip_, settings_, 0).fault; }

PllInEffect Tuner::in_effect(const PllTuning& t) const { return pll_in_effect(*chip_, t.setup); }

int Tuner::send(const TunerTransfer& transfer, PllSent* sent, PllTuning* t) const {
  // Must precede the copy below: it may rearrange the bytes in t.
  pll_order_for_bus(*chip_, t, sent);
  uint8_t data[pll_max_bytes];
  // bytes[0] is the 8-bit address, which iic_msg carries separately as 7 bits (0xC2 becomes 0x61),
  // so the data starts at bytes[1] and is count - 1 long.
  std::copy(t->bytes + 1, t->bytes + t->count, data);
  iic_msg m = {static_cast<uint16_t>(t->bytes[0] >> 1), 0, static_cast<uint16_t>(t->count - 1), data};
  int done = transfer(&m, 1);
  // The auxiliary byte goes out only once the main write is acknowledged; otherwise the first
  // result is returned.
  if (done == 1 && t->aux_count > 0) {
    std::copy(t->aux + 1, t->aux + t->aux_count, data);
    iic_msg aux = {static_cast<uint16_t>(t->aux[0] >> 1), 0, static_cast<uint16_t>(t->aux_count - 1), data};
    done = transfer(&aux, 1);
  }
  return done;
}

int Tuner::read_status(const TunerTransfer& transfer, uint8_t* byte) const {
  iic_msg m = {static_cast<uint16_t>((address_ + 1) >> 1), iic_m_rd, 1, byte};
  return transfer(&m, 1);
}
