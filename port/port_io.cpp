// SPDX-License-Identifier: MIT
// The port layer: direct port I/O, the virtual bench, or an adapter's device
// file (a tty or a ppdev port), chosen by IIC_PORT at the first port access.
#include "port/port_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <time.h>
#include <unistd.h>

#include "port/port_backend.h"
#include "port/port_select.h"
#include "port/port_value.h"
#include "sim/bench.h"
#include "port/port_wiring.h"
#include "trace/bus_trace.h"
#include "util/context.h"
#include "util/notice.h"
#include "util/shutdown.h"
#include "util/text.h"
#include "util/privilege.h"

namespace {

const PortBackend bench_ports = {bench::grant, bench::read, bench::write};

// A port that could not be chosen, where nobody ends the run for it: access
// is refused, reads find nothing driven, writes go nowhere.
const PortBackend no_ports = {[](int32_t, int32_t, int32_t on) -> int32_t { return on ? -1 : 0; },
                              [](int32_t) -> int32_t { return 0xFF; }, [](int32_t, int32_t) {}};

// A bus's port: the backend chosen, the accesses made, the failure kept.
struct Ports {
  const PortBackend* backend = nullptr;
  uint64_t accesses = 0;
  bool keep_failures = false;
  int failed_status = 0;
  int failed_errno = 0;
  std::string failed_line;
  std::string value_label = "IIC_PORT";  // where the value came from, for messages
};
const ContextRef<Ports, ContextSlot::ports> ports;  // the bus in use

std::atomic<uint64_t> system_calls{0};  // the process's, every bus's

// The bench decodes its own bus, the cable its samples; the other backends
// are followed at the seam.
bool tapped() { return ports->backend == &direct_ports || ports->backend == &device_ports; }

// Waveform time: one step per access on the bench; two on the seam, so that
// a level that a read finds changed can be placed before the clock edge
// that sampled it.
uint64_t end_time() {
  if (ports->backend == &ftdi_ports) return ftdi_time();
  return tapped() ? 2 * ports->accesses + 1 : ports->accesses + 1;
}

std::string finish_outputs() {
  if (tapped()) tap_flush();
  return bustrace::finish(ports->accesses, end_time());
}

// The line tap settles what it holds back; not from a signal, whose end of
// the files takes the levels as they stand.
int settle_tap(int status, bool from_signal) {
  if (!from_signal && tapped()) tap_flush();
  return status;
}

// A file that could not be written makes a run that would have ended well
// end with status 1.
int finish_files(int status, bool from_signal) {
  if (from_signal) {
    bustrace::finish_from_signal();
    return status;
  }
  if (status == 2) bustrace::discard_created();
  std::string error = bustrace::finish(ports->accesses, end_time());
  if (error.empty()) return status;
  notice(error);
  return status == 0 ? 1 : status;
}

const PortBackend* chosen() {
  if (ports->backend == nullptr) port_select(privilege_getenv("IIC_PORT"));
  return ports->backend;
}

}  // namespace

void count_system_call() { system_calls.fetch_add(1, std::memory_order_relaxed); }

void wait_one_microsecond() {
  timespec start, t;
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    clock_gettime(CLOCK_MONOTONIC, &t);
  } while ((t.tv_sec - start.tv_sec) * 1000000000LL + (t.tv_nsec - start.tv_nsec) < 1000);
}

uint64_t port_system_calls() { return system_calls; }

void port_fail(int status, const std::string& line, int error) {
  // Serving the C API, whose port_write cannot report, the seam has the
  // program that owns the run end it here (2 of 3, ARCHITECTURE.md).
  if (!ports->keep_failures) shutdown_give_up(status, line);
  if (ports->failed_status != 0) return;  // the first failure is the one that counts
  ports->failed_status = status;
  ports->failed_errno = error != 0 ? error : status == 2 ? EINVAL : EIO;
  ports->failed_line = line;
}

void port_keep_failures(bool keep) { ports->keep_failures = keep; }

