// SPDX-License-Identifier: MIT
// plltune's command line: the texts it takes and what they mean.
#ifndef PLLTUNE_TOOLS_PLLTUNE_ARGS_H
#define PLLTUNE_TOOLS_PLLTUNE_ARGS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/number.h"

// A chip's write address as the data sheets write it (0xC0 ... 0xC6) or as
// the Linux I2C tools do (0x60 ... 0x63): the 8-bit write address, or -1.
int parse_chip_address(const std::string& text);

enum class Command { none, scan, tune, status, bytes, chips, check, knob, transfer, sweep, channels, ports, tuners, add_tuner, memories, memory, serve, help, version };

struct Options {
  Command command = Command::none;
  std::string chip;
  int64_t frequency = 0;
  int frequency_unit = 0;
  std::string frequency_text;
  std::string channel;        // the channel named in place of a frequency ("E21"), else ""
  std::string plan;           // --plan, "" when not given
  int64_t lnb = -1;           // --lnb: the LNB's oscillator, Hz; the frequency typed less it is tuned
  // sweep FROM TO STEP, as typed; the frequencies are read once the chip is known
  std::string sweep_texts[3];
  int dwell = -1;             // sweep: ms after each tune before the status read
  int wait_ms = -1;           // tune, sweep: ms to poll for lock (after the dwell)
  bool csv = false;
  bool edges = false;
  std::string plot;           // sweep: the SVG file, "" when not given
  bool verbose = false;       // transfer: every message, as sent
  std::vector<std::string> transfer;  // transfer's descriptors and data
  std::string topic;       // help TOPIC
  std::string tuner;       // -t: the named tuner, "" when not given
  std::string tuner_chip;  // its chip, which a command's CHIP may then leave out
  // Its memories, a name and a frequency each, in the file's order: a
  // memory's name stands for its frequency where a frequency is taken.
  std::vector<std::pair<std::string, std::string>> memories;
  std::string memory;      // the memory a frequency word named, "" when none; memory's NAME
  std::string memory_value;  // memory's FREQUENCY, to be kept
  std::string listen;        // serve --listen ADDR:PORT, "" when not given
  std::string rigctld;       // serve --rigctld [ADDR:]PORT, "" when not given
  int first = 0x08, last = 0x77;  // scan range, 7-bit
  std::string port;               // "" when not given
  std::string adapter;            // "", "serial" or "parallel"
  int address = -1;               // 8-bit write address, -1 when not given
  int control = -1;
  int64_t xtal = -1;
  int band = -1;
  int ref = -1;  // reference code: 0, 0x40 or 0x80 (1k, 10k, 25k)
  int64_t ref_hz = -1;     // --ref, Hz
  std::string ref_text;    // --ref as typed
  int prescaler = -1;      // --prescaler: 0 off, 1 on, -1 by frequency
  std::string charge_pump; // --charge-pump as typed, "" when not given
  int ports = -1;          // --ports
  int aux = -1;            // --aux
  bool even = false;
  bool nearest = false;
  int64_t intermediate_frequency = -1;  // --if
  int64_t knob_step = -1;               // --step
  int delay = -1;
  int wait_lock = -1;  // seconds: tune waits for lock, status watches
  bool json = false;
  bool yes = false;    // -y: no question before a scan of a kernel bus
  bool force = false;  // -f: write to an address a kernel driver holds
  char probe = 0;      // scan of a kernel bus: 0 as i2cdetect, 'r' read byte, 'q' quick write
  bool all = false;    // -a, --all: scan may probe the reserved addresses 0x00-0x07 and 0x78-0x7F
  std::vector<std::string> given;  // the options given, as typed ("--xtal")
  // Each option given with its value as typed, under its long name:
  // ("--xtal", "4M"); a flag's value is "yes".
  std::vector<std::pair<std::string, std::string>> typed;
  std::string new_tuner;  // add-tuner NAME
  size_t tuner_options = 0;  // of given and typed, the first are the named tuner's
  std::string memory_text;   // the memory named, its value whole ("11.7G --lnb 9750M")
};

// A word where a frequency stands: a frequency (hz and the unit typed), or
// the name of a channel left in channel to be looked up once the chip is
// known (a word that is no frequency, or any word under a TV --plan).
// Returns "" or the message.
std::string parse_frequency_or_channel(const std::string& text, const Options& o, int64_t* hz, int* unit,
                                       std::string* channel);

// Reads the command line (argv[0] excluded). Returns "" or the message of a
// usage error. Checks only what the words themselves say; whether an option
// applies to the chip is for the caller.
std::string parse_command_line(const std::vector<std::string>& args, Options* options);

#endif
