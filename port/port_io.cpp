// The port layer: direct port I/O, the virtual bench, or an adapter's device
// file (a tty or a ppdev port), chosen by IIC_PORT at the first port access.
#include "port/port_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <time.h>
#include <unistd.h>

#include "port/port_backend.h"
#include "port/port_select.h"
#include "sim/bench.h"
#include "sim/bus_trace.h"
#include "sim/text.h"

namespace {

const PortBackend bench_ports = {bench::grant, bench::read, bench::write};

const PortBackend* backend = nullptr;
uint64_t accesses = 0;
uint64_t system_calls = 0;
bool exit_handler_set = false;

// The bench decodes its own bus; every other backend is followed at the seam.
bool tapped() { return backend != nullptr && backend != &bench_ports; }

// Waveform time: one step per access on the bench; two on the seam, so that
// a level that a read finds changed can be placed before the clock edge
// that sampled it.
uint64_t end_time() { return tapped() ? 2 * accesses + 1 : accesses + 1; }

std::string finish_outputs() {
  if (tapped()) tap_flush();
  return bustrace::finish(accesses, end_time());
}

// At exit: a file that could not be written makes a run that would have
// ended well end with status 1.
void finish_outputs_at_exit(int status, void*) {
  std::string error = finish_outputs();
  if (error.empty()) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", error.c_str());
  if (status == 0) {
    std::fflush(nullptr);
    _exit(1);
  }
}

const PortBackend* chosen() {
  if (backend == nullptr) port_select(secure_getenv("IIC_PORT"));
  return backend;
}

}  // namespace

void port_fail(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(status);
}

void count_system_call() { ++system_calls; }

void wait_one_microsecond() {
  timespec start, t;
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    clock_gettime(CLOCK_MONOTONIC, &t);
  } while ((t.tv_sec - start.tv_sec) * 1000000000LL + (t.tv_nsec - start.tv_nsec) < 1000);
}

uint64_t port_system_calls() { return system_calls; }

std::string port_try_select(const char* iic_port) {
  finish_outputs();
  backend = nullptr;
  accesses = 0;
  std::string value = iic_port ? iic_port : "";
  std::string error;
  const PortBackend* next = nullptr;
  if (value.empty()) {
    next = &direct_ports;
  } else if (value == "sim" || value.rfind("sim:", 0) == 0) {
    error = bench::configure(iic_port);
    next = &bench_ports;
  } else if (value[0] == '/') {
    error = device_configure(value);
    next = &device_ports;
  } else {
    error = "unknown value '" + shown(value) + "' (expected sim, sim:ITEM,... or the adapter's device, /dev/...)";
  }
  if (!error.empty()) return error;
  backend = next;
  if (!exit_handler_set) {
    on_exit(finish_outputs_at_exit, nullptr);
    exit_handler_set = true;
  }
  bustrace::count_accesses(&accesses, tapped() ? 2 : 1);
  return bustrace::open_outputs(tapped() ? "500 ns" : "1 us");
}

void port_select(const char* iic_port) {
  std::string error = port_try_select(iic_port);
  if (error.empty()) return;
  // A file for the transcript names its own variable.
  port_fail(2, error.rfind("IIC_TRACE", 0) == 0 || error.rfind("IIC_VCD", 0) == 0 ? error : "IIC_PORT: " + error);
}

extern "C" int32_t port_grant(int32_t base, int32_t count, int32_t on) {
  const PortBackend* b = chosen();
  int32_t result = b->grant(base, count, on);
  if (tapped() && result == 0) {
    if (on) {
      tap_granted(base, count);
    } else {
      tap_released(base);
    }
  }
  return result;
}

extern "C" int32_t port_read(int32_t port) {
  const PortBackend* b = chosen();
  int32_t value = b->read(port);
  ++accesses;
  if (tapped()) tap_read(port, value, accesses);
  return value;
}

extern "C" void port_write(int32_t port, int32_t value) {
  const PortBackend* b = chosen();
  b->write(port, value);
  ++accesses;
  if (tapped()) tap_write(port, value & 0xFF, accesses);
}
