// SPDX-License-Identifier: MIT
// The chip models: each follows SCL and SDA as a slave, decodes what it is
// written and answers status reads.
#include "sim/chip_model.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace bench {

namespace {
constexpr int intermediate_frequency = 37300000;
constexpr int in_lock = 0x40;  // FL: the loop is locked
constexpr int power_on_reset = 0x80;  // POR: the first status read since power-on
}  // namespace

// How a chip reads its step from the control byte.
enum class StepBits {
  fixed,    // the kind's step
  tsa5059,  // R3..R0 a reference ratio of 4 MHz, PE (bit 4) doubling it
  tsa5522,  // RSA RSB (bits 2, 1): X0 50 kHz, 01 31.25 kHz, 11 62.5 kHz
  tua603x,  // R1 R0 (bits 2, 1): 00 50 kHz, 01 31.25 kHz, 10 166.67 kHz, 11 62.5 kHz
};

struct ChipKind {
  enum Family { xtal, if_tuner, tsa6057 };
  const char* name;
  Family family;
  int step;         // Hz per divider count (crystal tuners: 4 MHz / D)
  int write_bytes;  // data bytes after the address byte
  bool has_read;
  StepBits step_bits = StepBits::fixed;
  bool wide = false;       // a 17-bit divider, bits 15 and 16 in bits 6 and 5 of the control byte
  bool reports = false;    // POR on the first status read, the ADC from the tuning voltage
  bool aux = false;        // control with T2..T0 at 011: the byte after it is the auxiliary byte
};

