// SPDX-License-Identifier: MIT
// The front panel's instrument (plltune serve): one bus, one chip, and the
// state every page and rig-control client sees. Every operation takes the
// bus in turn and says what changed to the listener, which hands it to
// every client; none ends the run: a bus that fails is closed and said, and
// opened again when asked.
#ifndef PLLTUNE_TOOLS_PANEL_H
#define PLLTUNE_TOOLS_PANEL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bus/transfer.h"
#include "pll/pll_chip.h"
#include "tools/json.h"
#include "tools/plltune.h"
#include "tools/plltune_args.h"
#include "tuner/tuner.h"

class Panel {
 public:
  // A message for every client (JSON text) and whether it is the whole
  // state, which a newer one replaces in a client's queue.
  using Listener = std::function<void(const std::string& message, bool state)>;

  // The bus is open (open_bus) for the tuner's chip at its address; the
  // panel works it from now on, and closes it only when it fails.
  Panel(const Options& o, Bus& bus, const Tuner& tuner);
  ~Panel();
  void listen(Listener listener);
  // The status read about once a second while nothing else is asked.
  void start();
  // The sweep and the reads stopped, the bus left as it is.
  void stop();

  // Each returns "" or a line for the person who asked. The frequency as
  // typed: with its unit (bare digits are MHz), a channel, or a memory.
  std::string tune_text(const std::string& text);
  // Hz as rig control gives it (before an LNB and the IF, as tune takes
  // it); rprt receives hamlib's code.
  std::string tune_hz(int64_t hz, int* rprt);
  // The knob: steps of step Hz from the frequency tuned, kept in range.
  std::string knob(int64_t steps, int64_t step);
  // The frequency tuned kept as a memory of the named tuner.
  std::string save_memory(const std::string& name);
  std::string sweep(const std::string& from, const std::string& to, const std::string& step);
  void stop_sweep();
  std::string scan();
  std::string reopen();
  // A page's message (JSON text: {"op": "tune", "frequency": "1.2G", "id":
  // 7}, ...) done, and the reply to it: {"type": "reply", "id": 7,
  // "error": null or the line}. Every number in it is read as the command
  // line reads numbers.
  std::string request(const std::string& message);

  // What a new client is sent first (the state, the sweep, the scan),
  // handed to then while no change can come between it and the next.
  void snapshot_then(const std::function<void(const std::vector<std::string>&)>& then);
  // The frequency tuned, Hz, in the terms rig control sets it in; false
  // before the first tune.
  bool tuned(int64_t* hz);
  PllRange range() const { return tuner_.range(); }
  int64_t finest() const { return tuner_.finest_step(); }

 private:
  struct Point {
    int64_t asked, tuned;
    int locked;  // 1, 0, or -1 not read
    int adc;     // -1 not read
  };
  // Under lock_: one message; a transfer, and a bus that fails closed and
  // said (-errno); a tuning sent and the status read after it.
  int transfer(iic_msg* messages, int count);
  std::string bus_failed_locked(int error);  // said, closed: the line
  int status_byte_locked(uint8_t* byte);
  int send_tuning_locked(PllTuning* t);  // Tuner::send's result
  // A tune: the frequency handed to the chip, the text typed (a memory's
  // name), what it came from, the channel named ("" for none), its bytes.
  struct Tune {
    int64_t frequency = 0;
    std::string text, what, channel;
    PllTuning tuning{};
  };
  std::string send_locked(Tune tune);
  bool read_status_locked();
  // refused: the frequency could not be tuned (not sent).
  // own: with the panel's tuner, else with the tuner q makes (a memory's
  // options in it).
  std::string tune_options_locked(Options q, bool* refused = nullptr, bool own = true);
  std::string state_locked() const;
  std::string sweep_message_locked() const;
  // Under lock_: a change said; tell_told under told_ as well.
  void tell_locked(const std::string& message, bool state);
  void tell_told(const std::string& message, bool state);
  void reads();
  void sweep_run(int64_t from, int64_t step, int64_t last);
  void join_sweep();

  Options o_;
  Bus& bus_;
  const Tuner tuner_;
  const PllChip& chip_;
  int address_;

  mutable std::mutex lock_;
  // What a new client is sent first, and the listener, under told_, taken
  // under lock_ or alone: the last state said, the sweep's points and the
  // scan are changed under both, so a new client is given them without
  // waiting for the bus.
  std::mutex told_;
  Listener listener_;
  std::string last_state_;
  bool bus_open_ = true;
  std::string bus_error_;
  // The last tune.
  bool has_tune_ = false;
  Tune tune_;
  // What rig control asked less what the chip was handed: an LNB's
  // oscillator, less the IF added; f answers in the terms F asked in.
  int64_t offset_ = 0;
  // The options of the memory the last tune came from (" --lnb 9750M"), kept
  // with the frequency when it is kept as a memory again.
  std::string memory_options_;
  bool acknowledged_ = false;
  int status_ = -1;  // -1: not read, or no answer
  bool status_read_ = false;
  std::vector<std::pair<std::string, std::string>> memories_;
  // The sweep: its thread started and joined under sweep_owner_ alone.
  std::mutex sweep_owner_;
  std::thread sweeper_;
  std::atomic<bool> sweeping_{false}, sweep_stop_{false};
  int64_t sweep_from_ = 0, sweep_to_ = 0, sweep_step_ = 0;
  std::vector<Point> points_;
  nlohmann::json scan_ = nullptr;
  // The reads.
  std::thread reader_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

#endif
