// SPDX-License-Identifier: MIT
// What every backend reports to: the failure of a bus's port, kept or ended
// on; where the port value came from, for messages; the count of system
// calls. The backends and the seam call down to it; it calls none of them.
#include <cerrno>
#include <atomic>
#include <string>

#include "port/port_backend.h"
#include "port/port_select.h"
#include "util/context.h"
#include "util/shutdown.h"

namespace {

// A bus's failure: the first one kept, or ended on; and where its port
// value came from.
struct Failure {
  bool keep = false;
  int status = 0;
  int error = 0;
  std::string line;
  std::string value_label = "IIC_PORT";  // where the value came from, for messages
};
Failure& failure_of(BusContext* c) { return context_state<Failure>(c); }

std::atomic<uint64_t> system_calls{0};  // the process's, every bus's

}  // namespace

void count_system_call() { system_calls.fetch_add(1, std::memory_order_relaxed); }

uint64_t port_system_calls() { return system_calls; }

void port_fail(BusContext* c, int status, const std::string& line, int error) {
  Failure& f = failure_of(c);
  // Serving the C API, whose port_write cannot report, the seam has the
  // program that owns the run end it here (2 of 3, ARCHITECTURE.md).
  if (!f.keep) shutdown_give_up(status, line);
  if (f.status != 0) return;  // the first failure is the one that counts
  f.status = status;
  f.error = error != 0 ? error : status == 2 ? EINVAL : EIO;
  f.line = line;
}

void port_keep_failures(BusContext* c, bool keep) { failure_of(c).keep = keep; }

int port_failure(BusContext* c, std::string* line, int* error) {
  const Failure& f = failure_of(c);
  if (line != nullptr) *line = f.line;
  if (error != nullptr) *error = f.error;
  return f.status;
}

void port_failure_clear(BusContext* c) {
  Failure& f = failure_of(c);
  f.status = 0;
  f.error = 0;
  f.line.clear();
}

void port_name_value(BusContext* c, const char* label) { failure_of(c).value_label = label; }

std::string port_value_label(BusContext* c) { return failure_of(c).value_label; }

std::string port_value_prefix(BusContext* c) {
  const std::string& label = failure_of(c).value_label;
  return label.empty() ? "" : label + ": ";
}