namespace {
const ChipKind chip_kinds[] = {
    {"tsa5055", ChipKind::xtal, 125000, 4, true},
    {"tsa5511", ChipKind::xtal, 62500, 4, true},
    {"tsa5523", ChipKind::if_tuner, 50000, 4, true},
    {"sda3302", ChipKind::if_tuner, 62500, 4, false},
    {"tsa6057", ChipKind::tsa6057, 0, 5, false},
    {"sp5055", ChipKind::xtal, 125000, 4, true, StepBits::fixed, false, true},
    {"tsa5059", ChipKind::xtal, 0, 4, true, StepBits::tsa5059, true, true},
    {"sp5659", ChipKind::xtal, 0, 4, true, StepBits::tsa5059, true, true},
    {"sp5669", ChipKind::xtal, 0, 4, true, StepBits::tsa5059, true, true},
    {"tsa5522", ChipKind::if_tuner, 0, 4, true, StepBits::tsa5522, false, true},
    {"tsa5526", ChipKind::if_tuner, 0, 4, true, StepBits::tsa5522, false, true},
    {"tsa5527", ChipKind::if_tuner, 0, 4, true, StepBits::tsa5522, false, true},
    {"tua6030", ChipKind::if_tuner, 0, 4, true, StepBits::tua603x, false, true, true},
    {"tua6034", ChipKind::if_tuner, 0, 4, true, StepBits::tua603x, false, true, true},
    {"tua6039", ChipKind::if_tuner, 0, 4, true, StepBits::tua603x, false, true, true},
};

// The TSA5059's reference ratios by R3..R0; 0 where no data sheet at hand
// gives one.
constexpr int tsa5059_ratio[16] = {2, 4, 8, 16, 32, 64, 0, 0, 24, 5, 10, 20, 40, 0, 0, 0};

// The step a control byte sets, in millihertz (166.67 kHz is no whole
// number of hertz); 0: none the data sheet gives.
long long step_millihertz(const ChipKind& k, int control) {
  constexpr long long crystal_millihertz = 4000000000LL;  // 4 MHz
  switch (k.step_bits) {
    case StepBits::fixed: return k.step * 1000LL;
    case StepBits::tsa5059: {
      int ratio = tsa5059_ratio[control & 0x0F];
      return ratio == 0 ? 0 : crystal_millihertz / ratio * ((control & 0x10) ? 2 : 1);
    }
    case StepBits::tsa5522: {
      static constexpr int ratios[4] = {640, 1024, 640, 512};
      return crystal_millihertz * 8 / ratios[control >> 1 & 3];
    }
    case StepBits::tua603x: {
      static constexpr int ratios[4] = {640, 1024, 192, 512};
      return crystal_millihertz * 8 / ratios[control >> 1 & 3];
    }
  }
  return 0;
}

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

void ChipModel::restore(const Chip& saved) {
  std::string kind = state_.kind;
  int address = state_.address;
  state_ = saved;
  state_.kind = kind;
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
  if (kind_->family != ChipKind::tsa6057) return static_cast<int>(step_millihertz(*kind_, state_.control) / 1000);
  return state_.last_write.size() > 3 ? tsa6057_step(state_.last_write[3]) : 0;
}

void ChipModel::drive_bit() { pull_sda_ = ((out_ >> (7 - bit_)) & 1) == 0; }

int ChipModel::next_status() {
  ++state_.reads;
  long long oscillator = state_.divider * static_cast<long long>(step_of_last_write());
  bool in_range = lock_.vco_low < 0 || (oscillator >= lock_.vco_low && oscillator <= lock_.vco_high);
  int status = (!lock_.never && in_range && state_.reads > lock_.reads_before_lock) ? in_lock : 0;
  if (kind_->reports) {
    if (state_.reads == 1) status |= power_on_reset;
    // The ADC's five levels over the lock range: where the loop holds the
    // tuning voltage; mid-scale with no range set.
    int adc = 2;
    if (lock_.vco_low >= 0 && lock_.vco_high > lock_.vco_low) {
      adc = static_cast<int>(std::clamp((oscillator - lock_.vco_low) * 5 / (lock_.vco_high - lock_.vco_low + 1),
                                        0LL, 4LL));
    }
    status |= adc;
  }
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
  bool aux_write = kind_->aux && b.size() == 2 && (b[0] & 0xB8) == 0x98;
  if (static_cast<int>(b.size()) < kind_->write_bytes && !aux_write) {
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
  } else if (!decode_pairs(b, &line)) {
    news_ += line + "\n";
    rx_.clear();
    return;
  }
  news_ += line + "\n";
  rx_.clear();
}

// The bytes as the data sheets read them: a first bit of 0 starts the two
// divider bytes, of 1 the control byte and the band byte, in either order.
// A byte without its pair, or two pairs of one kind, is refused.
bool ChipModel::decode_pairs(const std::vector<int>& b, std::string* line) {
  int divider = -1, control = -1, band = -1;
  bool control_first = false;
  for (size_t i = 0; i < b.size(); i += 2) {
    if (i + 1 >= b.size()) {
      *line += ": a byte without its pair, ignored";
      return false;
    }
    bool is_control = (b[i] & 0x80) != 0;
    if ((is_control ? control : divider) >= 0) {
      *line += is_control ? ": two control bytes, ignored" : ": two dividers, ignored";
      return false;
    }
    if (is_control) {
      control = b[i];
      band = b[i + 1];
      control_first = divider < 0;
    } else {
      divider = (b[i] & 0x7F) << 8 | b[i + 1];
    }
  }
  if (kind_->aux && divider < 0 && (control & 0x38) == 0x18) {
    state_.aux = band;
    *line += format(": auxiliary byte 0x%02X", band);
    return true;
  }
  long long step = step_millihertz(*kind_, control >= 0 ? control : state_.control);
  if (step == 0) {
    *line += format(": control 0x%02X sets no step the data sheet gives, ignored", control);
    return false;
  }
  if (control >= 0) {
    state_.control = control;
    state_.band = band;
  }
  if (divider >= 0) {
    if (kind_->wide) divider |= (state_.control >> 5 & 3) << 15;
    state_.divider = divider;
  }
  state_.frequency = state_.divider * step / 1000;
  if (kind_->family == ChipKind::if_tuner) state_.frequency -= intermediate_frequency;
  *line += format(": %sdivider %lld, %s%lld Hz, control 0x%02X, band 0x%02X", control_first ? "control first, " : "",
                  static_cast<long long>(state_.divider), kind_->family == ChipKind::if_tuner ? "receive " : "",
                  static_cast<long long>(state_.frequency), state_.control, state_.band);
  return true;
}

std::string ChipModel::take_news() {
  std::string n;
  n.swap(news_);
  return n;
}

}  // namespace bench
