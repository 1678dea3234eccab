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

}  // namespace
