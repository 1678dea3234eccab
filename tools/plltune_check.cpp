// SPDX-License-Identifier: MIT
// plltune check: a new adapter's lines driven one by one, a table of what
// was read, and the fault named in words a builder can act on.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bus/adapter_check.h"
#include "bus/iic_seq.h"
#include "bus/transport.h"
#include "port/pin_stream.h"
#include "port/port_select.h"
#include "tools/json.h"
#include "tools/plltune.h"
#include "util/context.h"

using nlohmann::json;

namespace {

const char* level(bool high) { return high ? "high" : "low"; }

// One line of the adapter, read across the steps.
struct Line {
  const char* name;
  // Pointers to members let line_fault serve SDA and SCL alike: s.*l.in is sda_in for one and
  // scl_in for the other.
  bool LineStep::*out;
  bool LineStep::*in;
};

// What a sense that never follows its line means, in words.
std::string line_fault(const Line& l, const AdapterReadings& r) {
  // The steps are boiled down to a few facts, and the tests below go from the clearest fault to
  // the vaguest: never low, never high, not back high, and last whatever is left, which is put
  // down to an unsteady contact.
  bool ever_high = false, ever_low = false, high_at_first = r.steps[0].*l.in;
  bool back_high_after_low = false, pulled = false;
  bool follows = true;
  for (const LineStep& s : r.steps) {
    ever_high = ever_high || s.*l.in;
    ever_low = ever_low || !(s.*l.in);
    if (!(s.*l.out)) pulled = true;
    // Counts only a step that releases the line after an earlier step pulled it. Driven high, low,
    // high and read high, low, low, the line does not come back, so the pull-up is blamed.
    if (pulled && s.*l.out && s.*l.in) back_high_after_low = true;
    follows = follows && s.*l.in == s.*l.out;
  }
  std::string n = l.name;
  if (follows) return "";
  if (!ever_low) {
    return n + " never reads low: its output does not pull the line down (the transistor, its base resistor, "
               "the wire to the tuner), or its input does not follow the line. Measure " + n +
           " at the tuner while check drives it low: below 0.8 V is right.";
  }
  if (!ever_high) {
    return n + " never reads high: it is stuck low (a short to ground, a chip or a clamp holding it, a wrong "
               "wire). Unplug the tuner and measure " + n + ": with it released it must be near +5 V.";
  }
  // Both levels have been seen by now. A line that already read low at the first step is not
  // blamed on the pull-up, since it did not start high.
  if (high_at_first && !back_high_after_low) {
    return n + " does not come back high once pulled low: it has no pull-up (2.2 to 10 kOhm from " + n +
           " to +5 V), or a chip or clamp holds it. Measure " + n + " after check releases it.";
  }
  return n + " reads as its line does only some of the time: a loose wire or a missing ground between the "
             "adapter, the PC and the tuner.";
}

// Whether either input changes at all while the outputs are driven.
bool moves(const AdapterReadings& r) {
  // Comparing with the first step is enough: if no step differs from it, they are all the same.
  for (const LineStep& s : r.steps) {
    if (s.sda_in != r.steps[0].sda_in || s.scl_in != r.steps[0].scl_in) return true;
  }
  return false;
}

// The cable's clock as measured against the rate asked: a fault line when
// the two differ by more than a factor of 2, naming the factor and the
// rate= that gives the asked speed on this cable.
std::string clock_fault(const CableClock& c) {
  // A measured rate of 0 or less leaves nothing to compare. The bounds are inclusive: with 40000
  // set, 20000 to 80000 passes.
  if (c.measured <= 0 || (c.measured <= 2 * c.set && c.measured * 2 >= c.set)) return "";
  // MPSSE returns early: its figures are SCL in Hz, and no rate= is worked out for it.
  if (c.mpsse) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "SCL runs at %.0f Hz, not the %ld asked: the chip's clock is not as its data sheet sets it, or a "
                  "chip holds SCL (stretch waits for it, with SCL wired to AD7 too)",
                  c.measured, c.asked);
    return text;
  }
  bool slower = c.measured < c.set;
  // Past the test above the ratio is more than 2, so factor is at least 2. Asked and set 40000,
  // measured 10000: slower, factor 4, wanted 160000, and on_cable(160000) is 40000 again. Measured
  // 120000 instead: factor 3 and wanted 13333.
  long factor = std::lround(slower ? c.set / c.measured : c.measured / c.set);
  auto on_cable = [&](long rate) { return slower ? rate / factor : rate * factor; };
  long wanted = slower ? c.asked * factor : c.asked / factor;
  char text[400];
  int n = std::snprintf(text, sizeof text,
                        "the cable's pins run %ld times %s than asked (%.0f bus states/s measured for %ld): its chip "
                        "clocks its states otherwise than an FT232R; ",
                        factor, slower ? "slower" : "faster", c.measured, c.asked);
  // The second half starts on the first half's closing null and may use only what is left of the
  // 400 bytes.
  size_t room = sizeof text - static_cast<size_t>(n);
  if (wanted >= ftdi_rate_min && wanted <= ftdi_rate_max) {
    std::snprintf(text + n, room, "rate=%ld gives %ld on this cable", wanted, c.asked);
  } else {
    // The limit that wanted overshoots is the closest one allowed, and on_cable works out what
    // that limit yields here.
    long nearest = wanted < ftdi_rate_min ? ftdi_rate_min : ftdi_rate_max;
    std::snprintf(text + n, room, "no rate= gives %ld on this cable: rate=%ld, the nearest allowed, gives about %ld",
                  c.asked, nearest, on_cable(nearest));
  }
  return text;
}

