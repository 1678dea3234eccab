// SPDX-License-Identifier: MIT
// plltune knob: a tuning knob on the terminal. Up and down (arrow keys, +
// and -) retune by a step, digits and Enter type a frequency, q quits; one
// status line, rewritten in place, shows what the chip was sent and says.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/plltune.h"
#include "tools/program_start.h"
#include "util/number.h"
#include "util/shutdown.h"

namespace {

termios saved_modes;
bool modes_changed = false;

// async-signal-safe: the terminal's modes as found, on every way out.
int restore_terminal(int status, bool) {
  if (modes_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
  modes_changed = false;
  return status;
}

struct Knob {
  const PllChip& chip;
  const PllSettings& settings;
  int address;
  PllRange range;
  int64_t frequency;
  std::string typed;  // digits typed so far
  std::string said;   // the last status line's end
};

void show(const Knob& k, const std::string& state) {
  std::printf("\r\033[K%s: %s MHz %s", k.chip.name, in_unit(k.frequency, 6).c_str(), state.c_str());
  if (!k.typed.empty()) std::printf("  new: %s_", k.typed.c_str());
  std::fflush(stdout);
}

// Sends the frequency and reads the status: the line's end.
std::string tune(Knob& k) {
  PllTuning t = pll_tuning(k.chip, k.settings, k.address, k.frequency);
  bool acknowledged = send_tuning(t);
  std::string line = "(tuned to " + in_unit(t.tuned, 6) + " MHz, divider " + std::to_string(t.divider) + ") " +
                     (acknowledged ? "acknowledged" : "not acknowledged");
  int status = 0;
  if (acknowledged && k.chip.has_status) {
    line += read_status(k.address + 1, &status) ? (pll_decode_status(status).locked ? ", in lock" : ", not in lock")
                                                : ", no status";
  }
  return line;
}

void step_by(Knob& k, int64_t step) {
  int64_t f = k.frequency + step;
  if (f < k.range.low) f = k.range.low;
  if (f > k.range.high) f = k.range.high;
  k.frequency = f;
}

}  // namespace

int run_knob(const Options& o, const PllChip& chip, const PllSettings& settings, int address, int64_t frequency) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_modes) != 0) {
    fail(status_usage, "knob needs a terminal on standard input (tune sets one frequency)");
  }
  shutdown_register(Teardown::terminal, restore_terminal);
  termios raw = saved_modes;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  modes_changed = true;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);

  Knob k{chip, settings, address, pll_range(chip, settings), frequency, "", ""};
  int64_t step = o.knob_step > 0 ? o.knob_step : pll_tuning(chip, settings, address, frequency).step;
  std::printf("knob over the %s: up/down or +/- step %s kHz, digits and Enter a new frequency, q quits\n",
              bus.description.c_str(), in_unit(step, 3).c_str());
  k.said = tune(k);
  show(k, k.said);
  int escape = 0;  // where in an arrow key's sequence (ESC [ A)
  for (unsigned char c; read(STDIN_FILENO, &c, 1) == 1;) {
    if (escape == 1) {
      escape = c == '[' ? 2 : 0;
      continue;
    }
    if (escape == 2) {
      escape = 0;
      if (c == 'A' || c == 'B') {
        step_by(k, c == 'A' ? step : -step);
        k.said = tune(k);
      }
    } else if (c == 0x1B) {
      escape = 1;
      continue;
    } else if (c == 'q' || c == 'Q' || c == 0x04) {
      break;
    } else if (c == '+' || c == '-') {
      step_by(k, c == '+' ? step : -step);
      k.said = tune(k);
    } else if ((c >= '0' && c <= '9') || c == '.' || c == 'k' || c == 'M' || c == 'G') {
      if (k.typed.size() < 20) k.typed += static_cast<char>(c);
    } else if ((c == 0x7F || c == 0x08) && !k.typed.empty()) {
      k.typed.pop_back();
    } else if ((c == '\n' || c == '\r') && !k.typed.empty()) {
      int64_t hz = 0;
      int unit = 0;
      if (parse_hertz(k.typed, &hz, &unit) && hz >= k.range.low && hz <= k.range.high) {
        k.frequency = hz;
        k.said = tune(k);
      } else {
        k.said = "(" + k.typed + ": not a frequency from " + in_unit(k.range.low, 6) + " to " +
                 in_unit(k.range.high, 6) + " MHz)";
      }
      k.typed.clear();
    }
    show(k, k.said);
    if (stdout_lost()) break;  // the terminal is gone: the port back at once
  }
  std::printf("\n");
  restore_terminal(0, false);
  close_bus();
  return status_done;
}
