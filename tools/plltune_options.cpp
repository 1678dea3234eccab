// SPDX-License-Identifier: MIT
// The option table: each option's names, how its value is read, and what it
// applies to.
#include "tools/plltune_options.h"

#include <cstdint>

#include "util/channel_plan.h"
#include "tools/plltune_commands.h"
#include "util/number.h"
#include "util/text.h"

// Turns each option into fields of Options and decides whether it fits the command and chip asked.
// A row of plltune_options ties an option's names to a reader, a test and a reason: the reader
// stores the value and returns "" or a message, the test looks at an OptionUse, and the reason is
// worded for a test that fails. Readers get no chip, so what depends on one is kept for later, as
// --charge-pump's text is. The predicates on PllChip serve both the tests and the wording of
// only(), so the two agree on which chips have a setting.
bool crystal(const PllChip& c) { return c.family == PllFamily::crystal; }
bool has_if(const PllChip& c) { return pll_has_if(c); }
bool reference(const PllChip& c) { return c.family == PllFamily::tsa6057; }
// The TSA6057 is named apart from the ratio list, so it has steps whatever its ratio_count says;
// has_crystal below does the same for the crystal family.
bool has_steps(const PllChip& c) { return reference(c) || c.ratio_count > 0; }
bool has_crystal(const PllChip& c) { return c.family == PllFamily::crystal || c.ratio_count > 0; }
bool has_prescaler(const PllChip& c) { return c.prescaler_bit != 0; }
bool has_pump(const PllChip& c) { return c.pump_count > 0; }
bool has_ports(const PllChip& c) { return c.port_mask != 0; }
bool has_aux(const PllChip& c) { return c.has_aux; }

// Takes an I2C address in 7-bit or 8-bit form and returns the 8-bit one, with the read/write bit
// at 0. The two ranges do not overlap, so a number has one reading: 0x61 is shifted to 0xC2, and
// 0xC2 is returned as it is. An odd value such as 0xC3 has the read bit set and gives -1, as does
// text that is no number.
int parse_chip_address(const std::string& text) {
  int64_t v = 0;
  if (!parse_number(text, 0, 0xFF, &v)) return -1;
  if (v >= 0x60 && v <= 0x63) return static_cast<int>(v << 1);
  if (v >= 0xC0 && v <= 0xC6 && (v & 1) == 0) return static_cast<int>(v);
  return -1;
}

