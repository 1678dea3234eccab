// SPDX-License-Identifier: MIT
// The virtual bench: serial and parallel port registers wired to I2C
// adapters, an open-drain I2C bus and models of the synthesizer chips.
#ifndef PLLTUNE_SIM_BENCH_H
#define PLLTUNE_SIM_BENCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "trace/bus_trace.h"

struct BusContext;  // util/context.h: the bus whose bench it is

// Each bus has a bench of its own: the functions take the bus's context.
namespace bench {

// Builds a new bench from a value of IIC_PORT ("sim" or "sim:ITEM,...").
// 0, or 2 with why set to a message that names the item it cannot use.
int configure(BusContext* c, const char* spec, std::string* why);

// Who hears of a port touched without its grant (a fault of the bus module
// that real hardware would not forgive either): the line that says which,
// with the bus's context. The read gives 0xFF, the write goes nowhere.
using FaultListener = void (*)(BusContext* c, const std::string& line);
void on_fault(BusContext* c, FaultListener listener);

// The port layer's three operations on the bench.
int32_t grant(BusContext* c, int32_t base, int32_t count, int32_t on);
int32_t read(BusContext* c, int32_t port);
void write(BusContext* c, int32_t port, int32_t value);

// What tests look at.
struct Access {
  enum Kind { grant, read, write } kind;
  int32_t port;
  int32_t value;   // byte read or written; for a grant, on
  int32_t count;   // for a grant
  int32_t result;  // for a grant
  bool operator==(const Access& o) const {
    return kind == o.kind && port == o.port && value == o.value && count == o.count && result == o.result;
  }
};
Access granted_access(int32_t base, int32_t count, int32_t on, int32_t result);
Access read_access(int32_t port, int32_t value);
Access write_access(int32_t port, int32_t value);
std::string describe(const Access& a);

using bustrace::BusEvent;
using bustrace::describe;

// Starts (and clears) or stops the record of port accesses and bus events.
void record(BusContext* c, bool on);
const std::vector<Access>& accesses(BusContext* c);
const std::vector<BusEvent>& bus_events(BusContext* c);

bool granted(BusContext* c, int32_t port);
// The base address of the first serial (or parallel) adapter, or -1.
int32_t adapter_base(BusContext* c, bool serial);
bool scl(BusContext* c);
bool sda(BusContext* c);
uint64_t ticks(BusContext* c);

// A chip model's view of what it received.
struct Chip {
  std::string kind;
  int address = 0;                 // write address
  int writes = 0;                  // complete writes received
  int reads = 0;                   // status bytes answered
  std::vector<int> last_write;     // data bytes of the last write, address excluded
  int64_t divider = 0;
  int64_t frequency = 0;           // Hz the chip tunes to (receive frequency for IF tuners)
  int control = 0;
  int band = 0;
  int aux = -1;                    // the auxiliary byte (TUA603x), -1 none
};
// The chip at a write address, or nullptr.
const Chip* chip(BusContext* c, int address);

}  // namespace bench

#endif
