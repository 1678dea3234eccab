// The chips plltune knows: what each takes and what the drivers make of a
// frequency. The bytes come from the drivers' own send functions, recorded
// instead of clocked out, so nothing about a chip is written twice.
#ifndef PLLTUNE_TOOLS_PLLTUNE_CHIPS_H
#define PLLTUNE_TOOLS_PLLTUNE_CHIPS_H

#include <cstdint>
#include <string>
#include <vector>

enum class Family { crystal, band, tsa6057 };

struct ChipInfo {
  const char* name;   // "tsa5055"
  const char* label;  // "TSA5055"
  Family family;
  int default_address;         // 8-bit write address
  std::vector<int> addresses;  // the write addresses the chip can be strapped to
  int default_control;
  int64_t max_divider;
  bool has_status;  // answers a status read
};

const std::vector<ChipInfo>& chip_table();
const ChipInfo* find_chip(const std::string& name);

// The settings of a chip (-1: the chip's default).
struct ChipSettings {
  int control = -1;
  int64_t xtal = -1;
  int band = -1;
  int ref = -1;  // reference code of the TSA6057
  bool even = false;
};

struct Tuning {
  std::vector<int> bytes;  // as sent: the address byte first
  int64_t divider = 0;
  int64_t step = 0;   // Hz
  int64_t tuned = 0;  // Hz
};

// The frequencies whose divider fits the chip: from low to high, in Hz.
struct Range {
  int64_t low;
  int64_t high;
};
Range frequency_range(const ChipInfo& chip, const ChipSettings& settings);

// What tune would send for a frequency inside the range, to address.
Tuning tuning_for(const ChipInfo& chip, const ChipSettings& settings, int address, int64_t frequency);

// The read address of a chip at the write address, as its driver reads it.
int status_read_address(const ChipInfo& chip, int address);

struct StatusBits {
  bool locked;          // FL, bit 6
  bool power_on_reset;  // POR, bit 7
  int adc;              // bits 0-2
};
StatusBits decode_status(int status);

#endif