namespace {

// Readers: the option as typed (name) and its value into the options.

std::string read_help(const std::string&, const std::string&, Options* o) {
  // The option acts as a command: it overwrites the command field, as --version does, so of the
  // two the one read later stands.
  o->command = Command::help;
  return "";
}
std::string read_version(const std::string&, const std::string&, Options* o) {
  o->command = Command::version;
  return "";
}

// A flag: the field it sets.
template <bool Options::*field>
std::string read_flag(const std::string&, const std::string&, Options* o) {
  // The field is a template argument, so each flag gets a plain function of its own that fits
  // OptionRow::read. The value is ignored, and a flag given twice changes nothing more.
  o->*field = true;
  return "";
}

std::string read_tuner(const std::string&, const std::string& value, Options* o) {
  // An empty name passes here, unlike an empty --port.
  o->tuner = value;
  return "";
}
std::string read_port(const std::string&, const std::string& value, Options* o) {
  // Stored before it is checked, as in most readers here: after a message the field may hold the
  // refused value, so a caller has to go by the returned text and not by the field.
  o->port = value;
  return value.empty() ? "option --port needs a value" : "";
}
// A text that may not be empty, into a field.
template <std::string Options::*field>
std::string read_text(const std::string& name, const std::string& value, Options* o) {
  o->*field = value;
  return value.empty() ? "option " + name + " needs a value" : "";
}
std::string read_plot(const std::string&, const std::string& value, Options* o) {
  o->plot = value;
  return value.empty() ? "option --plot needs a file" : "";
}

std::string read_probe(const std::string& name, const std::string&, Options* o) {
  // name[1] is the letter itself, 'r' or 'q', and 0 means neither was given yet. The comparison
  // has to come before the assignment below, which would hide the conflict. The same letter twice
  // is no conflict.
  std::string error = o->probe != 0 && o->probe != name[1] ? "-r and -q cannot both be given" : "";
  o->probe = name[1];
  return error;
}

std::string read_plan(const std::string&, const std::string& v, Options* o) {
  o->plan = v;
  // The list of names is built only for a plan that is not known, to feed the guess at what was
  // meant.
  if (channel_plan_named(v) != nullptr) return "";
  std::vector<std::string> plans;
  for (int p = 0; p < channel_plan_count; ++p) plans.push_back(channel_plans[p].name);
  return "--plan takes " + channel_plan_names() + ", not '" + shown(v) + "'" + did_you_mean(v, plans);
}

// A whole number from low to high into a field; the message says what it
// takes.
template <int Options::*field, int64_t low, int64_t high>
std::string read_count(const std::string& name, const std::string& v, Options* o, const std::string& takes) {
  // The extra parameter takes keeps this from fitting OptionRow::read, so the table reaches it
  // through read_byte and read_delay. The range is inclusive, and low and high must fit an int,
  // since the parsed number is cast to one.
  int64_t n = 0;
  bool ok = parse_number(v, low, high, &n);
  o->*field = static_cast<int>(n);
  return ok ? "" : name + " takes " + takes + ", not '" + shown(v) + "'";
}

// A duration, bare digits in milliseconds: "100", "100ms", "1.5s".
std::string read_milliseconds(const std::string& name, const std::string& v, Options* o) {
  int64_t ms = 0;
  // The 1 makes a bare digit count as one millisecond, where read_seconds passes 1000: "100" gives
  // 100 and "1.5s" gives 1500. The name as typed then picks the field, and whatever is not --dwell
  // goes to wait_ms, so a further option with this reader needs a case of its own.
  bool ok = parse_duration(v, 1, 0, 60000, &ms);
  (name == "--dwell" ? o->dwell : o->wait_ms) = static_cast<int>(ms);
  return ok ? "" : name + " takes a time, 0ms to 60s (100 or 100ms is 100 milliseconds), not '" + shown(v) + "'";
}
// One reader for four rows, told apart by the name as typed. The last return takes what is left,
// which is --band, so a new byte option needs its own test above it or it would write the band
// field.
std::string read_byte(const std::string& name, const std::string& v, Options* o) {
  if (name == "--control") return read_count<&Options::control, 0, 0xFF>(name, v, o, "a byte, 0 to 0xFF");
  if (name == "--ports") return read_count<&Options::ports, 0, 0xFF>(name, v, o, "a byte, 0 to 0xFF");
  if (name == "--aux") return read_count<&Options::aux, 0, 0xFF>(name, v, o, "a byte, 0 to 0xFF");
  return read_count<&Options::band, 0, 0xFF>(name, v, o, "a byte, 0 to 0xFF");
}
std::string read_prescaler(const std::string&, const std::string& v, Options* o) {
  // -1 stands for auto and also for a word that was refused; only the returned message tells them
  // apart.
  o->prescaler = v == "on" ? 1 : v == "off" ? 0 : -1;
  return v == "on" || v == "off" || v == "auto" ? "" : "--prescaler takes on, off or auto, not '" + shown(v) + "'";
}
// Read against the chip's own list once the chip is known.
std::string read_charge_pump(const std::string&, const std::string& v, Options* o) {
  o->charge_pump = v;
  return v.empty() ? "option --charge-pump needs a value" : "";
}
std::string read_delay(const std::string&, const std::string& v, Options* o) {
  // The long name is passed on instead of the one typed, so a bad -d is reported as --delay.
  return read_count<&Options::delay, 0, 255>("--delay", v, o, "a count of port reads, 0 to 255");
}
// A duration in whole seconds, bare digits in seconds: "5", "5s".
std::string read_seconds(const std::string& name, const std::string& v, Options* o) {
  int64_t ms = 0;
  // The range is checked in milliseconds and the remainder after it. "5" becomes 5000 and is kept
  // as 5, while "1500ms" is in range but leaves 500 and is refused. The test for whole seconds is
  // needed because the division below would otherwise drop the rest in silence.
  bool ok = parse_duration(v, 1000, 1000, 3600000, &ms) && ms % 1000 == 0;
  // -w, --wait-lock and --watch all land in this field; which meaning it has follows from the
  // command.
  o->wait_lock = static_cast<int>(ms / 1000);
  if (ok) return "";
  // The hint is left out for --watch, which goes with status, because --wait does not apply to
  // that command.
  std::string shorter = name == "--watch" ? "" : "; a shorter wait for lock is --wait, as --wait 500ms";
  return name + " takes whole seconds, 1 to 3600 (5 or 5s)" + shorter + ", not '" + shown(v) + "'";
}

// A frequency from low to high into a field.
bool hertz(const std::string& v, int64_t* target, int64_t low, int64_t high) {
  // parse_hertz is handed the field itself, so a frequency outside the range may stay in it when
  // this returns false. Both bounds are allowed values. The unit is dropped here because the
  // readers ask unit_of first.
  int unit = 0;
  return parse_hertz(v, target, &unit) && *target >= low && *target <= high;
}

// An option's frequency whose unit is not clear: the message, else "".
std::string unit_of(const std::string& name, const std::string& v) {
  int64_t hz = 0;
  int unit = 0;
  // Text that is no frequency at all gives "" here, which leaves the complaint to the reader's own
  // message.
  std::string missing = parse_hertz(v, &hz, &unit) ? unit_missing(v, hz, unit) : "";
  return missing.empty() ? "" : name + " " + missing;
}

std::string read_lnb(const std::string&, const std::string& v, Options* o) {
  // Asked before the range, so a number with an unclear unit gets the message about its unit and
  // not the one about what the option takes. The other frequency readers keep the same order.
  if (std::string missing = unit_of("--lnb", v); !missing.empty()) return missing;
  // 10.6G is 10600000000 Hz, more than 32 bits hold, hence the 64-bit fields for frequencies.
  if (hertz(v, &o->lnb, 1, 100000000000)) return "";
  return "--lnb takes the LNB's oscillator frequency (9750M, 10.6G), not '" + shown(v) + "'";
}
std::string read_if_or_step(const std::string& name, const std::string& v, Options* o) {
  bool is_if = name == "--if";
  if (std::string missing = unit_of(name, v); !missing.empty()) return missing;
  // The name picks both the field and the lower bound: an IF may be 0, but a step has to be at
  // least 1 Hz or stepping would not move.
  if (hertz(v, is_if ? &o->intermediate_frequency : &o->knob_step, is_if ? 0 : 1, 2000000000)) return "";
  return name + " takes a frequency, " + (is_if ? "0" : "1 Hz") + " to 2G, not '" + shown(v) + "'";
}
std::string read_xtal(const std::string&, const std::string& v, Options* o) {
  if (std::string missing = unit_of("--xtal", v); !missing.empty()) return missing;
  // The upper bound, 2147483647 Hz, keeps the value within a 32-bit integer. A well-formed
  // frequency outside the bounds gets the same message as text that is none.
  if (hertz(v, &o->xtal, 64, INT32_MAX)) return "";
  return "--xtal takes the crystal's frequency (4M, 4000000), not '" + shown(v) + "'";
}

std::string read_adapter(const std::string&, const std::string& v, Options* o) {
  o->adapter = v;
  return v == "serial" || v == "parallel" ? "" : "--adapter takes serial or parallel, not '" + shown(v) + "'";
}

// The step asked; the TSA6057's three steps also as its code.
std::string read_ref(const std::string&, const std::string& v, Options* o) {
  // The step is kept three ways: the text as typed, the frequency in ref_hz, and the TSA6057's
  // code in ref.
  o->ref_text = v;
  if (std::string missing = unit_of("--ref", v); !missing.empty()) return missing;
  if (!hertz(v, &o->ref_hz, 1, 100000000)) return "--ref takes a step (10k, 62.5k, 125k), not '" + shown(v) + "'";
  // Reads ref_hz, so it has to follow the call to hertz. 10k gives 10000 and the code 0x40; 62.5k
  // gives 62500 and -1. That -1 is no error, since other chips have such steps and the chip is not
  // known here. It cannot be 0, which is the code for 1 kHz.
  o->ref = o->ref_hz == 1000 ? 0 : o->ref_hz == 10000 ? 0x40 : o->ref_hz == 25000 ? 0x80 : -1;
  return "";
}

std::string read_address(const std::string&, const std::string& v, Options* o) {
  o->address = parse_chip_address(v);
  if (o->address >= 0) return "";
  return "--address takes 0xC0, 0xC2, 0xC4, 0xC6 or 0x60 to 0x63, not '" + shown(v) + "'";
}

// What an option applies to.

Command command(const OptionUse& u) { return u.row.command; }
// add-tuner takes what a tuner keeps: a chip's settings, and how to reach it.
bool computes(const OptionUse& u) { return u.row.computes || u.row.command == Command::add_tuner; }
bool reaches(const OptionUse& u) { return u.row.bus || u.row.command == Command::add_tuner; }
// What says how to take a frequency (--lnb, --plan, --if, --nearest,
// --even) goes with a memory too, of a named tuner's chip.
bool takes_frequency(const OptionUse& u) {
  // For a memory the chip is tested here, because the rows for --if and --even read it right
  // after.
  return computes(u) || (u.row.command == Command::memory && u.chip != nullptr);
}
bool is(const OptionUse& u, Command c) { return command(u) == c; }
// tune and status of a chip with a status read wait for it.
bool waits(const OptionUse& u) {
  // The null test stands before has_status, as status and tune can be checked with no chip. The
  // rows for --wait-lock and --watch narrow this to one command each.
  return (is(u, Command::tune) || is(u, Command::status)) && u.chip != nullptr && u.chip->has_status;
}
bool asks(const OptionUse& u) { return is(u, Command::scan) || is(u, Command::transfer); }
// transfer is both here and in asks, so it takes --force as well as --yes; scan only asks.
bool writes(const OptionUse& u) {
  return is(u, Command::tune) || is(u, Command::knob) || is(u, Command::sweep) || is(u, Command::transfer) ||
         is(u, Command::serve);
}

// "only the tsa6057 takes ...": the one chip keep passes; where several
// do, the chip asked is said to have none: "the sda3302 takes no crystal
// (plltune chips lists each chip's settings)".
std::string only(const OptionUse& u, bool (*keep)(const PllChip&), const std::string& verb, const std::string& what) {
  int count = 0;
  // Counts the chips that have the setting, which decides between the two wordings.
  for (const PllChip* chip : pll_chips) count += keep(*chip) ? 1 : 0;
  if (count > 1 && u.chip != nullptr) {
    // The first word of what is cut off, so it should be an article: "a crystal" has its space at
    // 1 and leaves "crystal" from 2 on, and "an auxiliary byte" leaves "auxiliary byte". Text
    // without a space would come through whole, since npos + 1 wraps to 0.
    return "the " + std::string(u.chip->name) + " " + verb + " no " + what.substr(what.find(' ') + 1) +
           " (plltune chips lists each chip's settings)";
  }
  return "only the " + chip_names(keep, true) + " " + verb + " " + what;
}

// Built from the command table, so a new command with computes set shows up in these messages by
// itself.
std::string frequency_commands() { return commands_that(&CommandRow::computes); }
// The reasons from here on ignore their argument; they take it to fit OptionRow::why_not.
std::string only_sweep(const OptionUse&) { return "only sweep dwells, waits and plots"; }
std::string only_waits(const OptionUse&) { return "only tune and sweep wait for lock"; }
std::string only_asks(const OptionUse&) { return "only scan and transfer ask before they touch a bus of the PC"; }
std::string only_writes(const OptionUse&) { return "only tune, knob, sweep, transfer and serve write to a chip"; }
std::string only_scan(const OptionUse&) { return "only scan probes addresses"; }
std::string only_transfer(const OptionUse&) { return "only transfer prints every message"; }
std::string only_serve(const OptionUse&) { return "only serve listens"; }
std::string addresses_no_chip(const OptionUse&) { return "it addresses no chip"; }
std::string opens_no_port(const OptionUse&) { return "it opens no port"; }
std::string takes_no_frequency(const OptionUse&) { return "only " + frequency_commands() + " take a frequency"; }

}  // namespace

