// SPDX-License-Identifier: MIT
// plltune knob: a tuning knob on the terminal. Up and down (arrow keys, +
// and -) retune by a step, < and > change the step, a frequency (digits are
// MHz, a unit may follow) or a channel and Enter retune, q quits; one status
// line, rewritten in place, shows what the chip was sent and says, and the
// lock lamp is read again about once a second while no key comes.
// Keys are read as terminals send them (CSI and SS3 sequences whole, a lone
// Esc told apart by a pause, a bracketed paste ignored), and the keys that
// came while the bus was busy make one tune, so the knob never lags the hand.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>


#include "tools/plltune.h"
#include "util/context.h"
#include "tools/program_start.h"
#include "util/number.h"
#include "util/shutdown.h"

namespace {

termios saved_modes, raw_modes;
volatile sig_atomic_t modes_changed = 0;
volatile sig_atomic_t redraw = 0;  // set on SIGCONT: the terminal taken again, the line drawn anew

// async-signal-safe: the terminal's modes as found.
void give_terminal_back() {
  if (modes_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
  modes_changed = 0;
}

// The terminal as found on every way out; a signal that ends the knob ends
// its status line too, as q does (async-signal-safe).
int restore_terminal(BusContext*, int status, bool from_signal) {
  if (from_signal && modes_changed) {
    ssize_t written = write(STDOUT_FILENO, "\n", 1);
    (void)written;  // the run ends all the same
  }
  give_terminal_back();
  return status;
}

// What SIGTSTP does (async-signal-safe).
void on_tstp(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z: the terminal given back, the stop done as if no handler were
// there; once continued (fg), the terminal taken again. Every call here is
// async-signal-safe.
void on_stop(int) {
  int saved_errno = errno;
  bool had_terminal = modes_changed;
  give_terminal_back();
  on_tstp(SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  on_tstp(on_stop);
  if (had_terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_modes);
    modes_changed = 1;
  }
  redraw = 1;
  errno = saved_errno;
}

struct Knob {
  const Options& o;
  Bus& bus;
  const Tuner& tuner;
  const PllChip& chip;
  PllRange range;
  int64_t frequency;
  int64_t step;       // what up and down move by
  int64_t finest;     // the chip's own step: < stops there
  std::string typed;  // what was typed so far
  std::string said;   // the last status line's end
  bool acknowledged = false;
};

// The step in the unit it reads best in: "62.5 kHz", "1 MHz".
std::string step_text(int64_t step) {
  return step >= 1000000 ? in_unit(step, 6) + " MHz" : in_unit(step, 3) + " kHz";
}

void show(const Knob& k, const std::string& state) {
  std::printf("\r\033[K%s: %s MHz %s  [step %s]", k.chip.name, in_unit(k.frequency, 6).c_str(), state.c_str(),
              step_text(k.step).c_str());
  if (!k.typed.empty()) std::printf("  new: %s_", k.typed.c_str());
  std::fflush(stdout);
  line_left_open(true);
}

// The lock lamp: ", in lock", ", not in lock", ", no status", or nothing
// for a chip without a status byte.
std::string lamp(const Knob& k) {
  int status = 0;
  if (!k.acknowledged || !k.chip.has_status) return "";
  return read_status(k.bus, k.tuner, &status) ? (pll_decode_status(status).locked ? ", in lock" : ", not in lock")
                                             : ", no status";
}

// The lamp read again, the rest of the line as it was.
std::string relight(Knob& k) { return k.said + lamp(k); }

// Sends the frequency and reads the status: the line's end.
std::string tune(Knob& k) {
  PllTuning t = k.tuner.tuning(k.frequency);
  if (!t.fault.empty()) {
    k.acknowledged = false;
    k.said = "(not sent: " + t.fault + ")";
    return k.said;
  }
  k.acknowledged = send_tuning(k.bus, k.tuner, &t);
  int outside = pll_outside_datasheet(k.chip, t.divider, t.step);
  k.said = "(tuned to " + in_unit(t.tuned, 6) + " MHz, divider " + std::to_string(t.divider) +
           (outside == 0 ? "" : outside > 0 ? ", above the data sheet's range" : ", below the data sheet's range") +
           ") " + (k.acknowledged ? "acknowledged" : "not acknowledged");
  return relight(k);
}

// What was typed, as a frequency: digits are MHz, a unit may follow (1.6G,
// 1600000000 Hz), or a channel's name. "" when it is one in the chip's
// range, else why not.
std::string typed_frequency(const Knob& k, int64_t* hz) {
  const std::string& text = k.typed;
  int unit = 0;
  if (parse_hertz(bare_mhz(text), hz, &unit)) {
    if (*hz < k.range.low || *hz > k.range.high) {
      return text + ": not a frequency from " + in_unit(k.range.low, 6) + " to " + in_unit(k.range.high, 6) + " MHz";
    }
    return "";
  }
  TunerTune asked;
  std::string error = k.tuner.frequency_for({0, text, text, 0}, &asked);
  if (!error.empty()) return error;
  *hz = asked.frequency;
  if (*hz < k.range.low || *hz > k.range.high) return text + ": " + in_unit(*hz, 6) + " MHz is outside the chip's range";
  return "";
}

void step_by(Knob& k, int64_t step) {
  int64_t f = k.frequency + step;
  if (f < k.range.low) f = k.range.low;
  if (f > k.range.high) f = k.range.high;
  k.frequency = f;
}

// The keys in pending from its start, as far as they are whole: what they
// do to the knob. at is left after the last key taken; whether to tune.
bool take_keys(Knob& k, const std::string& pending, bool more_may_come, size_t* at_, bool* pasting, bool* quit,
               std::string* line) {
  bool retune = false;
  size_t& at = *at_;
  while (at < pending.size() && !*quit) {
    char c = pending[at];
    KnobKey key = next_knob_key(pending, &at, more_may_come);
    if (key == KnobKey::incomplete) break;
    if (key == KnobKey::paste_start || key == KnobKey::paste_end) {
      *pasting = key == KnobKey::paste_start;
      continue;
    }
    if (*pasting) continue;  // a paste is not typing
    switch (key) {
      case KnobKey::quit: *quit = true; break;
      case KnobKey::up:
      case KnobKey::down:
        step_by(k, key == KnobKey::up ? k.step : -k.step);
        retune = true;
        break;
      case KnobKey::step_up:
        if (k.step <= 100000000 / 10) k.step *= 10;
        break;
      case KnobKey::step_down: k.step = k.step / 10 >= k.finest ? k.step / 10 : k.finest; break;
      case KnobKey::character:
        if (k.typed.size() < 20) k.typed += c;
        break;
      case KnobKey::erase:
        if (!k.typed.empty()) k.typed.pop_back();
        break;
      case KnobKey::enter: {
        if (k.typed.empty()) break;
        int64_t hz = 0;
        std::string error = typed_frequency(k, &hz);
        if (error.empty()) {
          k.frequency = hz;
          retune = true;
        } else {
          *line = "(" + error + ")";
        }
        k.typed.clear();
        break;
      }
      default: break;
    }
  }
  return retune;
}

}  // namespace

KnobKey next_knob_key(const std::string& in, size_t* at, bool more_may_come) {
  size_t i = *at;
  unsigned char c = static_cast<unsigned char>(in[i]);
  auto done = [&](size_t next, KnobKey key) {
    *at = next;
    return key;
  };
  if (c != 0x1B) {
    if (c == 'q' || c == 'Q' || c == 0x04) return done(i + 1, KnobKey::quit);
    if (c == '+') return done(i + 1, KnobKey::up);
    if (c == '-') return done(i + 1, KnobKey::down);
    if (c == '<') return done(i + 1, KnobKey::step_down);
    if (c == '>') return done(i + 1, KnobKey::step_up);
    if (c == '\n' || c == '\r') return done(i + 1, KnobKey::enter);
    if (c == 0x7F || c == 0x08) return done(i + 1, KnobKey::erase);
    // A frequency with its unit, or a channel's name (E21, K5, SE12).
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if ((c >= '0' && c <= '9') || c == '.' || c == ' ' || letter) return done(i + 1, KnobKey::character);
    return done(i + 1, KnobKey::none);
  }
  if (i + 1 >= in.size()) return more_may_come ? done(i, KnobKey::incomplete) : done(i + 1, KnobKey::none);
  unsigned char kind = static_cast<unsigned char>(in[i + 1]);
  if (kind == 'O') {  // SS3: ESC O A, as in application cursor mode
    if (i + 2 >= in.size()) return more_may_come ? done(i, KnobKey::incomplete) : done(i + 2, KnobKey::none);
    char f = in[i + 2];
    return done(i + 3, f == 'A' ? KnobKey::up : f == 'B' ? KnobKey::down : KnobKey::none);
  }
  if (kind != '[') return done(i + 1, KnobKey::none);  // a lone Esc: the key after it is a key of its own
  // CSI: parameters and intermediates, then one final byte (0x40-0x7E).
  size_t j = i + 2;
  while (j < in.size() && static_cast<unsigned char>(in[j]) >= 0x20 && static_cast<unsigned char>(in[j]) <= 0x3F) ++j;
  if (j >= in.size()) return more_may_come ? done(i, KnobKey::incomplete) : done(j, KnobKey::none);
  std::string parameters = in.substr(i + 2, j - i - 2);
  char f = in[j];
  if (f == '~' && parameters == "200") return done(j + 1, KnobKey::paste_start);
  if (f == '~' && parameters == "201") return done(j + 1, KnobKey::paste_end);
  // Up and down with or without modifiers (ESC [ 1 ; 5 A); anything else
  // is one key that the knob does not use, ignored whole.
  return done(j + 1, f == 'A' ? KnobKey::up : f == 'B' ? KnobKey::down : KnobKey::none);
}

int run_knob(const Options& o, Bus& bus, const Tuner& tuner, int64_t frequency) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_modes) != 0) {
    fail(status_usage, "knob needs a terminal on standard input (tune sets one frequency)");
  }
  shutdown_register(context_process(), Teardown::terminal, restore_terminal);
  raw_modes = saved_modes;
  raw_modes.c_lflag &= ~(ICANON | ECHO);
  raw_modes.c_cc[VMIN] = 1;
  raw_modes.c_cc[VTIME] = 0;
  modes_changed = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw_modes);
  on_tstp(on_stop);

  int64_t finest = tuner.tuning(frequency).step;
  Knob k{o, bus, tuner, tuner.chip(), tuner.range(), frequency, o.knob_step > 0 ? o.knob_step : finest, finest, "", ""};
  std::printf("knob over the %s: up/down or +/- step, < and > change the step, a frequency in MHz (or with its unit, "
              "or a channel) and Enter tunes, q quits\n",
              bus.description.c_str());
  std::string line = tune(k);
  show(k, line);
  std::string pending;  // bytes read and not yet made keys of
  bool pasting = false, quit = false;
  while (!quit) {
    // What the terminal has, all of it: keys that came while a tune was on
    // the bus are taken together and make one tune. With no key for a
    // second, the lamp is read again: a chip that locks later shows it.
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&p, 1, pending.empty() ? 1000 : 30);  // 30 ms: a lone Esc, or the rest of a sequence
    if (ready < 0 && errno != EINTR) break;
    if (redraw) {
      redraw = 0;
      show(k, line);
    }
    if (ready < 0) continue;
    if (ready == 0 && pending.empty()) {
      line = relight(k);
      show(k, line);
      if (stdout_lost()) break;
      continue;
    }
    bool more_may_come = ready > 0;
    if (ready > 0) {
      char buffer[256];
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;  // the terminal hung up
      pending.append(buffer, static_cast<size_t>(n));
      while (poll(&p, 1, 0) > 0 && (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<size_t>(n));
      }
    }
    size_t at = 0;
    bool retune = take_keys(k, pending, more_may_come, &at, &pasting, &quit, &line);
    pending.erase(0, at);
    // The steps before a q are still sent: one tune, then the end.
    if (retune) line = tune(k);
    show(k, line);
    if (stdout_lost()) break;  // the terminal is gone: the port back at once
  }
  std::printf("\n");
  line_left_open(false);
  on_tstp(SIG_DFL);
  restore_terminal(context_process(), 0, false);
  close_bus(bus);
  return status_done;
}
