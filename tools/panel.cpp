// SPDX-License-Identifier: MIT
// The front panel's instrument: tunes, the lock lamp read, memories, a
// sweep and a scan, on the bus plltune serve opened, said to every client.
#include "tools/panel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "bus/transport.h"
#include "tools/plltune.h"
#include "tools/tuner_file.h"
#include "util/channel_plan.h"
#include "util/number.h"
#include "util/text.h"

using nlohmann::json;

namespace {

// A sweep is a few thousand steps at most: each is a tune and a read.
constexpr int64_t most_sweep_points = 4000;
// The knob's turn at once, and its step, Hz.
constexpr int64_t most_knob_steps = 1000;
// With at most 1000 steps of at most 1000000000 Hz, the product in knob() stays within
// 1000000000000, far inside 64 bits, so it can't overflow before it is clamped.
constexpr int64_t largest_knob_step = 1000000000;
// After each tune, the settling before the lamp is read, and how long it is
// read for lock, 1 ms apart.
constexpr int sweep_dwell_ms = 5;
// The first read comes after the dwell whatever this is. A step that finds no lock costs about 55
// ms plus its transfers, so 4000 of them take some four minutes.
constexpr int sweep_wait_ms = 50;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// hamlib's codes: RIG_EINVAL, RIG_EIO.
constexpr int rprt_invalid = -1;
// tune_hz() gives the invalid code when the frequency was refused before anything was sent, and
// this one when the bus was closed, failed or got no acknowledge.
constexpr int rprt_io = -6;

// JSON text with any byte that is no UTF-8 replaced: a client always gets JSON.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

Panel::Panel(const Options& o, Bus& bus, const Tuner& tuner)
    : o_(o), bus_(bus), tuner_(tuner), chip_(tuner_.chip()), address_(tuner_.address()), memories_(o.memories) {
  // A client that connects before anything was told still gets a state from snapshot_then().
  last_state_ = state_locked();
}

// Both threads use this object's members, and a std::thread destroyed while joinable ends the
// program, so they are joined first.
Panel::~Panel() { stop(); }

// The locks are taken in the order sweep_owner_, lock_, told_ throughout; another order could
// deadlock. The listener is called with lock_ and told_ held, so it must not call back into a
// method that takes either.
void Panel::listen(Listener listener) {
  std::lock_guard<std::mutex> hold(lock_);
  std::lock_guard<std::mutex> told(told_);
  listener_ = std::move(listener);
}

// To be called once: assigning over a thread that still runs ends the program.
void Panel::start() { reader_ = std::thread([this] { reads(); }); }

void Panel::stop() {
  {
    // Set under lock_, so that reads() can't test the flag, miss the notification and then sleep
    // its whole second. The lock is given back before the joins, since both threads need it to
    // finish.
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  {
    // While this is held no sweep() can clear sweep_stop_ between its being set here and the join.
    std::lock_guard<std::mutex> owner(sweep_owner_);
    sweep_stop_ = true;
    join_sweep();
  }
  if (reader_.joinable()) reader_.join();
}

// For callers that hold lock_ but not told_. Those that change the sweep's or scan's data take
// told_ themselves and call tell_told(), so that the change and its message are one step to a new
// client.
void Panel::tell_locked(const std::string& message, bool state) {
  std::lock_guard<std::mutex> told(told_);
  tell_told(message, state);
}

void Panel::tell_told(const std::string& message, bool state) {
  // Only a state is kept as text; the sweep's and the scan's messages are built anew from their
  // data for a new client.
  if (state) last_state_ = message;
  if (listener_) listener_(message, state);
}

// Every tuning and status read passes here, so a failure closes the bus wherever it happens.
// Callers that go on must look at bus_open_ again, and must not tell the state a second time.
int Panel::transfer(iic_msg* messages, int count) {
  if (!bus_open_) return -ENODEV;
  int done = transport_transfer(&bus_.transport, messages, count);
  if (done < 0) bus_failed_locked(done);
  return done;
}

// The tune is kept, for reopen() to send again, but the status is dropped as it no longer
// describes the chip. The state is told after bus_open_ is cleared, so that it carries the error.
std::string Panel::bus_failed_locked(int error) {
  // An adapter unplugged: said, closed, and opened again when asked.
  transport_failure(&bus_.transport, bus_.description, error, &bus_error_);
  transport_close(&bus_.transport);
  bus_open_ = false;
  status_ = -1;
  tell_locked(state_locked(), true);
  return bus_error_;
}

int Panel::send_tuning_locked(PllTuning* t) {
  return tuner_.send([this](iic_msg* m, int count) { return transfer(m, count); }, &bus_.sent, t);
}

int Panel::status_byte_locked(uint8_t* byte) {
  return tuner_.read_status([this](iic_msg* m, int count) { return transfer(m, count); }, byte);
}

bool Panel::read_status_locked() {
  uint8_t byte = 0;
  int done = status_byte_locked(&byte);
  // Tells a status never asked for from one that got no answer; status_ is -1 in both cases, a
  // value no byte from 0 to 255 can have.
  status_read_ = true;
  status_ = done == 1 ? byte : -1;
  return done == 1;
}

// Needs lock_. Returns "" when the chip acknowledged. A tune without acknowledge is still recorded
// and shown as such; one lost to a bus failure is not, and the tune before it stays.
std::string Panel::send_locked(Tune tune) {
  if (!bus_open_) return "the bus is closed (" + bus_error_ + "): reopen it first";
  sweep_stop_ = true;  // a tune takes over from a sweep
  PllTuning& t = tune.tuning;
  int done = send_tuning_locked(&t);
  if (done < 0) return bus_error_;
  has_tune_ = true;
  tune_ = tune;
  acknowledged_ = done == 1;
  status_ = -1;
  status_read_ = false;
  if (acknowledged_ && chip_.has_status) read_status_locked();
  // If the status read closed the bus, bus_failed_locked() has already told the state.
  if (bus_open_) tell_locked(state_locked(), true);
  if (!bus_open_) return bus_error_;
  return acknowledged_ ? "" : "the " + std::string(chip_.label) + " at " + address_text(address_) + " did not acknowledge";
}

// With own, the panel's tuner works out the tune; otherwise one is made from the options in q, as
// a memory with options of its own needs. refused is set when the tune was turned down before the
// bus was touched.
std::string Panel::tune_options_locked(Options q, bool* refused, bool own) {
  TunerTune tune;
  std::string error = (own ? tuner_ : tuner_of(q, chip_, address_)).tune_for(ask_of(q), &tune);
  if (refused != nullptr) *refused = !error.empty();
  if (!error.empty()) return error;
  error = send_locked({tune.frequency, q.memory.empty() ? q.frequency_text : q.memory, tune.what, q.channel, tune.tuning});
  // What was asked less what the chip was handed: asked 1296.5 MHz and handed 1152.5 MHz, it is
  // 144 MHz. tuned() and save_memory() add it back, and knob() leaves it alone. The test keeps the
  // old offset when the send failed and another tune is still in force.
  if (has_tune_ && tune_.frequency == tune.frequency) offset_ = tune.asked - tune.frequency;
  return error;
}

std::string Panel::tune_text(const std::string& typed) {
  std::string text = typed;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (text.empty()) return "type a frequency (1296.5M, 1.2G), a channel or a memory";
  if (text.size() > 64) return "'" + shown(text, 64) + "' is not a frequency";
  std::lock_guard<std::mutex> hold(lock_);
  // Each tune starts from the program's options, so what one memory set does not last into the
  // next.
  Options q = o_;
  q.frequency_text = text;
  q.memory.clear();
  MemoryValue split;
  // Only the whole name matches. The memory's value is taken into q before the text is read below,
  // so a memory goes through the same reading as typed text.
  for (const auto& [name, value] : memories_) {
    if (name != text) continue;
    if (std::string error = take_memory(name, value, &q, &split); !error.empty()) return error;
  }
  // Bare digits are MHz, as on the knob; under a TV plan they are its channels.
  const std::string& word = q.frequency_text;
  const ChannelPlan* plan = channel_plan_named(q.plan);
  std::string reading = plan == nullptr || plan->fm ? bare_mhz(word) : word;
  std::string error = parse_frequency_or_channel(reading, q, &q.frequency, &q.frequency_unit, &q.channel);
  if (!error.empty()) return error;
  error = tune_options_locked(q, nullptr, split.options.empty());
  // Kept only after success: save_memory() writes them behind the frequency, so a memory made from
  // a tuned memory keeps its options.
  if (error.empty()) memory_options_ = memory_options_text(split.options);
  return error;
}

std::string Panel::tune_hz(int64_t hz, int* rprt) {
  std::lock_guard<std::mutex> hold(lock_);
  Options q = o_;
  q.frequency = hz;
  q.frequency_unit = 0;
  q.frequency_text = std::to_string(hz);
  q.channel.clear();
  q.memory.clear();
  bool refused = false;
  std::string error = tune_options_locked(q, &refused);
  if (error.empty()) memory_options_.clear();
  *rprt = error.empty() ? 0 : refused ? rprt_invalid : rprt_io;
  return error;
}

// As the terminal's knob turns: the frequency handed to the chip moved by
// whole steps, kept in the chip's range.
std::string Panel::knob(int64_t steps, int64_t step) {
  // Checked before the multiplication below, which relies on these limits.
  if (steps < -most_knob_steps || steps > most_knob_steps || step < 1 || step > largest_knob_step) {
    return "the knob turns by 1 Hz to 1 GHz a step, at most " + std::to_string(most_knob_steps) + " steps at once";
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (!has_tune_) return "tune a frequency first: the knob turns from it";
  // Near the top the knob stops at the limit: from 1299.9 MHz, 3 steps of 100 kHz would give
  // 1300.2 MHz, which a range ending at 1300 MHz turns into 1300 MHz.
  int64_t f = std::clamp(tune_.frequency + steps * step, tuner_.range().low, tuner_.range().high);
  PllTuning t = tuner_.tuning(f);
  // Returned before anything is sent, so the chip and the recorded tune stay as they were.
  if (!t.fault.empty()) return t.fault;
  return send_locked({f, in_unit(f, 6) + "M", "", "", t});
}

std::string Panel::save_memory(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  if (o_.tuner.empty()) return "memories are kept in a named tuner's file: serve with -t NAME";
  if (!has_tune_) return "tune a frequency first: a memory keeps the frequency tuned";
  // A channel is kept as its name, any other frequency as it was asked, in MHz.
  std::string value = (!tune_.channel.empty() ? tune_.channel : in_unit(tune_.frequency + offset_, 6) + "M") + memory_options_;
  std::string path;
  std::vector<std::pair<std::string, std::string>> memories;
  bool replaced = false, refused = false;
  std::string error = keep_memory(o_.tuner, name, value, &memories, &path, &replaced, &refused);
  if (!error.empty()) return error;
  // Replaced only once the file was written without error, so the clients' list matches what is
  // kept.
  memories_ = memories;
  tell_locked(state_locked(), true);
  return "";
}

std::string Panel::reopen() {
  std::lock_guard<std::mutex> hold(lock_);
  if (bus_open_) return "";
  std::string error = reopen_bus(bus_, o_, chip_, address_);
  // The new error replaces the old one and is told; the bus stays closed and the tune is kept for
  // another attempt.
  if (!error.empty()) {
    bus_error_ = error;
    tell_locked(state_locked(), true);
    return error;
  }
  bus_open_ = true;
  bus_error_.clear();
  // The chip lost its settings with its adapter: the last tune again.
  if (has_tune_) return send_locked(tune_);
  tell_locked(state_locked(), true);
  return "";
}

std::string Panel::scan() {
  std::lock_guard<std::mutex> hold(lock_);
  if (sweeping_) return "a sweep is running: stop it first";
  if (!bus_open_) return "the bus is closed (" + bus_error_ + "): reopen it first";
  // Probing touches every address in turn, so a bus that other devices of the PC share is refused
  // here.
  if (bus_.traits().shared) {
    return "the " + bus_.description + " is a bus of the PC: scan it with plltune scan, which asks first";
  }
  json found = json::array(), busy = json::array(), names = json::object();
  for (int row = 0x00; row < 0x80; row += 16) {
    int addresses[16], answers[16];
    IicProbe hows[16];
    int count = 0;
    // The reserved addresses at both ends are left out: the first row starts at 0x08 and the last
    // ends at 0x77, 8 addresses each, which with six full rows makes 112.
    for (int a = std::max(row, 0x08); a <= std::min(row + 15, 0x77); ++a, ++count) {
      addresses[count] = a;
      hows[count] = transport_default_probe(bus_.transport, a);
    }
    if (count == 0) continue;
    transport_probe_all(&bus_.transport, addresses, hows, count, answers);
    for (int i = 0; i < count; ++i) {
      // Other negative answers count as nobody there. These two end the scan, and the result of
      // the last whole scan is kept.
      if (answers[i] < 0 && (transport_port_failed(&bus_.transport) || answers[i] == -ETIMEDOUT)) {
        return bus_failed_locked(answers[i]);  // the same end as a transfer that fails
      }
      if (answers[i] == 1) found.push_back(addresses[i]);
      if (answers[i] == 2) busy.push_back(addresses[i]);
    }
  }
  for (const json& a : found) {
    std::string could;
    for (const PllChip* c : pll_chips) {
      // The probe uses 7-bit addresses, the chip table the 8-bit form: 0x61 becomes 0xC2. One
      // address may fit several chips, so their names are joined.
      if (pll_strapped_to(*c, a.get<int>() << 1)) could += (could.empty() ? "" : ", ") + std::string(c->name);
    }
    names[std::to_string(a.get<int>())] = could.empty() ? "at no synthesizer's address" : "could be a " + could;
  }
  {
    // snapshot_then() reads scan_ under told_ alone, so it is written and told under that lock.
    std::lock_guard<std::mutex> told(told_);
    scan_ = {{"type", "scan"}, {"found", found}, {"busy", busy}, {"names", names}};
    tell_told(dump(scan_), false);
  }
  // A probe read the chip's status: the lamp is read again.
  if (has_tune_ && acknowledged_ && chip_.has_status) read_status_locked();
  if (bus_open_) tell_locked(state_locked(), true);
  return "";
}

std::string Panel::sweep(const std::string& from_text, const std::string& to_text, const std::string& step_text) {
  Options q = o_;
  const std::string* texts[3] = {&from_text, &to_text, &step_text};
  // The texts are checked before the running sweep is stopped, so a mistyped request leaves it
  // going.
  for (int i = 0; i < 3; ++i) {
    if (texts[i]->size() > 32) return "'" + shown(*texts[i], 32) + "' is not a frequency";
    q.sweep_texts[i] = bare_mhz(*texts[i]);  // bare digits are MHz, as on the knob
  }
  SweepSpan span;
  if (std::string error = sweep_span(q, tuner_, most_sweep_points, &span); !error.empty()) return error;
  // One sweep at a time, whoever asks: the one running is stopped and
  // joined before the next starts, by one caller at a time.
  std::lock_guard<std::mutex> owner(sweep_owner_);
  sweep_stop_ = true;
  // Joined before lock_ is taken: sweep_run() needs lock_ to reach its end, and waiting for it
  // with the lock held would hang.
  join_sweep();
  std::lock_guard<std::mutex> hold(lock_);
  if (!bus_open_) return "the bus is closed (" + bus_error_ + "): reopen it first";
  // Cleared only now that the old thread is gone, which might otherwise miss its stop and run on.
  sweep_stop_ = false;
  {
    std::lock_guard<std::mutex> told(told_);
    sweeping_ = true;
    sweep_from_ = span.from;
    sweep_to_ = span.to;
    sweep_step_ = span.step;
    points_.clear();
    tell_told(sweep_message_locked(), false);
  }
  // The thread's first lock waits until this method returns, so the message of the empty sweep
  // comes before its first point.
  sweeper_ = std::thread([this, span] { sweep_run(span.from, span.step, span.last); });
  return "";
}

// Returns at once. The sweep sees the flag at its next step, so the point being measured may still
// be told.
void Panel::stop_sweep() { sweep_stop_ = true; }

void Panel::join_sweep() {
  if (sweeper_.joinable()) sweeper_.join();
}

// last is the index of the last point, not a count: from 1296 MHz in steps of 1 MHz, a last of 4
// gives five points, up to 1300 MHz.
void Panel::sweep_run(int64_t from, int64_t step, int64_t last) {
  bool had = false, stopped = false;
  Tune before;
  {
    std::lock_guard<std::mutex> hold(lock_);
    had = has_tune_;
    before = tune_;
  }
  for (int64_t i = 0; i <= last && !stopped; ++i) {
    int64_t f = from + i * step;
    // Taken anew for each step and released while sleeping, so that a tune or a stop gets in
    // between.
    std::unique_lock<std::mutex> hold(lock_);
    if (sweep_stop_ || stopping_ || !bus_open_) {
      stopped = true;
      break;
    }
    PllTuning t = tuner_.tuning(f);
    // The two -1 mean not read. A frequency with a fault is kept as such a point without being
    // sent, so the points stay in step with their indexes.
    Point p = {f, t.tuned, -1, -1};
    if (t.fault.empty()) {
      bool acknowledged = send_tuning_locked(&t) == 1;
      hold.unlock();
      sleep_ms(sweep_dwell_ms);
      hold.lock();
      auto start = std::chrono::steady_clock::now();
      // bus_open_ is looked at again because the lock was released. The last reading stands:
      // locked is 1 as soon as lock is seen, 0 if 50 ms pass without it, -1 if no status came.
      while (acknowledged && chip_.has_status && bus_open_) {
        uint8_t byte = 0;
        if (status_byte_locked(&byte) != 1) break;
        p.locked = pll_decode_status(byte).locked ? 1 : 0;
        p.adc = pll_decode_status(byte).adc;
        if (p.locked || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(sweep_wait_ms)) break;
        hold.unlock();
        sleep_ms(1);
        hold.lock();
      }
    }
    std::lock_guard<std::mutex> told(told_);
    points_.push_back(p);
    tell_told(dump({{"type", "point"}, {"i", points_.size() - 1}, {"p", {p.asked, p.tuned, p.locked, p.adc}}}), false);
  }
  // Held from here to the end, so no other tune comes between the old one being sent again and the
  // sweep being said to be over.
  std::lock_guard<std::mutex> hold(lock_);
  // Run to its end, the sweep leaves the chip where it was before it is
  // said to be over; stopped by a tune, it leaves it to that tune.
  if (!stopped && had && bus_open_) send_locked(before);
  {
    std::lock_guard<std::mutex> told(told_);
    sweeping_ = false;
    tell_told(sweep_message_locked(), false);
  }
  if (bus_open_) tell_locked(state_locked(), true);
}

void Panel::reads() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    // The wait releases lock_, so requests go on meanwhile; it ends after a second or when stop()
    // notifies.
    wake_.wait_for(hold, std::chrono::seconds(1));
    if (stopping_) break;
    // A sweep reads the status itself, and one read in between would be of a passing frequency.
    if (sweeping_ || !bus_open_ || !has_tune_ || !acknowledged_ || !chip_.has_status) continue;
    int before = status_;
    read_status_locked();
    // Told only when the byte changed, so an unchanging lamp sends nothing each second.
    if (bus_open_ && status_ != before) tell_locked(state_locked(), true);
  }
}

namespace {

// A missing key or a value of another type reads as "", which the method asked then answers with
// its own error.
std::string text_of(const json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_string() ? it->get<std::string>() : "";
}

// A whole number of a message, read as the command line reads one: its
// digits as JSON has them (and a sign), within low and high.
bool whole_of(const json& m, const char* key, int64_t low, int64_t high, int64_t* value) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number_integer()) return false;
  std::string digits = it->dump();
  bool negative = !digits.empty() && digits[0] == '-';
  int64_t v = 0;
  // The sign is taken off first, so the limit is the larger magnitude: 1000 for -1000 to 1000.
  // Reading the digits, not a converted integer, keeps a number beyond 64 bits from wrapping into
  // the range.
  if (!parse_number(digits.substr(negative ? 1 : 0), 0, std::max(-low, high), &v)) return false;
  *value = negative ? -v : v;
  return *value >= low && *value <= high;
}

}  // namespace

