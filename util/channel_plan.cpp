// SPDX-License-Identifier: MIT
// The channel plans, from the public tables of vision carriers (ITU-R
// BT.470 and the "Television channel frequencies" tables).
#include "util/channel_plan.h"

#include <cctype>
#include <cstddef>

#include "util/number.h"
#include "util/text.h"

namespace {

// Keeps the channel plans as runs of evenly spaced carriers and resolves channel names against
// them. plan_channels expands the runs that runs_of assigns to a plan, find_channel and
// channels_numbered search that expansion, and plan_ranges prints the runs unexpanded. The HRC
// plan has no runs of its own: it borrows the IRC ones and carrier_of converts each carrier. Plans
// are passed as pointers into the constant channel_plans table.
constexpr int64_t MHz = 1000000;
constexpr int64_t kHz = 1000;

// Carriers evenly spaced: channel n of first..last is base + spacing(n - first).
struct Run {
  // Compared exactly with a plan's name in runs_of; a run whose name matches none is never listed.
  const char* plan;
  const char* prefix;
  // Both ends are included.
  int first, last;
  // In Hz. The spacing has no effect where first equals last.
  int64_t base, spacing;
};

// A plan is split wherever its spacing or numbering breaks: E4 is at 62.25 MHz, E5 at 175.25.
// Numbers need not rise with frequency, as cable 95 to 99 lie below cable 14. The order here is
// the order in which channels and ranges are listed.
const Run runs[] = {
    {"ccir", "E", 2, 4, 48250 * kHz, 7 * MHz},
    {"ccir", "E", 5, 12, 175250 * kHz, 7 * MHz},
    {"ccir", "E", 21, 69, 471250 * kHz, 8 * MHz},
    {"ccir", "S", 1, 1, 105250 * kHz, 7 * MHz},
    {"ccir", "S", 2, 10, 112250 * kHz, 7 * MHz},
    {"ccir", "S", 11, 20, 231250 * kHz, 7 * MHz},
    {"ccir", "S", 21, 41, 303250 * kHz, 8 * MHz},
    {"oirt", "R", 1, 1, 49750 * kHz, 0},
    {"oirt", "R", 2, 2, 59250 * kHz, 0},
    {"oirt", "R", 3, 5, 77250 * kHz, 8 * MHz},  // R3 77.25, R4 85.25, R5 93.25
    {"oirt", "R", 6, 12, 175250 * kHz, 8 * MHz},
    {"oirt", "", 21, 69, 471250 * kHz, 8 * MHz},
    {"us", "", 2, 4, 55250 * kHz, 6 * MHz},
    {"us", "", 5, 6, 77250 * kHz, 6 * MHz},
    {"us", "", 7, 13, 175250 * kHz, 6 * MHz},
    {"us", "", 14, 69, 471250 * kHz, 6 * MHz},
    // Cable, incrementally related carriers: every carrier on the 6 MHz grid
    // offset by 1.25 MHz (the harmonically related plan is derived from it).
    {"us-cable-irc", "", 1, 1, 73250 * kHz, 6 * MHz},
    {"us-cable-irc", "", 2, 4, 55250 * kHz, 6 * MHz},
    {"us-cable-irc", "", 5, 6, 79250 * kHz, 6 * MHz},
    {"us-cable-irc", "", 7, 13, 175250 * kHz, 6 * MHz},
    {"us-cable-irc", "", 14, 22, 121250 * kHz, 6 * MHz},
    {"us-cable-irc", "", 23, 36, 217250 * kHz, 6 * MHz},
    {"us-cable-irc", "", 37, 94, 301250 * kHz, 6 * MHz},
    {"us-cable-irc", "", 95, 99, 91250 * kHz, 6 * MHz},
    {"us-cable-irc", "", 100, 158, 649250 * kHz, 6 * MHz},
    {"japan", "", 1, 3, 91250 * kHz, 6 * MHz},
    {"japan", "", 4, 7, 171250 * kHz, 6 * MHz},
    {"japan", "", 8, 8, 193250 * kHz, 0},
    {"japan", "", 9, 12, 199250 * kHz, 6 * MHz},
    {"japan", "", 13, 62, 471250 * kHz, 6 * MHz},
};

// Harmonically related carriers: k x 6.0003 MHz, k the IRC carrier's place
// on the 6 MHz grid.
int64_t hrc_of_irc(int64_t carrier) { return (carrier - 1250 * kHz) / (6 * MHz) * 6000300; }

// Tells whether a run belongs to the plan, and sets hrc on every call, also when the answer is
// false.
bool runs_of(const ChannelPlan& plan, const Run& run, bool* hrc) {
  std::string name = plan.name;
  *hrc = name == "us-cable-hrc";
  return name == run.plan || (*hrc && std::string(run.plan) == "us-cable-irc");
}

int64_t carrier_of(const Run& run, int n, bool hrc) {
  int64_t carrier = run.base + run.spacing * (n - run.first);
  // IRC channel 2 at 55.25 MHz gives (55.25 - 1.25) / 6 = 9, so its HRC carrier is 9 x 6.0003 =
  // 54.0027 MHz. The integer division is exact only while each IRC run stays on that grid.
  return hrc ? hrc_of_irc(carrier) : carrier;
}

// The cast to unsigned char matters: tolower is undefined for negative char values other than EOF.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Names must be lower case, because channel_plan_named lowers only the name it is given.
const ChannelPlan channel_plans[] = {
    {"ccir", "CCIR, Western Europe (B/G)", 5500 * kHz, false, 0},
    {"oirt", "OIRT, Eastern Europe (D/K)", 6500 * kHz, false, 0},
    {"us", "United States, broadcast (M)", 4500 * kHz, false, 45750 * kHz},
    {"us-cable-irc", "United States, cable, incrementally related carriers (M)", 4500 * kHz, false, 45750 * kHz},
    {"us-cable-hrc", "United States, cable, harmonically related carriers (M)", 4500 * kHz, false, 45750 * kHz},
    {"japan", "Japan (M)", 4500 * kHz, false, 58750 * kHz},
    {"fm", "FM broadcast bands", 0, true, 0},
};
const int channel_plan_count = sizeof channel_plans / sizeof channel_plans[0];

// Bands overlap, so 90 MHz lies in three of them, while 75 MHz lies in none.
const FmBand fm_bands[] = {
    {"CCIR", 87500 * kHz, 108000 * kHz, 100 * kHz},
    {"Americas", 88000 * kHz, 108000 * kHz, 200 * kHz},
    {"Japan", 76000 * kHz, 95000 * kHz, 100 * kHz},
    {"OIRT", 65900 * kHz, 74000 * kHz, 30 * kHz},
};
const int fm_band_count = sizeof fm_bands / sizeof fm_bands[0];

// Returns the table's own element, which find_channel relies on when it compares plans by address;
// nullptr for an unknown name.
const ChannelPlan* channel_plan_named(const std::string& name) {
  for (const ChannelPlan& plan : channel_plans) {
    if (lower(name) == plan.name) return &plan;
  }
  return nullptr;
}

std::string channel_plan_names() {
  std::string names;
  for (const ChannelPlan& plan : channel_plans) names += (names.empty() ? "" : ", ") + std::string(plan.name);
  return names;
}

// Each channel keeps a pointer to plan, so plan must outlive the result. The fm plan has no runs
// and gives an empty list.
std::vector<Channel> plan_channels(const ChannelPlan& plan) {
  std::vector<Channel> channels;
  bool hrc = false;
  for (const Run& run : runs) {
    if (!runs_of(plan, run, &hrc)) continue;
    for (int n = run.first; n <= run.last; ++n) {
      channels.push_back({&plan, run.prefix + std::to_string(n), carrier_of(run, n, hrc)});
    }
  }
  return channels;
}

std::string fm_band_ranges() {
  std::string text;
  for (int i = 0; i < fm_band_count; ++i) {
    const FmBand& b = fm_bands[i];
    text += (i ? ", " : "") + std::string(b.region) + " " + in_unit(b.low, 6) + "-" + in_unit(b.high, 6);
  }
  return text + " MHz";
}

std::string plan_ranges(const ChannelPlan& plan) {
  if (plan.fm) return fm_band_ranges();
  std::string text;
  bool hrc = false;
  for (const Run& run : runs) {
    if (!runs_of(plan, run, &hrc)) continue;
    std::string first = run.prefix + std::to_string(run.first);
    text += (text.empty() ? "" : " ") + first;
    if (run.last != run.first) text += "-" + std::string(run.prefix) + std::to_string(run.last);
  }
  return text;
}

// Searches one plan, or every plan but fm when only is null. Plain "21" is refused without a plan:
// 471.25 MHz in oirt but 513.25 in us. found is written only on success.
std::string find_channel(const std::string& name, const ChannelPlan* only, Channel* found) {
  std::string wanted = lower(name);
  std::vector<Channel> matches;
  for (const ChannelPlan& plan : channel_plans) {
    if ((only && &plan != only) || plan.fm) continue;
    for (const Channel& c : plan_channels(plan)) {
      if (lower(c.name) == wanted) matches.push_back(c);
    }
  }
  std::string plans;
  bool agree = true;
  for (const Channel& c : matches) {
    plans += (plans.empty() ? "" : ", ") + std::string(c.plan->name);
    agree = agree && c.carrier == matches[0].carrier;
  }
  // agree is still true when nothing matched, so emptiness has to be tested before matches[0] is
  // read.
  if (!matches.empty() && agree) {
    *found = matches[0];
    return "";
  }
  if (!matches.empty()) return "channel " + matches[0].name + " is on other carriers in the plans " + plans + ": --plan says which";
  if (only) return "no channel '" + shown(name) + "' in the " + only->name + " plan (" + plan_ranges(*only) + ")";
  return "no channel or frequency '" + shown(name) + "' (plltune channels lists the channel plans)";
}

// Compares the whole text after the prefix: in ccir "21" finds E21 and S21, while "2" finds E2 and
// S2 but not E21.
std::vector<std::string> channels_numbered(const ChannelPlan& plan, const std::string& number) {
  std::vector<std::string> found;
  for (const Channel& c : plan_channels(plan)) {
    size_t digits = c.name.find_first_of("0123456789");
    if (digits != std::string::npos && c.name.substr(digits) == number) found.push_back(c.name);
  }
  return found;
}
