// SPDX-License-Identifier: MIT
// The bench's configuration: the ports and chips an IIC_PORT value of
// "sim:ITEM,..." puts on it, and the faults it sets.
#ifndef PLLTUNE_SIM_BENCH_CONFIG_H
#define PLLTUNE_SIM_BENCH_CONFIG_H

#include <memory>
#include <string>
#include <vector>

#include "sim/chip_model.h"

namespace bench {

// How each kind of port looks to the software.
enum class PortKind {
  serial_adapter,  // UART with the I2C adapter on DTR/RTS and DSR/CTS
  serial_plain,    // UART with nothing attached: the modem inputs stay inactive
  parallel_adapter,
  parallel_plain,  // printer port with nothing attached: status reads 0xFF
};

struct Port {
  PortKind kind;
  int base;
  int mcr = 0;        // UART modem-control register
  int msr_delta = 0;  // UART modem-status delta bits, cleared when the MSR is read
  int data = 0;       // parallel data register
  int control = 0;    // parallel control register
  bool zero_status_pending = false;

  bool serial() const { return kind == PortKind::serial_adapter || kind == PortKind::serial_plain; }
  int size() const { return serial() ? 8 : 3; }
  // The adapter's open-collector outputs.
  bool pulls_scl() const {
    if (kind == PortKind::serial_adapter) return (mcr & 0x02) == 0;  // RTS off pulls SCL low
    if (kind == PortKind::parallel_adapter) return (data & 0x01) != 0;
    return false;
  }
  bool pulls_sda() const {
    if (kind == PortKind::serial_adapter) return (mcr & 0x01) == 0;  // DTR off pulls SDA low
    if (kind == PortKind::parallel_adapter) return (data & 0x02) != 0;
    return false;
  }
};

struct Config {
  std::vector<Port> ports;
  std::vector<std::unique_ptr<ChipModel>> chips;
  std::vector<int> denied;  // ports whose grant is refused
  bool deny_all = false;
  bool scl_stuck = false;
  bool sda_stuck = false;
  // Faults of a freshly built adapter, each with what plltune check says:
  bool swapped = false;        // swap: its SDA output pulls SCL and its SCL output SDA
  bool inverted = false;       // invert: both senses read the opposite of their lines
  bool scl_open = false;       // open=scl: its SCL output never pulls the line low
  bool sda_open = false;       // open=sda
  bool scl_no_pullup = false;  // nopullup=scl: a released SCL keeps its level (it floats)
  bool sda_no_pullup = false;  // nopullup=sda
  int stretch = 0;  // port accesses a busy chip holds SCL low after each falling edge
  int initial_mcr = 0x0B;
  int initial_control = 0x0C;
  int status_base = 0x87;  // parallel status bits 0-2 and 7
  int input_data = 0xFF;   // what the data lines read when the port's direction is input
  bool interrupt = false;
  bool select_follows = true;
  bool zero_first_status = false;
  // state=FILE: the chips' registers read from FILE at the start and
  // written to it after each message, so that they last from run to run.
  std::string state_path;
};

// Reads "sim" or "sim:ITEM,..." into cfg. 0, or 2 with why set: the value
// names an item it cannot use.
int parse_config(const std::string& spec, Config* cfg, std::string* why);

// The items of sim:ITEMS with what each makes of the bench, as the help
// lists them; the chips' item names every chip the bench has a model of.
struct BenchItem {
  std::string item;
  std::string meaning;
};
std::vector<BenchItem> bench_items();

}  // namespace bench

#endif
