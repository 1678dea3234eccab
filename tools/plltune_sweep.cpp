// SPDX-License-Identifier: MIT
// plltune sweep: a chip tuned step by step across a band, lock and ADC read
// at each step; the lock ranges found, a strip of lock over frequency, and
// with --edges the lowest and highest divider that lock, bisected.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "tools/json.h"
#include "tools/plltune.h"
#include "tools/program_start.h"
#include "util/number.h"
#include "util/say.h"
#include "util/text.h"

namespace {

using nlohmann::json;

volatile sig_atomic_t interrupted = 0;

struct Point {
  int64_t asked = 0;
  PllTuning t{};
  bool acknowledged = false;
  int status = -1;  // -1: not read, or no answer
  bool locked = false;
  double lock_ms = -1;
};

struct Sweep {
  Bus& bus;
  const Tuner& tuner;
  const PllChip& chip;
  int dwell, wait;
};

double ms_since(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e6;
}

// One step: the tune, the dwell, then status reads until lock or the wait
// is over. false when the run is to stop (the reader went away).
bool measure(const Sweep& s, int64_t frequency, Point* p) {
  p->asked = frequency;
  p->t = s.tuner.tuning(frequency);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  p->acknowledged = send_tuning(s.bus, s.tuner, &p->t);
  if (s.dwell > 0 && !wait_while_read(s.dwell)) return false;
  if (!s.chip.has_status || !p->acknowledged) return true;
  for (;;) {
    int status = 0;
    if (!read_status(s.bus, s.tuner, &status)) return true;
    p->status = status;
    p->locked = pll_decode_status(status).locked;
    double elapsed = ms_since(start);
    if (p->locked) {
      p->lock_ms = elapsed;
      return true;
    }
    if (elapsed >= s.dwell + s.wait || interrupted) return true;
    timespec pause = {0, 1000000};  // 1 ms between polls
    nanosleep(&pause, nullptr);
  }
}

std::string mhz(int64_t hz) { return in_unit(hz, 6); }

json point_json(const Point& p, bool status_read) {
  json j = {{"asked", p.asked},   {"divider", p.t.divider}, {"tuned", p.t.tuned},  {"acknowledged", p.acknowledged},
            {"locked", nullptr},  {"status", nullptr},      {"adc", nullptr},      {"lock_ms", nullptr}};
  if (status_read && p.status >= 0) {
    j["locked"] = p.locked;
    j["status"] = p.status;
    j["adc"] = pll_decode_status(p.status).adc;
  }
  if (p.lock_ms >= 0) j["lock_ms"] = static_cast<double>(static_cast<int64_t>(p.lock_ms * 100 + 0.5)) / 100;
  return j;
}

// Milliseconds to two places, as short as exact, with one place at least:
// "20.0", "20.5", "0.53".
std::string ms_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(static_cast<int64_t>(ms * 100 + 0.5)) / 100);
  std::string t = text;
  while (t.size() > 1 && t.back() == '0' && t[t.size() - 2] != '.') t.pop_back();
  return t;
}

void print_point(const Options& o, const Point& p, bool status_read) {
  if (o.json) {
    std::printf("%s\n", point_json(p, status_read).dump().c_str());
    return;
  }
  bool read = status_read && p.status >= 0;
  std::string none = o.csv ? "" : "-";
  std::string adc = read ? std::to_string(pll_decode_status(p.status).adc) : none;
  std::string lock_ms = p.lock_ms >= 0 ? ms_text(p.lock_ms) : none;
  if (o.csv) {
    std::printf("%lld,%lld,%lld,%d,%s,%s,%s,%s\n", static_cast<long long>(p.asked), static_cast<long long>(p.t.divider),
                static_cast<long long>(p.t.tuned), p.acknowledged ? 1 : 0, read ? (p.locked ? "1" : "0") : "",
                read ? std::to_string(p.status).c_str() : "", adc.c_str(), lock_ms.c_str());
    return;
  }
  char status[8] = "-";
  if (read) std::snprintf(status, sizeof status, "0x%02X", p.status);
  std::printf("%14s %8lld %14s  %-4s %-4s %-6s %3s %8s\n", mhz(p.asked).c_str(), static_cast<long long>(p.t.divider),
              mhz(p.t.tuned).c_str(), p.acknowledged ? "yes" : "no", read ? (p.locked ? "yes" : "no") : "-", status,
              adc.c_str(), lock_ms.c_str());
}

// The runs of locked steps: [first, last] indexes.
std::vector<std::pair<size_t, size_t>> lock_runs(const std::vector<Point>& points) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!points[i].locked) continue;
    if (!runs.empty() && runs.back().second + 1 == i) runs.back().second = i;
    else runs.emplace_back(i, i);
  }
  return runs;
}

