// SPDX-License-Identifier: MIT
// The chip models: each follows SCL and SDA as a slave, decodes what it is
// written and answers status reads.
#include "sim/chip_model.h"

#include <cstdarg>
#include <cstdio>

namespace bench {

namespace {
constexpr int intermediate_frequency = 37300000;
constexpr int in_lock = 0x40;  // FL: the loop is locked
}  // namespace

struct ChipKind {
  enum Family { xtal, if_tuner, tsa6057 };
  const char* name;
  Family family;
  int step;         // Hz per divider count (crystal tuners: 4 MHz / D)
  int write_bytes;  // data bytes after the address byte
  bool has_read;
};

namespace {
const ChipKind chip_kinds[] = {
    {"tsa5055", ChipKind::xtal, 125000, 4, true},
    {"tsa5511", ChipKind::xtal, 62500, 4, true},
    {"tsa5523", ChipKind::if_tuner, 50000, 4, true},
    {"sda3302", ChipKind::if_tuner, 62500, 4, false},
    {"tsa6057", ChipKind::tsa6057, 0, 5, false},
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

int tsa6057_step(int db2) {
  switch (db2 >> 6 & 3) {
    case 0: return 1000;
    case 1: return 10000;
    default: return 25000;
  }
}
}  // namespace

std::vector<std::string> chip_model_names() {
  std::vector<std::string> names;
  for (const ChipKind& k : chip_kinds) names.push_back(k.name);
  return names;
}

const ChipKind* find_chip_kind(const std::string& name) {
  for (const ChipKind& k : chip_kinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

ChipModel::ChipModel(const ChipKind* kind, int address, LockRule lock) : kind_(kind), lock_(lock) {
  state_.kind = kind->name;
  state_.address = address;
}

void ChipModel::start() {
  if (phase_ == Phase::write) finish_write();  // repeated start ends a write too
  phase_ = Phase::address;
  bit_ = 0;
  shift_ = 0;
  ack_clock_ = false;
  pull_sda_ = false;
  rx_.clear();
}

void ChipModel::stop() {
  if (phase_ == Phase::write) finish_write();
  phase_ = Phase::idle;
  pull_sda_ = false;
}

void ChipModel::scl_rise(bool sda) {
  switch (phase_) {
    case Phase::address:
    case Phase::write:
      if (!ack_clock_ && bit_ < 8) {
        shift_ = (shift_ << 1 | (sda ? 1u : 0u)) & 0xFF;
        ++bit_;
      }
      break;
    case Phase::read:
      if (ack_clock_) master_ack_ = !sda;
      break;
    default:
      break;
  }
}

// The chip changes SDA only while SCL is low, right after the falling edge.
void ChipModel::scl_fall() {
  switch (phase_) {
    case Phase::address:
      if (ack_clock_) {
        ack_clock_ = false;
        pull_sda_ = false;
        bit_ = 0;
        if (shift_ & 1) {
          phase_ = Phase::read;
          out_ = next_status();
          drive_bit();
        } else {
          phase_ = Phase::write;
          shift_ = 0;
        }
      } else if (bit_ == 8) {
        bool mine = static_cast<int>(shift_ & 0xFE) == state_.address;
        if (mine && ((shift_ & 1) == 0 || kind_->has_read)) {
          ack_clock_ = true;
          pull_sda_ = true;
        } else {
          phase_ = Phase::idle;
        }
      }
      break;
    case Phase::write:
      if (ack_clock_) {
        ack_clock_ = false;
        pull_sda_ = false;
        bit_ = 0;
        shift_ = 0;
      } else if (bit_ == 8) {
        rx_.push_back(static_cast<int>(shift_));
        ack_clock_ = true;
        pull_sda_ = true;
      }
      break;
    case Phase::read:
      if (ack_clock_) {
        ack_clock_ = false;
        if (master_ack_) {
          out_ = next_status();
          bit_ = 0;
          drive_bit();
        } else {
          phase_ = Phase::done;
        }
      } else if (++bit_ < 8) {
        drive_bit();
      } else {
        pull_sda_ = false;  // the master's acknowledge clock
        ack_clock_ = true;
      }
      break;
    default:
      break;
  }
}

int ChipModel::step_of_last_write() const {
  if (kind_->family != ChipKind::tsa6057) return kind_->step;
  return state_.last_write.size() > 3 ? tsa6057_step(state_.last_write[3]) : 0;
}

void ChipModel::drive_bit() { pull_sda_ = ((out_ >> (7 - bit_)) & 1) == 0; }

int ChipModel::next_status() {
  ++state_.reads;
  long long oscillator = state_.divider * static_cast<long long>(step_of_last_write());
  bool in_range = lock_.vco_low < 0 || (oscillator >= lock_.vco_low && oscillator <= lock_.vco_high);
  int status = (!lock_.never && in_range && state_.reads > lock_.reads_before_lock) ? in_lock : 0;
  news_ += format("%s@%02X sent status 0x%02X (read %d)\n", kind_->name, state_.address, status, state_.reads);
  return status;
}

void ChipModel::finish_write() {
  if (rx_.empty()) return;
  state_.last_write = rx_;
  ++state_.writes;
  const std::vector<int>& b = rx_;
  std::string line = format("%s@%02X received", kind_->name, state_.address);
  for (int byte : b) line += format(" %02X", byte);
  if (static_cast<int>(b.size()) < kind_->write_bytes) {
    news_ += line + format(": %d of %d bytes, ignored\n", static_cast<int>(b.size()), kind_->write_bytes);
    rx_.clear();
    return;
  }
  if (kind_->family == ChipKind::tsa6057) {
    state_.divider = (b[1] >> 1) | (b[2] << 7) | ((b[3] & 3) << 15);
    int step = tsa6057_step(b[3]);
    state_.frequency = state_.divider * step;
    state_.control = b[3];
    state_.band = b[4];
    line += format(": subaddress 0x%02X, divider %lld, step %d Hz, %lld Hz", b[0],
                   static_cast<long long>(state_.divider), step, static_cast<long long>(state_.frequency));
  } else {
    state_.divider = (b[0] & 0x7F) << 8 | b[1];
    state_.frequency = state_.divider * kind_->step;
    if (kind_->family == ChipKind::if_tuner) state_.frequency -= intermediate_frequency;
    state_.control = b[2];
    state_.band = b[3];
    line += format(": divider %lld, %s%lld Hz, control 0x%02X, band 0x%02X", static_cast<long long>(state_.divider),
                   kind_->family == ChipKind::if_tuner ? "receive " : "", static_cast<long long>(state_.frequency),
                   state_.control, state_.band);
  }
  news_ += line + "\n";
  rx_.clear();
}

std::string ChipModel::take_news() {
  std::string n;
  n.swap(news_);
  return n;
}

}  // namespace bench
