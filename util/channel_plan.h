// SPDX-License-Identifier: MIT
// The analogue TV channel plans and the FM bands: a channel's name gives its
// vision carrier. Each plan is written as runs of evenly spaced carriers
// (E21-E69 = 471.25 + 8(n - 21) MHz), so every channel comes from one
// formula.
#ifndef PLLTUNE_UTIL_CHANNEL_PLAN_H
#define PLLTUNE_UTIL_CHANNEL_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

struct ChannelPlan {
  const char* name;   // "ccir", as --plan takes it
  const char* title;  // "CCIR, Western Europe (B/G)"
  int64_t sound;      // the sound carrier above the vision carrier, Hz (0: FM)
  bool fm;            // a band of frequencies, not channels
  int64_t tuner_if;   // the vision IF its tuners use where it is not the European one, Hz (0: none of its own)
};

extern const ChannelPlan channel_plans[];
extern const int channel_plan_count;

const ChannelPlan* channel_plan_named(const std::string& name);
// "ccir, oirt, us, ..."
std::string channel_plan_names();

struct Channel {
  const ChannelPlan* plan;
  std::string name;  // "E21"
  int64_t carrier;   // the vision carrier, Hz
};

// A plan's channels in their order (none for fm).
std::vector<Channel> plan_channels(const ChannelPlan& plan);

// An FM band: where a region broadcasts, and its grid.
struct FmBand {
  const char* region;
  int64_t low, high, grid;  // Hz
};
extern const FmBand fm_bands[];
extern const int fm_band_count;

// The channel a name stands for ("E21", "e21", "S11", "R6", "21"), in the
// plan named (nullptr: every plan where it is one, which must agree on its
// carrier). "" when found, else the message.
std::string find_channel(const std::string& name, const ChannelPlan* plan, Channel* found);

// The channel plan's runs as text, for the listing of plans: "E2-E4 E5-E12
// E21-E69 S1 S2-S10 S11-S20 S21-S41"; for fm, fm_band_ranges.
std::string plan_ranges(const ChannelPlan& plan);

// The channels of a plan a bare number may name: those whose name is that
// number after their letters (5 is R5 in oirt; 21 is E21 or S21 in ccir;
// 70 none in us).
std::vector<std::string> channels_numbered(const ChannelPlan& plan, const std::string& number);
// The FM bands as text: "CCIR 87.5-108, Americas 88-108, ... MHz".
std::string fm_band_ranges();

#endif