std::string Panel::request(const std::string& text) {
  // Parsing without exceptions gives a discarded value for bad JSON, which is no object and so
  // gets the error reply below.
  json m = json::parse(text, nullptr, false);
  if (!m.is_object()) return dump({{"type", "reply"}, {"id", nullptr}, {"error", "not a message of the panel"}});
  // Sent back as it came, whatever its type, so the client can match the reply to its request.
  json id = m.contains("id") ? m["id"] : json(nullptr);
  std::string op = text_of(m, "op"), error;
  if (op == "tune") {
    error = tune_text(text_of(m, "frequency"));
  } else if (op == "knob") {
    auto steps = m.find("steps"), step = m.find("step");
    int64_t turn = 0, by = 0;
    if (steps == m.end() || step == m.end() || !steps->is_number_integer() || !step->is_number_integer()) {
      error = "the knob takes steps and step, whole numbers";
    } else if (!whole_of(m, "steps", -most_knob_steps, most_knob_steps, &turn)) {
      error = "steps must be a whole number from " + std::to_string(-most_knob_steps) + " to " +
              std::to_string(most_knob_steps);
    } else if (!whole_of(m, "step", 1, largest_knob_step, &by)) {
      error = "the knob turns by 1 Hz to 1 GHz a step";
    } else {
      error = knob(turn, by);
    }
  } else if (op == "save") {
    error = save_memory(text_of(m, "memory"));
  } else if (op == "sweep") {
    error = sweep(text_of(m, "from"), text_of(m, "to"), text_of(m, "step"));
  } else if (op == "stop") {
    // The reply says the stop was accepted; that the sweep is over comes later, as a sweep
    // message.
    stop_sweep();
  } else if (op == "scan") {
    error = scan();
  } else if (op == "reopen") {
    error = reopen();
  } else {
    error = "no such request: '" + shown(op, 32) + "'";
  }
  return dump({{"type", "reply"}, {"id", id}, {"error", error.empty() ? json(nullptr) : json(error)}});
}

