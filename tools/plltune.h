// SPDX-License-Identifier: MIT
// What plltune's commands share: the exit statuses, the bus session
// (tools/plltune_session.cpp), the texts of a status byte and an address,
// and the functions the command table runs.
#ifndef PLLTUNE_TOOLS_PLLTUNE_H
#define PLLTUNE_TOOLS_PLLTUNE_H

#include <string>
#include <vector>

#include "bus/transfer.h"
#include "pll/pll_chip.h"
#include "tools/json.h"
#include "tools/plltune_args.h"
#include "tuner/tuner.h"

constexpr int status_done = 0;
constexpr int status_bus = 1;
constexpr int status_usage = 2;
constexpr int status_no_lock = 3;

// One line on standard error ("plltune: message"), then the exit; a line
// left open on standard output (the knob's status line) is ended first.
[[noreturn]] void fail(int status, const std::string& message);
void line_left_open(bool open);

// The bus the options name, opened; a failure ends the run.
struct Bus {
  iic_transport transport{};
  std::string description;  // "serial adapter at 0x2f8 (bench)"
  // What the transport is, as its table declares it; kept past the close.
  const iic_transport_traits* kind = &iic_adapter_traits;
  const iic_transport_traits& traits() const { return *kind; }
  PllSent sent;  // the last divider written to each address, for the order of the next
};
// The port value the options name (-p, else IIC_PORT; neither ends the run
// with a usage error), its source told to the port layer for messages.
std::string port_of(const Options& o, const char** label);
void open_bus(Bus& bus, const Options& o);
// The same for a command that names a chip at a write address: a bare sim
// is then a bench with that chip's model at that address (sim:CHIP@ADDR).
void open_bus(Bus& bus, const Options& o, const PllChip& chip, int address);
void close_bus(Bus& bus);
// The bus opened again after it failed, for a run that goes on (serve): ""
// or the line that says why not; it never ends the run.
std::string reopen_bus(Bus& bus, const Options& o, const PllChip& chip, int address);
// A port or transport that could not be opened (status and why as
// transport_open gives them), or a bus that failed (a negative errno of a
// transfer): one line, and the run ends. A failure of the port itself says
// it in its own words.
struct TransportFailure;
[[noreturn]] void fail_to_open(const TransportFailure& failure);
std::string failure_line(const TransportFailure& failure);  // with its next step
[[noreturn]] void fail_on_bus(const Bus& bus, int error);

// One message: true when acknowledged; a bus that fails ends the run.
bool send(Bus& bus, iic_msg message);
// A tuner's tuning sent on the bus: true when acknowledged.
bool send_tuning(Bus& bus, const Tuner& tuner, PllTuning* t);
// A tuner's status byte: false when the chip did not answer.
bool read_status(Bus& bus, const Tuner& tuner, int* status);

// On a bus of the kernel, an address a kernel driver holds ends the run
// (the caller asks it unless -f).
void refuse_held_address(Bus& bus, int address);

std::string address_text(int address);  // "0xC2 (0x61)"
// An address in JSON, as every command gives it: the 8-bit write address
// under key and the 7-bit one under key + "7" ({"address": 194,
// "address7": 97}).
void put_address(nlohmann::json* j, const char* key, int address);
nlohmann::json address_json(int address);  // {"address": 194, "address7": 97}
std::string status_text(int status);     // "status 0x40: in lock, ADC 0"
std::string bytes_text(const uint8_t* bytes, int count);  // "C2 64 00 CE 02"
std::string bytes_text(const PllTuning& t);                // its main write's
// A frequency typed on a knob or a page: bare digits (and a point) are
// MHz, anything else is read as typed.
std::string bare_mhz(const std::string& text);

// The chip's settings as the options give them; a usage error where the
// chip cannot make them.
PllSettings settings_of(const Options& o, const PllChip& chip);
// The chip's data-sheet range in MHz: "to 1300", "64 to 1400".
std::string datasheet_range(const PllChip& c);
// The tuner the options make of the chip at address (tools/plltune_frequency.cpp):
// its settings (settings_of), the LNB and the plan; and what they ask of
// it (the frequency typed or the channel named).
Tuner tuner_of(const Options& o, const PllChip& chip, int address);
TunerAsk ask_of(const Options& o);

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
int run_sweep(const Options& o, const PllChip* chip);
int run_transfer(const Options& o, const PllChip* chip);
int run_channels(const Options& o, const PllChip* chip);
int run_ports(const Options& o, const PllChip* chip);
int run_tuners(const Options& o, const PllChip* chip);
int run_memories(const Options& o, const PllChip* chip);
int run_memory(const Options& o, const PllChip* chip);
int run_add_tuner(const Options& o, const PllChip* chip);
int run_serve(const Options& o, const PllChip* chip);  // tools/plltune_serve.cpp
// A sweep's FROM, TO and STEP (o.sweep_texts) read for the chip, as sweep
// reads them on every surface (tools/plltune_sweep.cpp): in the chip's
// range, going up, in at most most_steps steps. "" or what is wrong.
struct SweepSpan {
  int64_t from, to, step;
  int64_t last;  // the steps after the first
};
std::string sweep_span(const Options& o, const Tuner& tuner, int64_t most_steps, SweepSpan* span);
// The command line with a named tuner's settings put before it as options,
// where the command line's own win (tools/plltune_tuners.cpp);
// its chip in chip, its memories in memories, and in put how many options
// were put. The command line as it is when it names none; a tuner file or
// a name that cannot be read ends the run.
std::vector<std::string> with_tuner(const std::vector<std::string>& args, std::string* chip,
                                    std::vector<std::pair<std::string, std::string>>* memories, size_t* put);
// "memory NAME = VALUE" kept in the tuner's section of the tuner file, the
// file's other lines as they were (tools/plltune_tuners.cpp): "" and the
// tuner's memories as the file now has them, or what is wrong; the run
// goes on either way. path receives the file's, replaced whether the
// memory was there, refused whether nothing was written (the memory or
// the file refused) rather than the write failing. Under the file's lock:
// several programs keeping memories at once all keep theirs.
std::string keep_memory(const std::string& tuner, const std::string& name, const std::string& value,
                        std::vector<std::pair<std::string, std::string>>* memories, std::string* path, bool* replaced,
                        bool* refused);
// The knob's keys as terminals send them (tools/plltune_knob.cpp): the key
// that starts at *at in what was read, *at moved past it. incomplete when
// the key's bytes are not all in yet and more may come (a sequence cut in
// two, an Esc that may start one); the key then stays where it is.
enum class KnobKey { none, up, down, step_down, step_up, character, erase, enter, quit, paste_start, paste_end, incomplete };
KnobKey next_knob_key(const std::string& in, size_t* at, bool more_may_come);

int run_knob(const Options& o, Bus& bus, const Tuner& tuner, int64_t frequency);

#endif
