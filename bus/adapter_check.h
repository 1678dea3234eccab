// SPDX-License-Identifier: MIT
// The self-test of a new adapter: each output line driven both ways, both
// inputs read after each step, and the probe loop tried; what the readings
// mean is for the program to say.
#ifndef PLLTUNE_BUS_ADAPTER_CHECK_H
#define PLLTUNE_BUS_ADAPTER_CHECK_H

#include "bus/adapter.h"

// The port at base taken without the probe (a miswired adapter fails it):
// 0, or -1 when access to the port is refused. adapter_close gives it back.
int32_t adapter_claim(iic_adapter* a, int32_t base);

struct LineStep {
  bool sda_out;  // driven: true released (high), false pulled low
  bool scl_out;
  bool sda_in;   // read: true high
  bool scl_in;
};

// Both released, SDA low, released, SCL low, released, both low, released.
constexpr int adapter_check_steps = 7;

struct AdapterReadings {
  LineStep steps[adapter_check_steps];
  bool has_loop;  // the adapter has a probe loop (the parallel one)
  bool loop_on;   // its sense with the loop's output on ...
  bool loop_off;  // ... and off
};

void adapter_measure(iic_adapter* a, AdapterReadings* r);

#endif
