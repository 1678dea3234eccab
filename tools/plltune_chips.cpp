/*
 * Turns a chip, its settings and a frequency into the bytes its driver would send, with no bus
 * involved. The drivers' send and read functions call the iic_ functions defined here, which fill
 * one shared vector; tuning_for and status_read_address run a driver and then take their result
 * from that vector. A start empties it, so a result must be taken before the next driver call, and
 * two such calls must not overlap.
 */
#include "tools/plltune_chips.h"

#include <algorithm>
#include <climits>

#include "bus/iic.h"
#include "pll/pll_core.h"
#include "pll/sda3302.h"
#include "pll/tsa5055.h"
#include "pll/tsa5511.h"
#include "pll/tsa5523.h"
#include "pll/tsa6057.h"

namespace {

// Has to stand before the chip table, which copies it while the file's statics are initialized
// from top to bottom.
const std::vector<int> four = {0xC0, 0xC2, 0xC4, 0xC6};

const std::vector<ChipInfo> chips = {
    {"tsa5055", "TSA5055", Family::crystal, 0xC2, four, 0xCE, 0x7FFF, true},
    {"tsa5511", "TSA5511", Family::crystal, 0xC2, four, 0xCE, 0x7FFF, true},
    {"tsa5523", "TSA5523", Family::band, 0xC0, four, 0xCE, 0x7FFF, true},
    {"sda3302", "SDA3302", Family::band, 0xC0, four, 0xCE, 0x7FFF, false},
    {"tsa6057", "TSA6057", Family::tsa6057, 0xC4, {0xC4, 0xC6}, 0x00, 0x1FFFF, false},
};

constexpr int default_band = 2;
constexpr int64_t default_xtal = 4000000;
constexpr int default_ref = 0x40;  // 10 kHz

// Goes through std::string because == on two char pointers would compare addresses, not text.
bool is(const ChipInfo& chip, const char* name) { return std::string(chip.name) == name; }

// The bytes a driver's send puts on the bus, recorded here in place of a bus
// module: this program sends them whole over the adapter it chose.
std::vector<int> recorded;

int64_t crystal_step(const ChipInfo& chip, const ChipSettings& s) {
  const xtal_pll_chip& c = is(chip, "tsa5055") ? tsa5055_chip : tsa5511_chip;
  return (s.xtal < 0 ? default_xtal : s.xtal) / c.reference_divider;
}

const band_pll_chip& band_chip(const ChipInfo& chip) { return is(chip, "sda3302") ? sda3302_chip : tsa5523_chip; }

// The driver's own init works out the step; control is passed as 0 because only r.step is read
// afterwards.
int32_t tsa6057_step(const ChipSettings& s) {
  tsa6057_regs r;
  tsa6057_init(&r, 0, s.ref < 0 ? default_ref : s.ref);
  return r.step;
}

}  // namespace

// The recording bus the drivers' send functions write to.
extern "C" {
int32_t iic_start(void) {
  recorded.clear();
  return 0;
}
// Leaves the recording alone: it is read after the driver's send has returned.
int32_t iic_stop(void) { return 0; }
int32_t iic_send_byte(int32_t value) {
  recorded.push_back(value & 0xFF);
  return 1;
}
int32_t iic_read_byte(int32_t) { return 0; }
}

const std::vector<ChipInfo>& chip_table() { return chips; }

const ChipInfo* find_chip(const std::string& name) {
  for (const ChipInfo& c : chips) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The top is the last frequency whose quotient, rounded down, is still max_divider: at a 10 kHz
// step and 0x1FFFF that is 131072 * 10000 - 1 = 1310719999 Hz. At 25 kHz it would be 3276799999,
// so it is cut to INT32_MAX.
Range frequency_range(const ChipInfo& chip, const ChipSettings& s) {
  int64_t step = 0;
  int64_t offset = 0;  // receive frequency = divider * step - offset
  switch (chip.family) {
    case Family::crystal: step = crystal_step(chip, s); break;
    case Family::band:
      step = band_chip(chip).step;
      offset = pll_intermediate_frequency;
      break;
    case Family::tsa6057: step = tsa6057_step(s); break;
  }
  // The drivers take frequencies as 32-bit signed integers.
  Range r{-offset, (chip.max_divider + 1) * step - 1 - offset};
  r.low = std::max<int64_t>(r.low, INT32_MIN);
  r.high = std::min<int64_t>(r.high, INT32_MAX);
  return r;
}

// The frequency must already lie in frequency_range, as the cast to 32 bits checks nothing. In
// each case init, calc and send work on the same r, in that order. The drivers take the address as
// an offset from the family's base: 0xC2 is passed as 2, and 0xC6 on the TSA6057 also as 2.
Tuning tuning_for(const ChipInfo& chip, const ChipSettings& s, int address, int64_t frequency) {
  Tuning t;
  int32_t freq = static_cast<int32_t>(frequency);
  int32_t control = s.control < 0 ? chip.default_control : s.control;
  int32_t even = s.even ? 1 : 0;
  switch (chip.family) {
    case Family::crystal: {
      bool tsa5055_kind = is(chip, "tsa5055");
      pll_xtal_regs r;
      int32_t xtal = static_cast<int32_t>(s.xtal < 0 ? default_xtal : s.xtal);
      (tsa5055_kind ? tsa5055_init : tsa5511_init)(&r, control, xtal);
      r.cont2 = s.band < 0 ? default_band : s.band;
      t.divider = (tsa5055_kind ? tsa5055_calc : tsa5511_calc)(&r, freq, even);
      (tsa5055_kind ? tsa5055_send : tsa5511_send)(&r, address - 0xC0);
      t.step = r.step;
      t.tuned = t.divider * t.step;
      break;
    }
    case Family::band: {
      bool sda = is(chip, "sda3302");
      pll_regs r;
      (sda ? sda3302_init : tsa5523_init)(&r, control);
      t.divider = (sda ? sda3302_calc : tsa5523_calc)(&r, freq, even);
      (sda ? sda3302_send : tsa5523_send)(&r, address - 0xC0);
      t.step = band_chip(chip).step;
      t.tuned = t.divider * t.step - pll_intermediate_frequency;
      break;
    }
    case Family::tsa6057: {
      int32_t ref = s.ref < 0 ? default_ref : s.ref;
      tsa6057_regs r;
      tsa6057_init(&r, control, ref);
      t.divider = tsa6057_calc(&r, freq, ref);
      tsa6057_send(&r, address - 0xC4);
      t.step = r.step;
      t.tuned = t.divider * t.step;
      break;
    }
  }
  t.bytes = recorded;
  return t;
}

// The driver's read runs against the recorder, so its first byte is the address it used; if
// nothing was recorded, the write address with bit 0 set serves (0xC2 gives 0xC3).
int status_read_address(const ChipInfo& chip, int address) {
  if (is(chip, "tsa5523")) {
    tsa5523_read(address - 0xC0);
  } else if (is(chip, "tsa5511")) {
    tsa5511_read(address - 0xC0);
  } else {
    tsa5055_read(address - 0xC0);
  }
  return recorded.empty() ? address | 1 : recorded[0];
}

StatusBits decode_status(int status) {
  // 0x45 gives locked, no power-on reset and ADC level 5.
  return {(status & 0x40) != 0, (status & 0x80) != 0, status & 0x07};
}