// What the readings and the clock say is wrong, each fault a line.
std::vector<std::string> faults_of(const AdapterReadings& r, const CableClock& clock) {
  std::vector<std::string> faults;
  // Both start true and fall at the first step that contradicts them, so each has to hold in every
  // step. A step that drives both lines alike cannot tell crossed from straight; only one that
  // drives them differently can.
  bool inverted = true, swapped = true;
  for (const LineStep& s : r.steps) {
    inverted = inverted && s.sda_in != s.sda_out && s.scl_in != s.scl_out;
    swapped = swapped && s.sda_in == s.scl_out && s.scl_in == s.sda_out;
  }
  // Faults of the whole adapter come first and shut out the line tests, which would otherwise
  // report crossed wires or a dead adapter as separate faults of SDA and SCL.
  if (inverted) {
    faults.push_back("both inputs read the opposite of their lines: the sense side has one inverting stage too "
                     "many or too few (a transistor stage, or an RS-232 receiver where none belongs).");
  } else if (swapped) {
    faults.push_back("SDA and SCL are crossed inside the adapter: the SDA output moves the SCL input and the SCL "
                     "output the SDA input. Swap the two output wires.");
  } else if (!moves(r)) {
    faults.push_back("no input follows any output: the adapter is unplugged or unpowered (check its plug and its "
                     "supply: a plug pack, or the port's own lines), or on another port. Once it is, check again "
                     "names the line at fault.");
  } else {
    for (const Line& l : {Line{"SDA", &LineStep::sda_out, &LineStep::sda_in},
                          Line{"SCL", &LineStep::scl_out, &LineStep::scl_in}}) {
      std::string fault = line_fault(l, r);
      if (!fault.empty()) faults.push_back(fault);
    }
  }
  // The loop passes only when SELECT was on with SELECTIN on and off with it off; a SELECT stuck
  // at either level fails one half. This fault adds to those above.
  if (r.has_loop && !(r.loop_on && !r.loop_off)) {
    faults.push_back("the probe loop is open: SELECT (pin 13) does not follow SELECTIN (pin 17); without the "
                     "loop the adapter is not recognised. Check the wire between the two pins.");
  }
  if (std::string fault = clock_fault(clock); !fault.empty()) faults.push_back(fault);
  return faults;
}

}  // namespace