// Gives the frequency in the terms it was asked in: a chip at 1152.5 MHz with an offset of 144 MHz
// is 1296.5 MHz. The value means something only when true is returned.
bool Panel::tuned(int64_t* hz) {
  std::lock_guard<std::mutex> hold(lock_);
  *hz = tune_.tuning.tuned + offset_;
  return has_tune_;
}

void Panel::snapshot_then(const std::function<void(const std::vector<std::string>&)>& then) {
  // Under told_ alone: a new client waits for no tune, scan or sweep step.
  std::lock_guard<std::mutex> told(told_);
  // then is called with told_ held, so a client added in it neither misses a message nor gets one
  // twice. It must not call back into the panel for anything that takes told_.
  std::vector<std::string> messages = {last_state_};
  if (sweep_step_ > 0) messages.push_back(sweep_message_locked());
  if (!scan_.is_null()) messages.push_back(dump(scan_));
  then(messages);
}

// The lock meant is told_, since snapshot_then() calls this without lock_.
std::string Panel::sweep_message_locked() const {
  json points = json::array();
  for (const Point& p : points_) points.push_back({p.asked, p.tuned, p.locked, p.adc});
  // The lock ranges: each run of locked steps, from its first to its last.
  json ranges = json::array();
  // With steps 1, 2, 3 and 5 locked there are two ranges, from 1 to 3 and from 5 to 5. A step not
  // read ends a run like one not locked.
  for (size_t i = 0; i < points_.size(); ++i) {
    if (points_[i].locked != 1) continue;
    size_t j = i;
    while (j + 1 < points_.size() && points_[j + 1].locked == 1) ++j;
    ranges.push_back({points_[i].tuned, points_[j].tuned});
    i = j;
  }
  return dump({{"type", "sweep"},   {"from", sweep_from_}, {"to", sweep_to_}, {"step", sweep_step_},
               {"running", sweeping_.load()}, {"points", points}, {"ranges", ranges}});
}