// The lambdas capture nothing, which lets them turn into the row's function pointers. One that
// returns a bare literal needs "-> std::string", or its type would be const char* and would not
// fit. In each test the command is looked at before *u.chip, and that order keeps a null chip from
// being read. Rows with nullptr for both functions apply to everything. A row with only one name
// has nullptr for the other, which every loop over the table has to skip.
const OptionRow plltune_options[] = {
    {nullptr, "--xtal", true, read_xtal, [](const OptionUse& u) { return computes(u) && has_crystal(*u.chip); },
     [](const OptionUse& u) { return only(u, has_crystal, "takes", "a crystal"); }},
    {nullptr, "--band", true, read_byte, [](const OptionUse& u) { return computes(u) && crystal(*u.chip); },
     [](const OptionUse& u) { return only(u, crystal, "takes", "a band byte"); }},
    {nullptr, "--ref", true, read_ref, [](const OptionUse& u) { return computes(u) && has_steps(*u.chip); },
     [](const OptionUse& u) { return only(u, has_steps, "takes", "a reference step"); }},
    {nullptr, "--prescaler", true, read_prescaler,
     [](const OptionUse& u) { return computes(u) && has_prescaler(*u.chip); },
     [](const OptionUse& u) { return only(u, has_prescaler, "has", "a prescaler to switch"); }},
    {nullptr, "--charge-pump", true, read_charge_pump,
     [](const OptionUse& u) { return computes(u) && has_pump(*u.chip); },
     [](const OptionUse& u) { return only(u, has_pump, "has", "a charge pump setting"); }},
    {nullptr, "--ports", true, read_byte, [](const OptionUse& u) { return computes(u) && has_ports(*u.chip); },
     [](const OptionUse& u) { return only(u, has_ports, "has", "a setting of port outputs"); }},
    {nullptr, "--aux", true, read_byte, [](const OptionUse& u) { return computes(u) && has_aux(*u.chip); },
     [](const OptionUse& u) { return only(u, has_aux, "has", "an auxiliary byte"); }},
    {nullptr, "--if", true, read_if_or_step,
     [](const OptionUse& u) { return takes_frequency(u) && (has_if(*u.chip) || u.names_channel); },
     [](const OptionUse& u) {
       return only(u, has_if, "has", "an IF") + "; a tuner's IF is added to a channel (--plan, or a channel named)";
     }},
    {nullptr, "--even", false, read_flag<&Options::even>,
     [](const OptionUse& u) { return takes_frequency(u) && !reference(*u.chip); },
     [](const OptionUse&) { return "the " + chip_names(reference, true) + " takes any divider"; }},
    {nullptr, "--nearest", false, read_flag<&Options::nearest>, takes_frequency, takes_no_frequency},
    {nullptr, "--control", true, read_byte, computes,
     [](const OptionUse&) { return "only " + frequency_commands() + " send a control byte"; }},
    {nullptr, "--lnb", true, read_lnb, takes_frequency, takes_no_frequency},
    {nullptr, "--plan", true, read_plan, [](const OptionUse& u) { return takes_frequency(u) || is(u, Command::channels); },
     [](const OptionUse&) { return "only " + frequency_commands() + " and channels take channels"; }},
    {nullptr, "--step", true, read_if_or_step,
     [](const OptionUse& u) { return is(u, Command::knob) || is(u, Command::serve) || is(u, Command::add_tuner); },
     [](const OptionUse&) -> std::string { return "only knob and serve step"; }},
    {"-a", "--address", true, read_address, [](const OptionUse& u) { return u.chip != nullptr; }, addresses_no_chip},
    {"-w", nullptr, true, read_seconds, waits,
     [](const OptionUse&) -> std::string { return "only tune and status of a chip with a status read wait"; }},
    {nullptr, "--wait-lock", true, read_seconds, [](const OptionUse& u) { return waits(u) && is(u, Command::tune); },
     [](const OptionUse&) -> std::string { return "only tune of a chip with a status read waits for lock"; }},
    {nullptr, "--watch", true, read_seconds, [](const OptionUse& u) { return waits(u) && is(u, Command::status); },
     [](const OptionUse&) -> std::string { return "only status of a chip with a status read watches"; }},
    {nullptr, "--dwell", true, read_milliseconds, [](const OptionUse& u) { return is(u, Command::sweep); }, only_sweep},
    {nullptr, "--wait", true, read_milliseconds,
     [](const OptionUse& u) { return is(u, Command::sweep) || (is(u, Command::tune) && u.chip != nullptr && u.chip->has_status); },
     only_waits},
    {nullptr, "--plot", true, read_plot, [](const OptionUse& u) { return is(u, Command::sweep); },
     only_sweep},
    {nullptr, "--csv", false, read_flag<&Options::csv>, [](const OptionUse& u) { return is(u, Command::sweep); },
     [](const OptionUse&) -> std::string { return "only sweep prints CSV"; }},
    {nullptr, "--edges", false, read_flag<&Options::edges>, [](const OptionUse& u) { return is(u, Command::sweep); },
     [](const OptionUse&) -> std::string { return "only sweep finds the edges of the lock range"; }},
    {nullptr, "--listen", true, read_text<&Options::listen>, [](const OptionUse& u) { return is(u, Command::serve); },
     only_serve},
    {nullptr, "--rigctld", true, read_text<&Options::rigctld>, [](const OptionUse& u) { return is(u, Command::serve); },
     only_serve},
    {"-v", "--verbose", false, read_flag<&Options::verbose>, [](const OptionUse& u) { return is(u, Command::transfer); },
     only_transfer},
    {"-y", "--yes", false, read_flag<&Options::yes>, asks, only_asks},
    {nullptr, "--all", false, read_flag<&Options::all>, asks,
     [](const OptionUse&) -> std::string { return "only scan and transfer take the reserved addresses"; }},
    {"-r", nullptr, false, read_probe, [](const OptionUse& u) { return is(u, Command::scan); }, only_scan},
    {"-q", nullptr, false, read_probe, [](const OptionUse& u) { return is(u, Command::scan); }, only_scan},
    {"-f", "--force", false, read_flag<&Options::force>, writes, only_writes},
    // -p is left alone where no port is opened: an alias may always give it.
    {nullptr, "--adapter", true, read_adapter, reaches, opens_no_port},
    {"-d", "--delay", true, read_delay, reaches, opens_no_port},
    {"-j", "--json", false, read_flag<&Options::json>, [](const OptionUse& u) { return !is(u, Command::knob); },
     [](const OptionUse&) -> std::string { return "the knob is for a terminal; tune -j or sweep -j give JSON"; }},
    {"-p", "--port", true, read_port, nullptr, nullptr},
    {"-t", "--tuner", true, read_tuner, nullptr, nullptr},
    {"-h", "--help", false, read_help, nullptr, nullptr},
    {"-V", "--version", false, read_version, nullptr, nullptr},
};
// Counted here, where the array's size is known; the header declares it without one, so other
// files cannot use sizeof on it.
const int plltune_option_count = sizeof plltune_options / sizeof plltune_options[0];

const OptionRow* option_named(const std::string& name) {
  for (const OptionRow& row : plltune_options) {
    // The null tests come first because comparing a std::string with a null pointer is undefined.
    // The whole name has to match, so a value in the same word must be split off before the call.
    if ((row.short_name != nullptr && name == row.short_name) || (row.long_name != nullptr && name == row.long_name)) {
      return &row;
    }
  }
  return nullptr;
}

std::vector<std::string> option_long_names() {
  std::vector<std::string> names;
  for (const OptionRow& row : plltune_options) {
    // -w, -r and -q have no long name and are passed over.
    if (row.long_name != nullptr) names.push_back(row.long_name);
  }
  return names;
}

std::string option_words() {
  std::string words;
  for (const OptionRow& row : plltune_options) {
    for (const char* name : {row.short_name, row.long_name}) {
      // The separator goes before each name but the first, so there is no space at either end: the
      // text begins "--xtal --band". The std::string around name is needed, as two C strings
      // cannot be added.
      if (name != nullptr) words += (words.empty() ? "" : " ") + std::string(name);
    }
  }
  return words;
}
