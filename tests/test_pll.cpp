// SPDX-License-Identifier: MIT
// The synthesizer drivers: the records they fill and the bytes they put on
// the bus, as the bench's chip models receive them.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <tuple>
#include <vector>

#include "bench_fixture.h"
#include "bus/iic.h"
#include "pll/sda3302.h"
#include "pll/tsa5055.h"
#include "pll/tsa5511.h"
#include "pll/tsa5523.h"
#include "pll/pll_driver.h"
#include "pll/tsa6057.h"

namespace {

using Xtal = std::array<int32_t, 6>;  // div1, div2, cont1, cont2, q, step
using Band = std::array<int32_t, 4>;  // div1, div2, cont1, cont2
using Regs6057 = std::array<int32_t, 6>;  // subaddr, step, db0, db1, db2, db3

Xtal fields(const pll_xtal_regs& r) { return {r.div1, r.div2, r.cont1, r.cont2, r.q, r.step}; }
Band fields(const pll_regs& r) { return {r.div1, r.div2, r.cont1, r.cont2}; }
Regs6057 fields(const tsa6057_regs& r) { return {r.subaddr, r.step, r.db0, r.db1, r.db2, r.db3}; }

struct XtalChip {
  const char* name;
  int32_t (*init)(pll_xtal_regs*, int32_t, int32_t);
  int32_t (*calc)(pll_xtal_regs*, int32_t, int32_t);
};
const XtalChip tsa5055_chip{"TSA5055", tsa5055_init, tsa5055_calc};
const XtalChip tsa5511_chip{"TSA5511", tsa5511_init, tsa5511_calc};

TEST(XtalDrivers, Init) {
  struct Case {
    XtalChip chip;
    int32_t xtal;
    Xtal record;
  };
  for (const Case& c : {
           Case{tsa5055_chip, 0, {0, 0, 206, 2, 4000000, 125000}},
           Case{tsa5055_chip, 4000000, {0, 0, 206, 2, 4000000, 125000}},
           Case{tsa5511_chip, 0, {0, 0, 206, 2, 4000000, 62500}},
           Case{tsa5055_chip, 3200000, {0, 0, 206, 2, 3200000, 100000}},
           Case{tsa5511_chip, 3200000, {0, 0, 206, 2, 3200000, 50000}},
           Case{tsa5055_chip, -100, {0, 0, 206, 2, -100, -3}},
       }) {
    pll_xtal_regs r{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(c.chip.init(&r, 206, c.xtal), 206);
    EXPECT_EQ(fields(r), c.record) << c.chip.name << " xtal " << c.xtal;
  }
}

TEST(XtalDrivers, Calc) {
  struct Case {
    XtalChip chip;
    int32_t xtal;
    int32_t freq;
    int32_t even;
    int32_t n;
    int32_t div1;
    int32_t div2;
  };
  for (const Case& c : {
           Case{tsa5055_chip, 0, 1600000000, 0, 12800, 50, 0},
           Case{tsa5055_chip, 0, 1600125000, 0, 12801, 50, 1},
           Case{tsa5055_chip, 0, 1600125000, 1, 12800, 50, 0},
           Case{tsa5055_chip, 0, 1600125000, 2, 12801, 50, 1},  // only 1 asks for even
           Case{tsa5055_chip, 0, 1200000000, 0, 9600, 37, 128},
           Case{tsa5511_chip, 0, 800000000, 0, 12800, 50, 0},
           Case{tsa5511_chip, 0, 2048000000, 0, 32768, 0, 32768},  // bit 15 stays in div2
           Case{tsa5055_chip, 0, -5000000, 1, -40, 127, -32552},
           Case{tsa5055_chip, 0, INT_MAX, 0, 17179, 67, 27},
           // The reference is q / D; the step field plays no part.
           Case{tsa5055_chip, 3200000, 1000000000, 0, 10000, 39, 16},
           // No reference to divide by, and a quotient that does not fit: divider 0.
           Case{tsa5055_chip, 31, 1000000, 0, 0, 0, 0},
           Case{tsa5511_chip, -63, 1000000, 0, 0, 0, 0},
           Case{tsa5055_chip, -32, INT_MIN, 0, 0, 0, 0},
           Case{tsa5055_chip, -32, INT_MAX, 0, -INT_MAX, 0, -INT_MAX},
       }) {
    pll_xtal_regs r;
    c.chip.init(&r, 206, c.xtal);
    r.div1 = r.div2 = 99;
    Xtal before = fields(r);
    EXPECT_EQ(c.chip.calc(&r, c.freq, c.even), c.n) << c.chip.name << " " << c.freq;
    before[0] = c.div1;
    before[1] = c.div2;
    EXPECT_EQ(fields(r), before) << c.chip.name << " " << c.freq;
  }
}

TEST(XtalDrivers, SendAndReadOnTheBus) {
  use_bench("sim:ser@0x2f8,tsa5055@0xc2,tsa5511@0xc0,lock=1");
  set_port_delay(0);
  ASSERT_EQ(init_iic(0), 0x2F8);
  bench::record(context_process(), true);

  tsa5055_init(&tsa5055, 206, 4000000);
  tsa5055_calc(&tsa5055, 1600000000, 0);
  EXPECT_EQ(tsa5055_send(&tsa5055, 2), 1);
  EXPECT_EQ(tsa5055_read(2), 0x00);
  EXPECT_EQ(tsa5055_read(2), 0x40);
  EXPECT_EQ(tsa5055_read(4), 0x00);  // nobody at 0xC5

  tsa5511_init(&tsa5511, 0x8E, 0);
  tsa5511_calc(&tsa5511, 2048000000, 0);
  EXPECT_EQ(tsa5511_send(&tsa5511, 0), 1);
  EXPECT_EQ(tsa5511_send(&tsa5511, 6), 0);  // 0xC6: all five bytes go out all the same

  EXPECT_EQ(bus(), (std::vector<BusEvent>{
                       S(), Ack(0xC2), Ack(0x32), Ack(0x00), Ack(0xCE), Ack(0x02), P(),
                       S(), Ack(0xC3), Nack(0x00), P(),
                       S(), Ack(0xC3), Nack(0x40), P(),
                       S(), Nack(0xC5), P(),
                       S(), Ack(0xC0), Ack(0x00), Ack(0x00), Ack(0x8E), Ack(0x02), P(),
                       S(), Nack(0xC6), Nack(0x00), Nack(0x00), Nack(0x8E), Nack(0x02), P(),
                   }));
  EXPECT_EQ(bench::chip(context_process(), 0xC2)->frequency, 1600000000);
  EXPECT_EQ(bench::chip(context_process(), 0xC0)->divider, 0);  // only the low 8 bits of div2 reach the chip
}

struct BandChip {
  const char* name;
  int32_t (*init)(pll_regs*, int32_t);
  int32_t (*calc)(pll_regs*, int32_t, int32_t);
};
const BandChip sda3302_chip{"SDA3302", sda3302_init, sda3302_calc};
const BandChip tsa5523_chip{"TSA5523", tsa5523_init, tsa5523_calc};

TEST(BandDrivers, Calc) {
  struct Case {
    BandChip chip;
    int32_t freq;
    int32_t even;
    int32_t n;
    Band record;
  };
  for (const Case& c : {
           Case{sda3302_chip, 401950000, 1, 7028, {27, 116, 206, 2}},
           Case{sda3302_chip, 100062500, 1, 2196, {8, 148, 206, 1}},
           Case{sda3302_chip, 100062500, 0, 2197, {8, 149, 206, 1}},
           // Band limits, strict on both sides.
           Case{sda3302_chip, 122000000, 0, 2548, {9, 244, 206, 1}},
           Case{sda3302_chip, 122000001, 0, 2548, {9, 244, 206, 2}},
           Case{sda3302_chip, 471000000, 0, 8132, {31, 196, 206, 2}},
           Case{sda3302_chip, 471000001, 0, 8132, {31, 196, 206, 4}},
           Case{sda3302_chip, -40000000, 0, -43, {127, -32555, 206, 1}},
           Case{tsa5523_chip, 100000000, 0, 2746, {10, 186, 206, 0xA0}},
           Case{tsa5523_chip, 169000000, 0, 4126, {16, 30, 206, 0xA0}},
           Case{tsa5523_chip, 169000001, 0, 4126, {16, 30, 206, 0x90}},
           Case{tsa5523_chip, 454000000, 0, 9826, {38, 98, 206, 0x90}},
           Case{tsa5523_chip, 454000001, 0, 9826, {38, 98, 206, 0x30}},
           // freq + 37.3 MHz leaves 32 bits; the divider is the true one.
           Case{sda3302_chip, INT_MAX, 0, 34956, {8, 32908, 206, 4}},
           Case{tsa5523_chip, INT_MAX, 1, 43694, {42, 32942, 206, 0x30}},
           Case{sda3302_chip, INT_MIN, 0, -33762, {124, -65506, 206, 1}},
       }) {
    pll_regs r;
    EXPECT_EQ(c.chip.init(&r, 206), 206);
    EXPECT_EQ(c.chip.calc(&r, c.freq, c.even), c.n) << c.chip.name << " " << c.freq;
    EXPECT_EQ(fields(r), c.record) << c.chip.name << " " << c.freq;
  }
}

TEST(BandDrivers, InitClearsACalc) {
  sda3302_calc(&sda, 500000000, 0);
  sda3302_init(&sda, 0x86);
  EXPECT_EQ(fields(sda), (Band{0, 0, 0x86, 2}));
  tsa5523_calc(&tsa5, 500000000, 0);
  tsa5523_init(&tsa5, 0x86);
  EXPECT_EQ(fields(tsa5), (Band{0, 0, 0x86, 2}));
}

TEST(BandDrivers, SendAndReadOnTheBus) {
  use_bench("sim:ser@0x2f8,sda3302@0xc0,tsa5523@0xc2,lock=0");
  set_port_delay(0);
  ASSERT_EQ(init_iic(0), 0x2F8);
  bench::record(context_process(), true);
  sda3302_init(&sda, 206);
  sda3302_calc(&sda, 401950000, 1);
  EXPECT_EQ(sda3302_send(&sda, 0), 1);
  tsa5523_init(&tsa5, 0x8E);
  tsa5523_calc(&tsa5, 100000000, 0);
  EXPECT_EQ(tsa5523_send(&tsa5, 2), 1);
  EXPECT_EQ(tsa5523_read(2), 0x40);
  EXPECT_EQ(tsa5523_read(0), 0);  // the SDA3302 model has no read
  EXPECT_EQ(bus(), (std::vector<BusEvent>{
                       S(), Ack(0xC0), Ack(0x1B), Ack(0x74), Ack(0xCE), Ack(0x02), P(),
                       S(), Ack(0xC2), Ack(0x0A), Ack(0xBA), Ack(0x8E), Ack(0xA0), P(),
                       S(), Ack(0xC3), Nack(0x40), P(),
                       S(), Nack(0xC1), P(),
                   }));
  EXPECT_EQ(bench::chip(context_process(), 0xC0)->frequency, 401950000);
  EXPECT_EQ(bench::chip(context_process(), 0xC2)->frequency, 100000000);
  EXPECT_EQ(bench::chip(context_process(), 0xC2)->band, 0xA0);
}

TEST(Tsa6057Driver, InitAndCalc) {
  struct Case {
    int32_t ctl;
    int32_t init_r;
    int32_t freq;
    int32_t r;
    int32_t n;
    Regs6057 record;
  };
  for (const Case& c : {
           Case{0, 64, 100000000, 64, 10000, {0, 10000, 33, 78, 68, 0}},
           Case{0, 0, 40000000, 0, 40000, {0, 1000, 129, 56, 5, 0}},  // bit 15 lands in db2 bit 0
           Case{0, 0x40, 100000000, 0x80, 4000, {0, 25000, 65, 31, 0x84, 0}},
           Case{0, 0x40, 100000000, 0xC0, 4000, {0, 25000, 65, 31, 0xC4, 0}},
           // The first calc after init adds the divider bits to ctl + r + 4.
           Case{1, 0, 32768000, 0, 32768, {0, 1000, 1, 0, 6, 0}},
           Case{0, 0, 131071000, 0, 131071, {0, 1000, 255, 255, 7, 0}},
       }) {
    tsa6057_regs r{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(tsa6057_init(&r, c.ctl, c.init_r), c.ctl);
    EXPECT_EQ(r.subaddr | r.db0 | r.db1 | r.db3, 0);
    EXPECT_EQ(r.db2, c.ctl + c.init_r + 4);
    EXPECT_EQ(tsa6057_calc(&r, c.freq, c.r), c.n) << c.freq;
    EXPECT_EQ(fields(r), c.record) << c.freq;
  }
}

// A further calc replaces the divider bits in db2 instead of adding to them.
TEST(Tsa6057Driver, RepeatedCalcGivesTheSameRecord) {
  for (auto [ctl, r, freq] : {std::tuple{0, 0, 40000000}, {8, 0x40, 1000000000}, {0x30, 0x80, 2147483647},
                              {0, 0, 131071000}, {0, 0, -40000000}}) {
    tsa6057_regs once;
    tsa6057_init(&once, ctl, r);
    tsa6057_calc(&once, freq, r);
    tsa6057_regs twice = once;
    tsa6057_calc(&twice, freq, r);
    EXPECT_EQ(fields(twice), fields(once)) << freq;
    tsa6057_calc(&twice, 1000, r);
    tsa6057_calc(&twice, freq, r);
    EXPECT_EQ(fields(twice), fields(once)) << freq;
  }
}

TEST(Tsa6057Driver, SendOnTheBus) {
  use_bench("sim:ser@0x2f8,tsa6057@0xc4");
  set_port_delay(0);
  ASSERT_EQ(init_iic(0), 0x2F8);
  bench::record(context_process(), true);
  tsa6057_init(&tsa, 0, 64);
  tsa6057_calc(&tsa, 100000000, 64);
  EXPECT_EQ(tsa6057_send(&tsa, 0), 1);
  EXPECT_EQ(tsa6057_send(&tsa, 2), 0);
  EXPECT_EQ(bus(), (std::vector<BusEvent>{
                       S(), Ack(0xC4), Ack(0x00), Ack(0x21), Ack(0x4E), Ack(0x44), Ack(0x00), P(),
                       S(), Nack(0xC6), Nack(0x00), Nack(0x21), Nack(0x4E), Nack(0x44), Nack(0x00), P(),
                   }));
  EXPECT_EQ(bench::chip(context_process(), 0xC4)->divider, 10000);
  EXPECT_EQ(bench::chip(context_process(), 0xC4)->frequency, 100000000);
}

// The newer chips' models read each pair of bytes by its first bit, as the
// data sheets do: divider first or control first, the same tuning; a write
// they cannot read changes nothing.
TEST(ChipModels, ReadTheDividerAndTheControlByteInEitherOrder) {
  use_bench("sim:ser@0x2f8,tsa5522@0xc0,tsa5059@0xc2,lock=0");
  set_port_delay(0);
  ASSERT_EQ(init_iic(0), 0x2F8);
  struct Case {
    std::vector<uint8_t> bytes;
    int64_t divider, frequency;
    int control, band;
  };
  const Case cases[] = {
      // (96.575 + 37.3 MHz IF) / 62.5 kHz = 2142
      {{0xC0, 0x08, 0x5E, 0xCE, 0x01}, 2142, 96575000, 0xCE, 0x01},
      {{0xC0, 0xCE, 0x02, 0x08, 0x5E}, 2142, 96575000, 0xCE, 0x02},
      {{0xC0, 0xC8, 0x01, 0x0A, 0xBA}, 2746, 100000000, 0xC8, 0x01},  // RSA RSB 00: 50 kHz
      {{0xC0, 0xC8, 0x01}, 2746, 100000000, 0xC8, 0x01},  // short: ignored
      {{0xC0, 0x08, 0x5E, 0xCE, 0x01, 0x00}, 2746, 100000000, 0xC8, 0x01},  // a byte without its pair
      {{0xC0, 0x08, 0x5E, 0x08, 0x5E}, 2746, 100000000, 0xC8, 0x01},  // two dividers
      // TSA5059: PE and code 5, 62.5 kHz x 2; divider bits 15 and 16 in the control byte.
      {{0xC2, 0x4B, 0x00, 0x95, 0xC0}, 19200, 2400000000, 0x95, 0xC0},
      {{0xC2, 0xA4, 0xC0, 0x1C, 0x40}, 40000, 5000000000, 0xA4, 0xC0},
      {{0xC2, 0x32, 0x00, 0x86, 0xC0}, 40000, 5000000000, 0xA4, 0xC0},  // code 6: no step the sheet gives
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    pll_send_bytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
    const bench::Chip* chip = bench::chip(context_process(), c.bytes[0]);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->divider, c.divider);
    EXPECT_EQ(chip->frequency, c.frequency);
    EXPECT_EQ(chip->control, c.control);
    EXPECT_EQ(chip->band, c.band);
  }
}

// Their status: POR on the first read, FL once locked, the ADC's level of
// the tuning voltage within the lock range.
TEST(ChipModels, ReportPowerOnResetLockAndTheAdc) {
  use_bench("sim:ser@0x2f8,tua6034@0xc0,lock=1,vco=500M-600M");
  set_port_delay(0);
  ASSERT_EQ(init_iic(0), 0x2F8);
  const uint8_t tune[] = {0xC0, 0x21, 0x94, 0xCE, 0x04};  // 8596 x 62.5 kHz = 537.25 MHz
  ASSERT_EQ(pll_send_bytes(tune, 5), 1);
  EXPECT_EQ(pll_read_status(0xC1), 0x80 | 1);  // POR, not yet locked, ADC 1 of 0-4
  EXPECT_EQ(pll_read_status(0xC1), 0x40 | 1);
  const uint8_t aux[] = {0xC0, 0xDE, 0x20};
  ASSERT_EQ(pll_send_bytes(aux, 3), 1);
  EXPECT_EQ(bench::chip(context_process(), 0xC0)->aux, 0x20);
  EXPECT_EQ(bench::chip(context_process(), 0xC0)->divider, 8596);
}

}  // namespace
