// SPDX-License-Identifier: MIT
// The chips' descriptors and the split between computing and sending: the
// bytes a chip's write is computed to be are the bytes its driver's send
// puts on the bus, for every chip.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bench_fixture.h"
#include "bus/iic.h"
#include "pll/pll_chip.h"
#include "pll/sda3302.h"
#include "pll/tsa5055.h"
#include "pll/tsa5511.h"
#include "pll/tsa5523.h"
#include "pll/tsa6057.h"

namespace {

// The bytes of the first message on the bus, acknowledged or not.
std::vector<int> bytes_sent() {
  std::vector<int> bytes;
  for (const BusEvent& e : bus()) {
    if (e.kind == BusEvent::stop) break;
    if (e.kind == BusEvent::byte) bytes.push_back(e.value);
  }
  return bytes;
}

TEST(PllChips, ComputedBytesAreTheDriversBytes) {
  struct Case {
    const PllChip& chip;
    int32_t frequency;
    std::function<void(int32_t freq, int32_t offset)> send;  // the driver's init, calc and send
  };
  const Case cases[] = {
      {tsa5055_chip, 1600000000, [](int32_t f, int32_t o) {
         tsa5055_init(&tsa5055, 206, 4000000);
         tsa5055_calc(&tsa5055, f, 0);
         tsa5055_send(&tsa5055, o);
       }},
      {tsa5511_chip, 1234562500, [](int32_t f, int32_t o) {
         tsa5511_init(&tsa5511, 206, 4000000);
         tsa5511_calc(&tsa5511, f, 0);
         tsa5511_send(&tsa5511, o);
       }},
      {sda3302_chip, 500000000, [](int32_t f, int32_t o) {
         sda3302_init(&sda, 206);
         sda3302_calc(&sda, f, 0);
         sda3302_send(&sda, o);
       }},
      {tsa5523_chip, 100000000, [](int32_t f, int32_t o) {
         tsa5523_init(&tsa5, 206);
         tsa5523_calc(&tsa5, f, 0);
         tsa5523_send(&tsa5, o);
       }},
      {tsa6057_chip, 100000000, [](int32_t f, int32_t o) {
         tsa6057_init(&tsa, 0, 0x40);
         tsa6057_calc(&tsa, f, 0x40);
         tsa6057_send(&tsa, o);
       }},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < c.chip.address_count; ++i) {
      int address = c.chip.addresses[i];
      use_bench("sim:ser@0x2f8,nochip");
      ASSERT_EQ(init_iic(2), 0x2F8);
      bench::record(context_process(), true);
      c.send(c.frequency, address - c.chip.write_base);
      PllTuning t = pll_tuning(c.chip, PllSettings{}, address, c.frequency);
      EXPECT_EQ(bytes_sent(), std::vector<int>(t.bytes, t.bytes + t.count)) << c.chip.name << " at " << address;
      EXPECT_EQ(t.bytes[0], address);
    }
  }
}

// The facts the programs read: each chip's default address is one it can be
// strapped to, and its name finds it.
TEST(PllChips, DescriptorsAgreeWithThemselves) {
  for (const PllChip* chip : pll_chips) {
    EXPECT_EQ(pll_find_chip(chip->name), chip);
    bool found = false;
    for (int i = 0; i < chip->address_count; ++i) found = found || chip->addresses[i] == chip->default_address;
    EXPECT_TRUE(found) << chip->name;
    PllRange r = pll_range(*chip, PllSettings{});
    EXPECT_LT(r.low, r.high) << chip->name;
  }
  EXPECT_EQ(pll_find_chip("tsa5056"), nullptr);
  EXPECT_EQ(pll_find_chip("TSA5511"), pll_find_chip("tsa5511"));
}