std::string Panel::state_locked() const {
  json memories = json::array();
  for (const auto& [name, value] : memories_) memories.push_back({{"name", name}, {"value", value}});
  json j = {{"type", "state"},
            {"chip", chip_.name},
            {"label", chip_.label},
            {"bus", bus_.description},
            {"bus_open", bus_open_},
            {"error", bus_open_ ? json(nullptr) : json(bus_error_)},
            {"tuner", o_.tuner.empty() ? json(nullptr) : json(o_.tuner)},
            {"memories", memories},
            {"range", {{"low", tuner_.range().low}, {"high", tuner_.range().high}}},
            {"finest", tuner_.finest_step()},
            {"knob_step", o_.knob_step > 0 ? json(o_.knob_step) : json(nullptr)},
            {"has_status", chip_.has_status},
            {"sweeping", sweeping_.load()}};
  put_address(&j, "address", address_);
  // Stays null until the first tune, and the other keys of a tune are then absent.
  j["tuned"] = nullptr;
  if (has_tune_) {
    const PllTuning& t = tune_.tuning;
    j["frequency"] = tune_.frequency;
    j["text"] = tune_.text;
    j["what"] = tune_.what;
    j["tuned"] = t.tuned;
    j["divider"] = t.divider;
    j["step"] = t.step;
    j["bytes"] = bytes_text(t.bytes, t.count);  // as sent
    j["control_first"] = t.control_first;
    j["aux"] = t.aux_count > 0 ? json(bytes_text(t.aux, t.aux_count)) : json(nullptr);
    j["acknowledged"] = acknowledged_;
    int side = pll_outside_datasheet(chip_, t.divider, t.step);
    j["outside_datasheet"] = side == 0 ? "" : side > 0 ? "above the data sheet's range" : "below the data sheet's range";
  }
  j["status"] = nullptr;
  // A negative status_ means no reading in force, and status_read then tells whether one was
  // tried.
  if (status_ >= 0) {
    PllStatus s = pll_decode_status(status_);
    j["status"] = status_;
    j["locked"] = s.locked;
    j["adc"] = s.adc;
    j["por"] = s.power_on_reset;
  } else {
    j["status_read"] = status_read_;  // read, and no answer
  }
  return dump(j);
}