// Lock over frequency in one line of at most 64 marks: # every step of the
// mark's share locked, + some, . none.
std::string strip(const std::vector<Point>& points) {
  size_t width = points.size() < 64 ? points.size() : 64;
  std::string marks;
  for (size_t m = 0; m < width; ++m) {
    size_t first = m * points.size() / width, last = (m + 1) * points.size() / width;
    size_t locked = 0;
    for (size_t i = first; i < last; ++i) locked += points[i].locked ? 1 : 0;
    marks += locked == last - first ? '#' : locked > 0 ? '+' : '.';
  }
  return marks;
}

// The divider between an unlocked and a locked step where lock begins or
// ends, bisected: the frequency for a divider is the locked step's tuned
// frequency moved by whole steps.
int64_t bisect(const Sweep& s, const Point& off, const Point& on, int* tunes) {
  int64_t out = off.t.divider, in = on.t.divider;
  while (in - out > 1 || in - out < -1) {
    int64_t middle = out + (in - out) / 2;
    Point p;
    if (!measure(s, on.asked - (on.t.divider - middle) * on.t.step, &p) || interrupted) break;
    ++*tunes;
    if (p.t.divider != middle) break;  // the step does not reach it
    (p.locked ? in : out) = middle;
  }
  return in;
}

// A tick spacing of 1, 2 or 5 times a power of ten that gives at most about
// eight ticks over the span.
int64_t tick_spacing(int64_t span) {
  int64_t unit = 1;
  while (unit <= INT64_MAX / 10) {
    for (int64_t m : {1, 2, 5}) {
      if (span / (unit * m) <= 8) return unit * m;
    }
    unit *= 10;
  }
  return unit;
}

// Lock and ADC over frequency as SVG: a title (the chip, the range, the
// step), the frequency ticked below, the ADC ticked on the left, a run of
// steps in lock as one green band (no seams between them).
bool write_plot(const std::string& path, const std::vector<Point>& points, const std::string& title, int64_t from,
                int64_t to) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const double width = 800, height = 252, left = 60, top = 40, plot_w = 700, plot_h = 160;
  double span = to > from ? static_cast<double>(to - from) : 1;
  auto x = [&](int64_t hz) { return left + plot_w * static_cast<double>(hz - from) / span; };
  std::fprintf(f,
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"sans-serif\" "
               "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
               "<text x=\"%.0f\" y=\"22\" text-anchor=\"middle\" font-size=\"14\">%s</text>\n",
               width, height, left + plot_w / 2, title.c_str());
  // Each step's band reaches halfway to its neighbours, clipped to the plot.
  auto edge = [&](size_t i, bool right) {
    if (right ? i + 1 == points.size() : i == 0) return right ? left + plot_w : left;
    return (x(points[i].asked) + x(points[right ? i + 1 : i - 1].asked)) / 2;
  };
  for (size_t i = 0; i < points.size(); ++i) {
    if (!points[i].locked) continue;
    size_t j = i;
    while (j + 1 < points.size() && points[j + 1].locked) ++j;
    double a = points.size() == 1 ? left : edge(i, false), b = points.size() == 1 ? left + plot_w : edge(j, true);
    std::fprintf(f, "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"#7c7\"/>\n", a, top, b - a, plot_h);
    i = j;
  }
  auto y_adc = [&](int adc) { return top + plot_h - plot_h * adc / 7.0; };
  for (int adc = 0; adc <= 7; ++adc) {
    std::fprintf(f,
                 "<line x1=\"%.0f\" y1=\"%.2f\" x2=\"%.0f\" y2=\"%.2f\" stroke=\"black\"/>"
                 "<text x=\"%.0f\" y=\"%.2f\" text-anchor=\"end\">%d</text>\n",
                 left - 4, y_adc(adc), left, y_adc(adc), left - 6, y_adc(adc) + 4, adc);
  }
  std::fprintf(f, "<text transform=\"translate(18 %.0f) rotate(-90)\" text-anchor=\"middle\">ADC</text>\n",
               top + plot_h / 2);
  if (to > from) {
    int64_t every = tick_spacing(to - from);
    int64_t first = from % every == 0 ? from : (from / every + 1) * every;
    for (int64_t hz = first; hz <= to; hz += every) {
      std::fprintf(f,
                   "<line x1=\"%.2f\" y1=\"%.0f\" x2=\"%.2f\" y2=\"%.0f\" stroke=\"black\"/>"
                   "<text x=\"%.2f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n",
                   x(hz), top + plot_h, x(hz), top + plot_h + 4, x(hz), top + plot_h + 18, mhz(hz).c_str());
      if (hz > to - every) break;
    }
  }
  std::string adc;
  for (const Point& p : points) {
    if (p.status < 0) continue;
    char xy[48];
    std::snprintf(xy, sizeof xy, "%.2f,%.2f ", x(p.asked), y_adc(pll_decode_status(p.status).adc));
    adc += xy;
  }
  if (!adc.empty()) std::fprintf(f, "<polyline points=\"%s\" fill=\"none\" stroke=\"#33c\"/>\n", adc.c_str());
  std::fprintf(f,
               "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"black\"/>\n"
               "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">frequency (MHz); green: in lock; blue: ADC</text>\n"
               "</svg>\n",
               left, top, plot_w, plot_h, left + plot_w / 2, top + plot_h + 40);
  return std::fclose(f) == 0;
}

