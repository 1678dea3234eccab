// SPDX-License-Identifier: MIT
// The transcript (IIC_TRACE) and the waveform (IIC_VCD) of a run: an I2C
// decoder fed with the levels of SCL and SDA, on the bench and on every real
// port backend alike.
#ifndef PLLTUNE_TRACE_BUS_TRACE_H
#define PLLTUNE_TRACE_BUS_TRACE_H

#include <cstdint>
#include <string>
#include <vector>

struct BusContext;  // util/context.h: the bus whose files they are

namespace bustrace {

struct BusEvent {
  enum Kind { start, byte, stop } kind;
  int value;  // the byte
  bool ack;   // acknowledged (SDA low on the ninth clock)
  bool operator==(const BusEvent& o) const { return kind == o.kind && value == o.value && ack == o.ack; }
};
std::string describe(const BusEvent& e);

// Follows SCL and SDA and tells the starts, bytes and stops it sees.
class Decoder {
 public:
  // The levels of both lines now; appends what they completed to events.
  void lines(bool scl, bool sda, std::vector<BusEvent>* events);
  // Sets the levels without decoding (power-on, a new bench).
  void reset(bool scl, bool sda);
  bool in_transfer() const { return in_transfer_; }
  // The transcript of the transfer under way, and the finished line of the
  // last one (taken once).
  const std::string& pending() const { return line_; }
  std::string take_line();
  bool line_ready() const { return !done_.empty(); }

 private:
  bool scl_ = true;
  bool sda_ = true;
  bool in_transfer_ = false;
  bool reading_ = false;
  int bit_ = 0;
  int shift_ = 0;
  int byte_index_ = 0;
  std::string line_;
  std::string done_;
};

// Opens the files named by IIC_TRACE and IIC_VCD, if set; time steps of the
// waveform are called timescale ("1 us"). Both are checked before either is
// truncated. Returns "" when done, else one line naming the variable, the
// path and the reason.
std::string open_outputs(BusContext* c, const char* timescale);
// The same with the paths given (nullptr: none).
std::string open_outputs(BusContext* c, const char* timescale, const char* trace_path, const char* vcd_path);
// The line levels at a time of the waveform: written to the waveform when
// they change and decoded into the transcript. events, when given, receives
// what they completed.
void lines(BusContext* c, uint64_t time, bool scl, bool sda, std::vector<BusEvent>* events = nullptr);
// Sets the levels the waveform starts from.
void reset_lines(BusContext* c, bool scl, bool sda);
// A line of its own in the transcript (what a chip made of a write).
void note(BusContext* c, const std::string& text);
// Who hears of a file that cannot be written any more (the port layer,
// which ends the run or reports it to its caller): the line that names the
// file and the reason, with the bus's context. The file is closed; without
// a listener the run goes on without it and finish says so.
using FailureListener = void (*)(BusContext* c, const std::string& line);
void on_failure(BusContext* c, FailureListener listener);

// Ends both files: the unfinished transfer, the count of port accesses and a
// last timestamp (end_time, or later than the last change). Nothing happens
// when none is open. Returns "" or the line that says which file could not
// be written, and why.
std::string finish(BusContext* c, uint64_t accesses, uint64_t end_time);

// Where the count of port accesses is, and the waveform's steps per access:
// for the ends of both files written when a signal ends the run. A file
// that cannot be written ends the run with one line on standard error and
// status 1.
void count_accesses(BusContext* c, const uint64_t* accesses, int steps_per_access);
bool open(BusContext* c);

// A run refused before it started (status 2) leaves no file it made: the
// files this run created are closed and taken away.
void discard_created(BusContext* c);

// Ends both files from a signal handler: async-signal-safe.
void finish_from_signal(BusContext* c);

}  // namespace bustrace

#endif
