// SPDX-License-Identifier: MIT
// A tuner: a chip at its address with its settings, in a tuner whose IF
// and channel plan are known, behind an LNB or not. It owns every tune: the
// frequency a person gives made the one handed to the chip, the range
// checked, the tuning and its bytes, their order on the bus, the send, the
// status read. The command line, the panel, rig control, the C library and
// Python all tune through it; none computes a tuning of its own.
#ifndef PLLTUNE_TUNER_TUNER_H
#define PLLTUNE_TUNER_TUNER_H

#include <stdint.h>

#include <functional>
#include <string>

#include "bus/transfer.h"
#include "pll/pll_chip.h"

struct ChannelPlan;

// What a tuner is: its chip, where it is strapped, its settings and what
// stands around it.
struct TunerSpec {
  const PllChip* chip = nullptr;
  int32_t address = -1;  // the 8-bit write address; -1 the chip's default
  // The chip's settings; intermediate_frequency is the IF given, -1 for
  // the plan's tuners' IF or else the chip's own.
  PllSettings settings;
  int64_t lnb = 0;   // an LNB's oscillator before the tuner, Hz; 0 none
  std::string plan;  // the channel plan's name, "" none
};

// What a person asks for: a frequency typed or a channel named.
struct TunerAsk {
  int64_t hz = 0;       // the frequency typed (no channel)
  std::string channel;  // the channel named, "" none
  std::string text;     // as typed, for messages
  int unit = 0;         // the unit it was typed in, a power of ten
};

// A tune worked out: what was asked (the frequency typed or the channel's
// carrier), the frequency handed to the chip (less the LNB, plus the IF
// where the tuner adds it), how it came ("E21 (ccir): vision carrier
// 471.25 MHz, IF 38.9 MHz"; "" for a plain frequency), and the tuning.
struct TunerTune {
  int64_t asked = 0;
  int64_t frequency = 0;
  std::string what;
  PllTuning tuning{};
};

// A bus's transfer, as the caller has it: messages in the shape of
// I2C_RDWR, the count done or a negative errno.
using TunerTransfer = std::function<int(iic_msg* messages, int count)>;

class Tuner {
 public:
  explicit Tuner(const TunerSpec& spec);
  // The chip at its default address, as it comes.
  explicit Tuner(const PllChip& chip);

  const PllChip& chip() const { return *chip_; }
  int32_t address() const { return address_; }
  // The settings the chip is given, the tuner's IF in them.
  const PllSettings& settings() const { return settings_; }
  const ChannelPlan* plan() const { return plan_; }
  int64_t lnb() const { return lnb_; }
  // The tuner's IF: as given, else the plan's tuners' (US 45.75 MHz,
  // Japan 58.75 MHz), else -1 (the chip's own, or none).
  int64_t tuner_if() const { return settings_.intermediate_frequency; }

  // The frequencies the chip can be handed, and its finest step there.
  PllRange range() const { return range_; }
  int64_t finest_step() const { return tuning(range_.low).step; }
  bool inside(int64_t frequency) const { return frequency >= range_.low && frequency <= range_.high; }

  // The frequency handed to the chip for what was asked: a channel's
  // vision carrier, an FM frequency checked against the bands, less the
  // LNB, plus the IF on a chip without one of its own. "" or why not.
  std::string frequency_for(const TunerAsk& ask, TunerTune* out) const;
  // The same, then checked against the range and tuned: "" or why it
  // cannot be (not a channel, outside the range, a step the chip cannot
  // make).
  std::string tune_for(const TunerAsk& ask, TunerTune* out) const;
  // The tuning for a frequency handed to the chip, inside range(): its
  // fault says what the chip cannot make of the settings.
  PllTuning tuning(int64_t frequency) const;
  // What the chip cannot make of the settings, "" when nothing.
  std::string settings_fault() const;
  // The settings a tuning puts in effect.
  PllInEffect in_effect(const PllTuning& t) const;

  // The tuning sent: ordered for the bus (downward, control and band
  // first, as the last divider sent to this address in sent says), its
  // main write, then an auxiliary byte in a write of its own. 1 when
  // acknowledged, 0 when not, or the transfer's negative errno.
  int send(const TunerTransfer& transfer, PllSent* sent, PllTuning* t) const;
  // The status byte read at the chip's read address: 1 and the byte, 0
  // unanswered, or the transfer's negative errno.
  int read_status(const TunerTransfer& transfer, uint8_t* byte) const;

 private:
  const PllChip* chip_;
  int32_t address_;
  PllSettings settings_;
  const ChannelPlan* plan_;
  int64_t lnb_;
  bool if_given_;
  PllRange range_;
};

#endif