// FROM, TO or STEP read: "" or what is wrong.
std::string frequency_of(const Options& o, const Tuner& tuner, int which, int64_t* hz) {
  int unit = 0;
  std::string channel;
  const std::string& text = o.sweep_texts[which];
  // The step is no channel: only its unit is asked for.
  if (which == 2 && parse_hertz(text, hz, &unit)) {
    if (std::string missing = unit_missing(text, *hz, unit); !missing.empty()) return missing;
  }
  std::string error = parse_frequency_or_channel(text, o, hz, &unit, &channel);
  if (error.empty() && which < 2) {
    TunerTune asked;
    error = tuner.frequency_for({*hz, channel, text, unit}, &asked);
    *hz = asked.frequency;
  }
  if (error.empty() && which == 2 && (!channel.empty() || *hz <= 0)) {
    error = "STEP is a frequency above 0, not '" + shown(text) + "'";
  }
  return error;
}

// The lowest and highest divider that lock, where bisected (-1: not), whether
// each edge is inside the sweep, and the tunes that found them.
struct Edges {
  int64_t lowest = -1, highest = -1;
  bool low_inside = false, high_inside = false;
  int tunes = 0;
};

// The summary: on standard output after a table, on standard error after
// CSV; a last JSON line after JSON lines.
void print_summary(const Options& o, const PllChip& chip, const std::vector<Point>& points,
                   const std::vector<std::pair<size_t, size_t>>& runs, const Edges& e) {
  std::FILE* out = o.csv ? stderr : stdout;
  json ranges = json::array();
  for (auto& run : runs) ranges.push_back({{"from", points[run.first].t.tuned}, {"to", points[run.second].t.tuned}});
  if (o.json) {
    json summary = {{"ranges", ranges}};
    if (o.edges) {
      summary["lowest_divider"] = e.lowest >= 0 ? json(e.lowest) : json(nullptr);
      summary["highest_divider"] = e.highest >= 0 ? json(e.highest) : json(nullptr);
    }
    if (interrupted) summary["interrupted"] = true;
    std::printf("%s\n", summary.dump().c_str());
  } else if (chip.has_status && !points.empty()) {
    std::fprintf(out, "\n");
    if (runs.empty()) std::fprintf(out, "no lock from %s to %s MHz\n", mhz(points.front().asked).c_str(), mhz(points.back().asked).c_str());
    for (auto& run : runs) {
      std::fprintf(out, "locks from %s to %s MHz (dividers %lld to %lld)\n", mhz(points[run.first].t.tuned).c_str(),
                   mhz(points[run.second].t.tuned).c_str(), static_cast<long long>(points[run.first].t.divider),
                   static_cast<long long>(points[run.second].t.divider));
    }
    std::fprintf(out, "%s |%s| %s MHz\n", mhz(points.front().asked).c_str(), strip(points).c_str(), mhz(points.back().asked).c_str());
    if (o.edges) {
      int64_t chip_step = points.front().t.step;
      auto edge = [&](const char* which, int64_t divider, bool inside, const char* beyond) {
        if (inside && divider >= 0) {
          int64_t tuned = points.front().t.tuned + (divider - points.front().t.divider) * chip_step;
          std::fprintf(out, "%s divider that locks: %lld (%s MHz)\n", which, static_cast<long long>(divider),
                       mhz(tuned).c_str());
        } else if (!runs.empty()) {
          std::fprintf(out, "%s divider that locks: %s\n", which, beyond);
        }
      };
      edge("lowest", e.lowest, e.low_inside, "below FROM (it locks at FROM)");
      edge("highest", e.highest, e.high_inside, "above TO (it locks at TO)");
      std::fprintf(out, "edges found in %d more tunes\n", e.tunes);
    }
  }
}

}  // namespace

