// SPDX-License-Identifier: MIT
// Chip models on the bench's I2C bus: each follows the bus as a slave,
// acknowledges its address and the bytes written to it, records and decodes
// them, and answers status reads.
#ifndef PLLTUNE_SIM_CHIP_MODEL_H
#define PLLTUNE_SIM_CHIP_MODEL_H

#include <string>
#include <vector>

#include "sim/bench.h"

namespace bench {

struct ChipKind;

// Looks a chip kind up by its name ("tsa5055", ...); nullptr if unknown.
const ChipKind* find_chip_kind(const std::string& name);
// The names of the chips the bench has a model of, a row each, in the
// order the programs list them.
std::vector<std::string> chip_model_names();

struct LockRule {
  int reads_before_lock = 2;  // status bytes answered before the in-lock flag
  bool never = false;
  // The oscillator's lock range (vco=LOW-HIGH, Hz): a chip locks only while
  // LOW <= divider x step <= HIGH, and otherwise never; -1: any divider.
  long long vco_low = -1;
  long long vco_high = -1;
};

class ChipModel {
 public:
  ChipModel(const ChipKind* kind, int address, LockRule lock);

  // Bus conditions and clock edges, as the bench sees them.
  void start();
  void stop();
  void scl_rise(bool sda);
  void scl_fall();

  bool pulls_sda() const { return pull_sda_; }
  bool busy() const { return phase_ != Phase::idle; }
  const Chip& state() const { return state_; }
  // The registers as a run before left them (its kind and address kept).
  void restore(const Chip& saved);
  // One line on what the chip last did, for the transcript ("" if nothing new).
  std::string take_news();

 private:
  enum class Phase { idle, address, write, read, done };
  int next_status();
  int step_of_last_write() const;  // Hz per divider count
  void drive_bit();
  void finish_write();
  bool decode_pairs(const std::vector<int>& b, std::string* line);

  const ChipKind* kind_;
  LockRule lock_;
  Chip state_;
  Phase phase_ = Phase::idle;
  int bit_ = 0;
  unsigned shift_ = 0;
  bool ack_clock_ = false;
  bool master_ack_ = false;
  bool pull_sda_ = false;
  int out_ = 0;
  std::vector<int> rx_;
  std::string news_;
};

}  // namespace bench

#endif
