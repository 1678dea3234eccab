// SPDX-License-Identifier: MIT
// plltune: for every chip, setting and frequency it accepts, the bytes it
// sends reach the bench's chip as the divider and the frequency it prints
// (the chip model decodes them on its own). Frequencies outside the range
// it gives, and settings the chip cannot make, are the ones it refuses.
#include <string>

#include "bus/transport.h"
#include "fuzz_input.h"
#include "pll/pll_chip.h"
#include "sim/bench.h"
#include "util/context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [which, frequency, settings_bits, address_bits] = fuzz_ints<4>(data, size);
  const PllChip& chip = *pll_chips[static_cast<uint32_t>(which) % pll_chip_count];
  PllSettings s;
  s.even = chip.family != PllFamily::tsa6057 && (settings_bits & 1);
  s.control = (settings_bits >> 1) & 0xFF;
  if (chip.family == PllFamily::crystal) s.band = (settings_bits >> 9) & 0xFF;
  if (chip.family == PllFamily::tsa6057) {
    const int codes[] = {0, 0x40, 0x80};
    s.reference_code = codes[static_cast<uint32_t>(settings_bits >> 9) % 3];
    s.control &= 0x38;  // the control bits of db2 (bits 3-5)
  }
  int address = chip.addresses[static_cast<uint32_t>(address_bits) % chip.address_count];

  PllRange range = pll_range(chip, s);
  if (frequency < range.low || frequency > range.high) return 0;
  PllTuning t = pll_tuning(chip, s, address, frequency);
  if (!t.fault.empty()) return 0;  // refused as plltune refuses it
  FUZZ_CHECK(t.divider >= 0 && t.divider <= chip.max_divider);
  FUZZ_CHECK(t.count > 0 && t.bytes[0] == address);

  char spec[64];
  std::snprintf(spec, sizeof spec, "sim:%s@0x%02x", chip.name, address);
  std::string description;
  TransportFailure error;
  iic_transport bus{};
  FUZZ_CHECK(transport_open(spec, "serial", 0, &bus, &description, &error) == 0);
  iic_msg message = {static_cast<uint16_t>(address >> 1), 0, static_cast<uint16_t>(t.count - 1), t.bytes + 1};
  FUZZ_CHECK(bus.ops->transfer(&bus, &message, 1) == 1);
  const bench::Chip* seen = bench::chip(bus.context, address);  // the bench the bus opened is its own
  FUZZ_CHECK(seen != nullptr && seen->divider == t.divider);
  FUZZ_CHECK(seen->frequency == t.tuned);
  transport_close(&bus);
  return 0;
}