std::string sweep_span(const Options& o, const Tuner& tuner, int64_t most_steps, SweepSpan* span) {
  int64_t hz[3];
  for (int i = 0; i < 3; ++i) {
    if (std::string error = frequency_of(o, tuner, i, &hz[i]); !error.empty()) return error;
  }
  auto [from, to, step] = std::tuple(hz[0], hz[1], hz[2]);
  const PllChip& chip = tuner.chip();
  PllRange r = tuner.range();
  for (int64_t f : {from, to}) {
    if (f < r.low || f > r.high) {
      return "sweep: " + mhz(f) + " MHz is outside the " + chip.label + "'s range, " + mhz(r.low) + " to " +
             mhz(r.high) + " MHz";
    }
  }
  if (from > to) return "sweep: FROM is above TO";
  int64_t last = (to - from) / step;  // the steps after the first; a STEP beyond TO leaves only FROM
  if (last >= most_steps) return "sweep: more than " + std::to_string(most_steps) + " steps; a larger STEP";
  // Below and above a prescaler's edge: the settings hold for both ends.
  for (int64_t f : {from, to}) {
    PllTuning end = tuner.tuning(f);
    if (!end.fault.empty()) return "sweep: " + end.fault;
  }
  *span = {from, to, step, last};
  return "";
}

int run_sweep(const Options& o, const PllChip* known) {
  const PllChip& chip = *known;
  Tuner tuner = tuner_of(o, chip, o.address);
  int address = tuner.address();
  Bus bus;
  Sweep s{bus, tuner, chip, o.dwell >= 0 ? o.dwell : 10, o.wait_ms >= 0 ? o.wait_ms : 100};
  SweepSpan span;
  if (std::string error = sweep_span(o, tuner, 100000, &span); !error.empty()) {
    fail(status_usage, error);
  }
  auto [from, to, step, last] = std::tuple(span.from, span.to, span.step, span.last);
  if (o.edges && !chip.has_status) fail(status_usage, std::string("--edges: the ") + chip.label + " has no lock to read");
  PllTuning top = tuner.tuning(to), bottom = tuner.tuning(from);
  open_bus(bus, o, chip, address);
  if (!o.force) refuse_held_address(bus, address);
  // Steps outside the data sheet's range are swept all the same, said once.
  bool above = pll_outside_datasheet(chip, top.divider, top.step) > 0;
  bool below = pll_outside_datasheet(chip, bottom.divider, bottom.step) < 0;
  if (above || below) {
    say("warning: the sweep drives the oscillator " + std::string(above && below ? "outside" : above ? "above" : "below") +
        " the " + chip.label + "'s data-sheet range (" + datasheet_range(chip) + " MHz); swept all the same");
  }

  // Ctrl-C ends the sweep where it is, with its summary, the port given back.
  struct sigaction stop = {}, before = {};
  stop.sa_handler = [](int) { interrupted = 1; };
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, &before);

  if (o.csv) std::printf("asked,divider,tuned,acknowledged,locked,status,adc,lock_ms\n");
  else if (!o.json) {
    std::printf("%14s %8s %14s  %-4s %-4s %-6s %3s %8s\n", "asked MHz", "divider", "tuned MHz", "ack", "lock",
                "status", "ADC", "lock ms");
  }
  std::vector<Point> points;
  bool reader = true;
  for (int64_t i = 0; i <= last && !interrupted && reader; ++i) {
    int64_t hz = from + i * step;
    Point p;
    reader = measure(s, hz, &p);
    points.push_back(p);
    print_point(o, p, chip.has_status);
    if (stdout_lost()) break;
  }
  auto runs = lock_runs(points);
  Edges edges;
  edges.low_inside = !runs.empty() && runs.front().first > 0;
  edges.high_inside = !runs.empty() && runs.back().second + 1 < points.size();
  if (o.edges && !interrupted && reader) {
    if (edges.low_inside) edges.lowest = bisect(s, points[runs.front().first - 1], points[runs.front().first], &edges.tunes);
    if (edges.high_inside) edges.highest = bisect(s, points[runs.back().second + 1], points[runs.back().second], &edges.tunes);
  }
  sigaction(SIGINT, &before, nullptr);
  close_bus(bus);

  print_summary(o, chip, points, runs, edges);
  int step_unit = step >= 1000000 ? 6 : step >= 1000 ? 3 : 0;
  std::string title = std::string(chip.label) + " swept from " + mhz(from) + " to " + mhz(to) + " MHz in steps of " +
                      in_unit(step, step_unit) + " " + unit_name(step_unit);
  if (!o.plot.empty() && !write_plot(o.plot, points, title, from, points.empty() ? to : points.back().asked)) {
    fail(status_bus, "--plot: cannot write " + shown(o.plot));
  }
  if (interrupted) {
    say("sweep interrupted");
    return 128 + SIGINT;
  }
  return status_done;
}