// The bytes the Linux drivers write for these chips, as the notes give
// them, by the chips' own formulas where the drivers compute them.
TEST(PllChips, BytesAsTheLinuxDriversWriteThem) {
  struct Case {
    const char* chip;
    PllSettings settings;
    int64_t frequency;
    std::vector<int> bytes;  // the address byte first
  };
  auto with = [](auto set) {
    PllSettings s;
    set(&s);
    return s;
  };
  // TSA5059 at 0xC2, 125 kHz (code 4, PE off): N>>8 & 0x7F, N & 0xFF,
  // 0x80 | (N & 0x18000) >> 10 | 0x04, then the port byte (0xC4 in that
  // module below 1530 MHz: charge pump 3, P2).
  auto tsa5059 = [](int n, int port) {
    return std::vector<int>{0xC2, n >> 8 & 0x7F, n & 0xFF, 0x80 | (n & 0x18000) >> 10 | 0x04, port};
  };
  // SP5659 with PE on and code 5: byte 3 is (N & 0x18000) >> 10 | 0x95.
  auto sp5659 = [](int n) {
    return std::vector<int>{0xC2, n >> 8 & 0x7F, n & 0xFF, (n & 0x18000) >> 10 | 0x95, 0xC0};
  };
  const Case cases[] = {
      {"tsa5059", {}, 1600000000, {0xC2, 0x32, 0x00, 0x84, 0xC0}},
      {"tsa5059", with([](PllSettings* s) { s->ports = 0x4; }), 1000000000, tsa5059(8000, 0xC4)},
      {"tsa5059", with([](PllSettings* s) { s->prescaler = 0; }), 5000000000, tsa5059(40000, 0xC0)},
      {"sp5659", {}, 2100000000, sp5659(16800)},
      {"sp5659", with([](PllSettings* s) { s->prescaler = 1; }), 4200000000, sp5659(33600)},
      // TUA6034: control 0xCE (62.5 kHz), band 0x01, 0x02 or 0x04 by frequency.
      {"tua6034", {}, 100000000, {0xC0, 2196 >> 8, 2196 & 0xFF, 0xCE, 0x01}},
      {"tua6034", {}, 300000000, {0xC0, 5396 >> 8, 5396 & 0xFF, 0xCE, 0x02}},
      {"tua6034", {}, 800000000, {0xC0, 13396 >> 8, 13396 & 0xFF, 0xCE, 0x04}},
      // The TSA5522's steps by RSA RSB; CP in bit 6.
      {"tsa5522", with([](PllSettings* s) { s->step = 50000; s->charge_pump = 0; }), 100000000,
       {0xC0, 2746 >> 8, 2746 & 0xFF, 0x88, 0x01}},
      {"tsa5522", with([](PllSettings* s) { s->step = 31250; }), 100000000, {0xC0, 4393 >> 8, 4393 & 0xFF, 0xCA, 0x01}},
      // The SP5055 is the TSA5055's bytes under its own name.
      {"sp5055", {}, 1600000000, {0xC2, 0x32, 0x00, 0xCE, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + std::to_string(c.frequency));
    const PllChip& chip = *pll_find_chip(c.chip);
    PllTuning t = pll_tuning(chip, c.settings, chip.default_address, c.frequency);
    EXPECT_EQ(t.fault, "");
    EXPECT_EQ(std::vector<int>(t.bytes, t.bytes + t.count), c.bytes);
  }
  // The TUA603x's auxiliary byte: a write of its own, behind the control
  // byte with T2..T0 at 011, as the driver writes (config & ~0x38) | 0x18.
  PllSettings aux;
  aux.aux = 0x20;
  PllTuning t = pll_tuning(*pll_find_chip("tua6034"), aux, 0xC0, 500000000);
  EXPECT_EQ(std::vector<int>(t.aux, t.aux + t.aux_count), (std::vector<int>{0xC0, (0xCE & ~0x38) | 0x18, 0x20}));
}

// Down goes control and band first, up and the first tune divider first;
// per address, and never on the TSA6057.
TEST(PllChips, ALowerDividerGoesControlFirst) {
  PllSent sent;
  const PllChip& chip = *pll_find_chip("tsa5522");
  auto order = [&](int address, int64_t hz) {
    PllTuning t = pll_tuning(chip, PllSettings{}, address, hz);
    pll_order_for_bus(chip, &t, &sent);
    return std::vector<int>(t.bytes, t.bytes + t.count);
  };
  // 203 MHz: divider (203 + 37.3 MHz IF) / 62.5 kHz = 3844 (0x0F04);
  // 96.6 MHz: 2142 (0x085E); 500 MHz: 8596 (0x2194).
  EXPECT_EQ(order(0xC0, 203000000), (std::vector<int>{0xC0, 0x0F, 0x04, 0xCE, 0x02}));
  EXPECT_EQ(order(0xC0, 96600000), (std::vector<int>{0xC0, 0xCE, 0x01, 0x08, 0x5E}));
  EXPECT_EQ(order(0xC2, 96600000), (std::vector<int>{0xC2, 0x08, 0x5E, 0xCE, 0x01}));  // another chip
  EXPECT_EQ(order(0xC0, 96600000), (std::vector<int>{0xC0, 0x08, 0x5E, 0xCE, 0x01}));  // the same divider
  EXPECT_EQ(order(0xC0, 500000000), (std::vector<int>{0xC0, 0x21, 0x94, 0xCE, 0x04}));
  PllTuning up = pll_tuning(tsa6057_chip, PllSettings{}, 0xC4, 100000000);
  pll_order_for_bus(tsa6057_chip, &up, &sent);
  PllTuning down = pll_tuning(tsa6057_chip, PllSettings{}, 0xC4, 50000000);
  PllTuning before = down;
  pll_order_for_bus(tsa6057_chip, &down, &sent);
  EXPECT_EQ(std::vector<int>(down.bytes, down.bytes + down.count),
            std::vector<int>(before.bytes, before.bytes + before.count));
}

// What a chip cannot make is refused before anything is sent: a ratio no
// data sheet at hand confirms, a step of no whole hertz, a setting off the
// chip's list.
TEST(PllChips, UnmakeableSettingsAreFaults) {
  struct Case {
    const char* chip;
    PllSettings settings;
    int64_t frequency;
    const char* fault;
  };
  auto with = [](auto set) {
    PllSettings s;
    set(&s);
    return s;
  };
  const Case cases[] = {
      {"tsa5059", with([](PllSettings* s) { s->step = 31250; }), 1000000000, "reference ratio 128"},
      // Above 2.3 GHz the prescaler needs half of 62.5 kHz, ratio 128.
      {"tsa5059", with([](PllSettings* s) { s->step = 62500; }), 2400000000, "reference ratio 128"},
      {"tua6034", with([](PllSettings* s) { s->step = 166667; }), 500000000, "no whole number of hertz"},
      {"tsa5059", with([](PllSettings* s) { s->charge_pump = 4; }), 1000000000, "4 charge pump settings"},
      {"tsa5059", with([](PllSettings* s) { s->ports = 0x10; }), 1000000000, "port outputs are 0x0F"},
      {"tsa5522", with([](PllSettings* s) { s->aux = 1; }), 100000000, "no auxiliary byte"},
      // A 64 Hz crystal: 32 Hz steps below the prescaler's edge, 64 Hz above
      // it; the range reaches 8.4 MHz, which 32 Hz steps cannot.
      {"tsa5059", with([](PllSettings* s) { s->xtal = 64; s->prescaler = -1; }), 5000000,
       "divider 156250 at a step of 0.032 kHz: above the TSA5059's 131071"},
      {"tsa5055", with([](PllSettings* s) { s->control = 0x4E; }), 100000000, "bit 7 is 0"},
      {"tsa5059", with([](PllSettings* s) { s->control = 0x86; s->step = -1; }), 1000000000, ""},
      {"tsa5522", with([](PllSettings* s) { s->control = 0xC8; }), 100000000, ""},  // 50 kHz from the control byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.fault);
    PllTuning t = pll_tuning(*pll_find_chip(c.chip), c.settings, 0xC0, c.frequency);
    if (*c.fault == '\0') {
      EXPECT_EQ(t.fault, "");
    } else {
      EXPECT_NE(t.fault.find(c.fault), std::string::npos) << t.fault;
    }
  }
  // The control byte's step code is the step, where no step is asked.
  PllSettings control;
  control.control = 0xC8;
  EXPECT_EQ(pll_tuning(*pll_find_chip("tsa5522"), control, 0xC0, 100000000).step, 50000);
}

}  // namespace
