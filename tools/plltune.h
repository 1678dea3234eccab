// SPDX-License-Identifier: MIT
// What plltune's commands share: the exit statuses, the bus session
// (tools/plltune_session.cpp), the texts of a status byte and an address,
// and the functions the command table runs.
#ifndef PLLTUNE_TOOLS_PLLTUNE_H
#define PLLTUNE_TOOLS_PLLTUNE_H

#include <string>

#include "bus/transfer.h"
#include "pll/pll_chip.h"
#include "tools/plltune_args.h"

constexpr int status_done = 0;
constexpr int status_bus = 1;
constexpr int status_usage = 2;
constexpr int status_no_lock = 3;

// One line on standard error ("plltune: message"), then the exit.
[[noreturn]] void fail(int status, const std::string& message);

// The bus the options name, opened; a failure ends the run.
struct Bus {
  iic_transport transport{};
  std::string description;  // "serial adapter at 0x2f8 (bench)"
  bool kernel = false;      // an I2C bus of the kernel
};
extern Bus bus;
// The port value the options name (-p, else IIC_PORT, else io), its source
// told to the port layer for messages.
std::string port_of(const Options& o);
void open_bus(const Options& o);
void close_bus();
// A port or transport that could not be opened (status and why as
// transport_open gives them), or a bus that failed (a negative errno of a
// transfer): one line, and the run ends. A failure of the port itself says
// it in its own words.
[[noreturn]] void fail_to_open(int status, const std::string& why);
[[noreturn]] void fail_on_bus(int error);

// One message: true when acknowledged; a bus that fails ends the run.
bool send(iic_msg message);
// A chip's write, computed: true when acknowledged.
bool send_tuning(const PllTuning& t);
// The status byte at a read address: false when the chip did not answer.
bool read_status(int read_address, int* status);

std::string address_text(int address);  // "0xC2 (0x61)"
std::string status_text(int status);     // "status 0x40: in lock, ADC 0"

// The whole program: main is this (tools/plltune_main.cpp), apart so that
// a fuzzer or a test links the rest.
int plltune_main(int argc, char** argv);

// Whether the option was given, as typed ("--xtal").
bool given(const Options& o, const char* name);

// The commands, as the command table runs them (chip: nullptr for those
// that take none).
int run_scan(const Options& o, const PllChip* chip);
int run_chips(const Options& o, const PllChip* chip);
int run_chip_command(const Options& o, const PllChip* chip);  // tune, status, bytes, knob
int run_check(const Options& o, const PllChip* chip);         // the adapter self-test
int run_knob(const Options& o, const PllChip& chip, const PllSettings& settings, int address);

#endif