int port_failure(std::string* line, int* error) {
  if (line != nullptr) *line = ports->failed_line;
  if (error != nullptr) *error = ports->failed_errno;
  return ports->failed_status;
}

int port_try_select(const char* iic_port, std::string* why) {
  finish_outputs();
  ports->failed_status = 0;
  ports->failed_errno = 0;
  ports->failed_line.clear();
  ports->backend = nullptr;
  ports->accesses = 0;
  PortValue value;
  if (parse_port_value(iic_port ? iic_port : "", &value, why) != 0) return 2;
  const PortBackend* next = nullptr;
  switch (value.kind) {
    case PortValue::Kind::direct:
      next = &direct_ports;
      direct_configure(value.address);
      break;
    case PortValue::Kind::bench:
      next = &bench_ports;
      if (bench::configure(value.bench.c_str(), why) != 0) return 2;
      break;
    case PortValue::Kind::device:
      next = &device_ports;
      device_configure(value);
      break;
    case PortValue::Kind::ftdi:
      // The cable carries the serial adapter's lines only: a program
      // linked with the parallel adapter is refused before it is touched.
      if (port_wiring() != nullptr && port_wiring()->port != port_kind::uart) {
        *why = "ftdi: drives the serial adapter, not the parallel one: use the program without -lpt";
        return 2;
      }
      next = &ftdi_ports;
      break;
  }
  ports->backend = next;
  if (next == &bench_ports) bench::on_fault([](const std::string& line) { port_fail(3, line); });
  bustrace::on_failure([](const std::string& line) { port_fail(1, line); });
  shutdown_register(Teardown::tap, settle_tap);
  shutdown_register(Teardown::files, finish_files);
  bustrace::count_accesses(&ports->accesses, tapped() ? 2 : 1);
  std::string error = bustrace::open_outputs(tapped() ? "500 ns" : "1 us");
  if (!error.empty()) {
    port_fail(2, error);  // the file's own line, which names its variable
    *why = error;
    return 2;
  }
  // The cable is opened when it is chosen: its samples start the waveform.
  if (value.kind == PortValue::Kind::ftdi) {
    if (int status = ftdi_configure(value, why)) {
      ports->backend = nullptr;
      return status;
    }
  }
  return 0;
}

void port_select(const char* iic_port) {
  std::string why;
  int status = port_try_select(iic_port, &why);
  if (status == 0) return;
  // The seam serving the C API (port_grant, port_read, port_write choose
  // the port when first called) has no way to report: a program that owns
  // the run ends it, as above. A failure of the port's own (a transcript's
  // file) has been told already; the first one counts.
  port_fail(status, port_value_prefix() + why);
  ports->backend = &no_ports;
}

void port_name_value(const char* label) { ports->value_label = label; }

std::string port_value_label() { return ports->value_label; }

std::string port_value_prefix() {
  const std::string& label = ports->value_label;
  return label.empty() ? "" : label + ": ";
}

extern "C" int32_t port_grant(int32_t base, int32_t count, int32_t on) {
  const PortBackend* b = chosen();
  int32_t result = b->grant(base, count, on);
  if (tapped() && result == 0) {
    if (on) {
      tap_granted(base, port_wiring());
    } else {
      tap_released(base);
    }
  }
  return result;
}

extern "C" int32_t port_read(int32_t port) {
  Ports& p = *ports;
  if (p.backend == nullptr) chosen();
  int32_t value = p.backend->read(port);
  ++p.accesses;
  if (p.backend == &direct_ports || p.backend == &device_ports) tap_read(port, value, p.accesses);
  return value;
}

extern "C" void port_write(int32_t port, int32_t value) {
  Ports& p = *ports;
  if (p.backend == nullptr) chosen();
  p.backend->write(port, value);
  ++p.accesses;
  if (p.backend == &direct_ports || p.backend == &device_ports) tap_write(port, value & 0xFF, p.accesses);
}
