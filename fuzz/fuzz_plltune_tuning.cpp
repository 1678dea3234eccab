// plltune: for every chip, setting and frequency it accepts, the bytes it
// sends reach the bench's chip as the divider and the frequency it prints
// (the chip model decodes them on its own). Frequencies outside the range
// it gives are the ones it refuses.
#include <string>

#include "fuzz_input.h"
#include "sim/bench.h"
#include "tools/plltune_bus.h"
#include "tools/plltune_chips.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [which, frequency, settings_bits, address_bits] = fuzz_ints<4>(data, size);
  const std::vector<ChipInfo>& chips = chip_table();
  const ChipInfo& chip = chips[static_cast<uint32_t>(which) % chips.size()];
  ChipSettings s;
  s.even = chip.family != Family::tsa6057 && (settings_bits & 1);
  s.control = (settings_bits >> 1) & 0xFF;
  if (chip.family == Family::crystal) s.band = (settings_bits >> 9) & 0xFF;
  if (chip.family == Family::tsa6057) {
    const int codes[] = {0, 0x40, 0x80};
    s.ref = codes[static_cast<uint32_t>(settings_bits >> 9) % 3];
    s.control &= 0x38;  // the control bits of db2 (bits 3-5)
  }
  int address = chip.addresses[static_cast<uint32_t>(address_bits) % chip.addresses.size()];

  Range range = frequency_range(chip, s);
  if (frequency < range.low || frequency > range.high) return 0;
  Tuning t = tuning_for(chip, s, address, frequency);
  FUZZ_CHECK(t.divider >= 0 && t.divider <= chip.max_divider);
  FUZZ_CHECK(!t.bytes.empty() && t.bytes[0] == address);

  char spec[64];
  std::snprintf(spec, sizeof spec, "sim:%s@0x%02x", chip.name, address);
  std::string error;
  FUZZ_CHECK(bus_open(spec, "serial", 0, &error) == 0);
  bool acknowledged = false;
  FUZZ_CHECK(bus_write(t.bytes, &acknowledged, &error) && acknowledged);
  const bench::Chip* seen = bench::chip(address);
  FUZZ_CHECK(seen != nullptr && seen->divider == t.divider);
  FUZZ_CHECK(seen->frequency == t.tuned);
  bus_close();
  return 0;
}
