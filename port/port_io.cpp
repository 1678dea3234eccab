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
const PortBackend no_ports = {[](BusContext*, int32_t, int32_t, int32_t on) -> int32_t { return on ? -1 : 0; },
                              [](BusContext*, int32_t) -> int32_t { return 0xFF; },
                              [](BusContext*, int32_t, int32_t) {}};

// A bus's port: the backend chosen, the accesses made.
struct Ports {
  const PortBackend* backend = nullptr;
  uint64_t accesses = 0;
};
Ports& ports_of(BusContext* c) { return context_state<Ports>(c); }

// The bench decodes its own bus, the cable its samples; the other backends
// are followed at the seam.
bool tapped(const Ports& p) { return p.backend == &direct_ports || p.backend == &device_ports; }

// Waveform time: one step per access on the bench; two on the seam, so that
// a level that a read finds changed can be placed before the clock edge
// that sampled it.
uint64_t end_time(BusContext* c) {
  const Ports& p = ports_of(c);
  if (p.backend == &ftdi_ports) return ftdi_time(c);
  if (p.backend == &bridge_ports || p.backend == &mpsse_ports) return bridge_time(c);
  return tapped(p) ? 2 * p.accesses + 1 : p.accesses + 1;
}

std::string finish_outputs(BusContext* c) {
  if (tapped(ports_of(c))) tap_flush(c);
  return bustrace::finish(c, ports_of(c).accesses, end_time(c));
}

// The line tap settles what it holds back; not from a signal, whose end of
// the files takes the levels as they stand.
int settle_tap(BusContext* c, int status, bool from_signal) {
  if (!from_signal && tapped(ports_of(c))) tap_flush(c);
  return status;
}

// A file that could not be written makes a run that would have ended well
// end with status 1.
int finish_files(BusContext* c, int status, bool from_signal) {
  if (from_signal) {
    bustrace::finish_from_signal(c);
    return status;
  }
  if (status == 2) bustrace::discard_created(c);
  std::string error = bustrace::finish(c, ports_of(c).accesses, end_time(c));
  if (error.empty()) return status;
  notice(error);
  return status == 0 ? 1 : status;
}

const PortBackend* chosen(BusContext* c) {
  Ports& p = ports_of(c);
  if (p.backend == nullptr) port_select(c, privilege_getenv("IIC_PORT"));
  return p.backend;
}

}  // namespace

void wait_one_microsecond() {
  timespec start, t;
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    clock_gettime(CLOCK_MONOTONIC, &t);
  } while ((t.tv_sec - start.tv_sec) * 1000000000LL + (t.tv_nsec - start.tv_nsec) < 1000);
}

namespace {

// The port chosen before, forgotten: its files finished, its failure and
// its accesses cleared.
Ports& forget_port(BusContext* c) {
  finish_outputs(c);
  Ports& ports = ports_of(c);
  port_failure_clear(c);
  ports.backend = nullptr;
  ports.accesses = 0;
  return ports;
}

}  // namespace

int port_try_select(BusContext* c, const char* iic_port, std::string* why) {
  PortValue value;
  if (parse_port_value(iic_port ? iic_port : "", &value, why) != 0) {
    forget_port(c);
    return 2;
  }
  return port_try_select_value(c, value, why);
}