// Claims the adapter, measures and closes it, and only then reports from what r and clock hold.
// The JSON is built in both modes but printed only when asked for. A sound adapter gives
// status_done and any other status_bus, the same in both modes.
int run_check(const Options& o, const PllChip*) {
  const char* label = "";
  std::string port = port_of(o, &label);
  BusContext* c = context_process();  // the self-test drives the adapter as the C API does
  port_name_value(c, label);
  iic_adapter a{};
  std::string description;
  TransportFailure failure;
  if (transport_claim(port, o.adapter, o.delay, &a, &description, &failure) != 0) fail_to_open(failure);
  CableClock clock = port_cable_clock(c, true);  // first, while both lines are released
  AdapterReadings r{};
  adapter_measure(&a, &r);
  bool recognised = a.ops->probe(&a) != 0;  // last: it moves the lines itself
  iic_seq_stop(&a);  // the probe leaves the bus in mid-transfer: a stop gives it back idle
  a.ops->close(&a);
  // Asked before anything is judged or printed, because readings from an adapter that went away
  // would look like wiring faults.
  if (port_failure(c, nullptr) != 0) fail_on_bus(Bus{}, -EIO);  // the adapter went away meanwhile

  json j = {{"adapter", description}, {"steps", json::array()}};
  if (!o.json) {
    std::printf("adapter check: %s\n", description.c_str());
    std::printf("step  driven SDA SCL   read SDA SCL   expected\n");
  }
  for (int i = 0; i < adapter_check_steps; ++i) {
    const LineStep& s = r.steps[i];
    bool right = s.sda_in == s.sda_out && s.scl_in == s.scl_out;
    j["steps"].push_back({{"driven", {{"sda", level(s.sda_out)}, {"scl", level(s.scl_out)}}},
                          {"read", {{"sda", level(s.sda_in)}, {"scl", level(s.scl_in)}}},
                          {"expected", right}});
    if (!o.json) {
      std::printf("%4d  %-4s       %-4s  %-4s     %-4s  %s\n", i + 1, level(s.sda_out), level(s.scl_out),
                  level(s.sda_in), level(s.scl_in), right ? "yes" : "no");
    }
  }
  if (r.has_loop) {
    j["probe_loop"] = {{"on", r.loop_on}, {"off", r.loop_off}};
    if (!o.json) {
      std::printf("probe loop: SELECTIN on -> SELECT %s, off -> %s\n", r.loop_on ? "on" : "off",
                  r.loop_off ? "on" : "off");
    }
  }
  // An asked rate of 0 means no clock to report; the JSON then has no "clock" key.
  if (clock.asked > 0) {
    j["clock"] = {{"asked", clock.asked}, {"set", std::lround(clock.set)}, {"divisor", clock.divisor},
                  {"measured", std::lround(clock.measured)}};
    // Where this unit is absent, the figures are bus states per second.
    if (clock.mpsse) j["clock"]["unit"] = "Hz";
    if (!o.json && clock.mpsse) {
      std::printf("MPSSE clock: SCL %ld Hz asked, %ld set (clock divisor %g), %ld measured\n", clock.asked,
                  std::lround(clock.set), clock.divisor, std::lround(clock.measured));
    } else if (!o.json) {
      std::printf("cable clock: %ld bus states/s asked, %ld set (baud rate divisor %g), %ld measured\n", clock.asked,
                  std::lround(clock.set), clock.divisor, std::lround(clock.measured));
    }
  }

  std::vector<std::string> faults = faults_of(r, clock);
  const LineStep& idle = r.steps[adapter_check_steps - 1];
  // Two separate conditions: the lines can read right in every step and the probe still fail, and
  // that alone makes the adapter unsound.
  bool sound = faults.empty() && recognised;
  if (o.json) {
    j["faults"] = faults;
    j["recognised"] = recognised;
    j["sound"] = sound;
    j["idle"] = {{"sda", level(idle.sda_in)}, {"scl", level(idle.scl_in)}};
    std::printf("%s\n", j.dump().c_str());
    return sound ? status_done : status_bus;
  }
  for (const std::string& f : faults) std::printf("fault: %s\n", f.c_str());
  if (!recognised) std::printf("the programs' probe does not recognise this adapter: they will not find it\n");
  if (!sound) {
    std::printf("the adapter is not sound; the README tells what to measure (Build the adapter, Troubleshooting;\n"
                "installed: zless /usr/share/doc/plltune/README.md.gz)\n");
    return status_bus;
  }
  std::printf("the adapter is sound; the bus is idle (SDA %s, SCL %s). Next: plltune scan\n", level(idle.sda_in),
              level(idle.scl_in));
  return status_done;
}
