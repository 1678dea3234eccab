// SPDX-License-Identifier: MIT
// A bench for tests that drive a bus module in-process.
#ifndef PLLTUNE_TESTS_BENCH_FIXTURE_H
#define PLLTUNE_TESTS_BENCH_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/port_io.h"
#include "port/port_select.h"
#include "sim/bench.h"
#include "util/context.h"

using bench::Access;
using bench::BusEvent;

inline Access G(int32_t base, int32_t count, int32_t on, int32_t result = 0) {
  return bench::granted_access(base, count, on, result);
}
inline Access R(int32_t port, int32_t value) { return bench::read_access(port, value); }
inline Access W(int32_t port, int32_t value) { return bench::write_access(port, value); }
inline BusEvent S() { return {BusEvent::start, 0, false}; }
inline BusEvent P() { return {BusEvent::stop, 0, false}; }
inline BusEvent Ack(int value) { return {BusEvent::byte, value, true}; }
inline BusEvent Nack(int value) { return {BusEvent::byte, value, false}; }

namespace bench {
inline void PrintTo(const Access& a, std::ostream* os) { *os << describe(a); }
inline void PrintTo(const BusEvent& e, std::ostream* os) { *os << describe(e); }
}  // namespace bench

// Builds the bench of the C API's port (the process's own) from an IIC_PORT
// value and starts recording.
inline void use_bench(const std::string& spec) {
  port_select(context_process(), spec.c_str());
  bench::record(context_process(), true);
}

// What a bench recorded: the C API's, or a bus's own.
inline std::vector<Access> recorded(BusContext* c = context_process()) { return bench::accesses(c); }
inline std::vector<BusEvent> bus(BusContext* c = context_process()) { return bench::bus_events(c); }

#endif