int port_try_select_value(BusContext* c, const PortValue& value, std::string* why) {
  Ports& ports = forget_port(c);
  const PortBackend* next = nullptr;
  switch (value.kind) {
    case PortValue::Kind::direct:
      next = &direct_ports;
      direct_configure(c, value.address);
      break;
    case PortValue::Kind::bench:
      next = &bench_ports;
      if (bench::configure(c, value.bench.c_str(), why) != 0) return 2;
      break;
    case PortValue::Kind::device:
      next = &device_ports;
      device_configure(c, value);
      break;
    case PortValue::Kind::ftdi:
      // The cable carries the serial adapter's lines only: a program
      // linked with the parallel adapter is refused before it is touched.
      if (port_wiring(c) != nullptr && port_wiring(c)->port != port_kind::uart) {
        *why = "ftdi: drives the serial adapter, not the parallel one: use the program without -lpt";
        return 2;
      }
      next = &ftdi_ports;
      break;
    case PortValue::Kind::ch341:
    case PortValue::Kind::mpsse: {
      // The adapter makes I2C from commands: it has no lines for a bus
      // module that drives them.
      std::string scheme = value.kind == PortValue::Kind::ch341 ? "ch341:" : "mpsse:";
      if (port_wiring(c) != nullptr) {
        *why = scheme + " makes I2C in the adapter, and this program drives an adapter's lines: use plltune -p " + scheme;
        return 2;
      }
      next = value.kind == PortValue::Kind::mpsse ? &mpsse_ports : &bridge_ports;
      break;
    }
  }
  ports.backend = next;
  if (next == &bench_ports) {
    bench::on_fault(c, [](BusContext* bus, const std::string& line) { port_fail(bus, 3, line); });
  }
  bustrace::on_failure(c, [](BusContext* bus, const std::string& line) { port_fail(bus, 1, line); });
  shutdown_register(c, Teardown::tap, settle_tap);
  shutdown_register(c, Teardown::files, finish_files);
  bustrace::count_accesses(c, &ports.accesses, tapped(ports) ? 2 : 1);
  std::string error =
      bustrace::open_outputs(c, tapped(ports)                                        ? "500 ns"
                                 : next == &bridge_ports || next == &mpsse_ports ? "100 ns"
                                                                                : "1 us");
  if (!error.empty()) {
    port_fail(c, 2, error);  // the file's own line, which names its variable
    *why = error;
    return 2;
  }
  // A USB adapter is opened when it is chosen: its samples or its drawing start
  // the waveform.
  int (*configure)(BusContext*, const PortValue&, std::string*) = value.kind == PortValue::Kind::ftdi    ? ftdi_configure
                                                                   : value.kind == PortValue::Kind::ch341 ? ch341_configure
                                                                   : value.kind == PortValue::Kind::mpsse ? mpsse_configure
                                                                                                          : nullptr;
  if (configure != nullptr) {
    if (int status = configure(c, value, why)) {
      ports.backend = nullptr;
      return status;
    }
  }
  return 0;
}

void port_select(BusContext* c, const char* iic_port) {
  std::string why;
  int status = port_try_select(c, iic_port, &why);
  if (status == 0) return;
  // The seam serving the C API (port_grant, port_read, port_write choose
  // the port when first called) has no way to report: a program that owns
  // the run ends it, as above. A failure of the port's own (a transcript's
  // file) has been told already; the first one counts.
  port_fail(c, status, port_value_prefix(c) + why);
  ports_of(c).backend = &no_ports;
}

int32_t port_grant_on(BusContext* c, int32_t base, int32_t count, int32_t on) {
  const PortBackend* b = chosen(c);
  int32_t result = b->grant(c, base, count, on);
  if (tapped(ports_of(c)) && result == 0) {
    if (on) {
      tap_granted(c, base, port_wiring(c));
    } else {
      tap_released(c, base);
    }
  }
  return result;
}

int32_t port_read_on(BusContext* c, int32_t port) {
  Ports& p = ports_of(c);
  if (p.backend == nullptr) chosen(c);
  int32_t value = p.backend->read(c, port);
  ++p.accesses;
  if (tapped(p)) tap_read(c, port, value, p.accesses);
  return value;
}

void port_write_on(BusContext* c, int32_t port, int32_t value) {
  Ports& p = ports_of(c);
  if (p.backend == nullptr) chosen(c);
  p.backend->write(c, port, value);
  ++p.accesses;
  if (tapped(p)) tap_write(c, port, value & 0xFF, p.accesses);
}

// The C API's seam: the process's own port.
extern "C" int32_t port_grant(int32_t base, int32_t count, int32_t on) {
  return port_grant_on(context_process(), base, count, on);
}

extern "C" int32_t port_read(int32_t port) { return port_read_on(context_process(), port); }

extern "C" void port_write(int32_t port, int32_t value) { port_write_on(context_process(), port, value); }
