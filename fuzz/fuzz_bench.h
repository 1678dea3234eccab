// SPDX-License-Identifier: MIT
// The bench a driver's fuzz target sends its bytes to: built once, with the
// serial adapter opened at delay 0.
#ifndef PLLTUNE_FUZZ_BENCH_H
#define PLLTUNE_FUZZ_BENCH_H

#include "bus/iic.h"
#include "fuzz_input.h"
#include "port/port_select.h"
#include "sim/bench.h"
#include "util/context.h"

inline void fuzz_bench(const char* spec) {
  static bool ready = [spec] {
    port_select(context_process(), spec);
    set_port_delay(0);
    return init_iic(0) != 0;
  }();
  FUZZ_CHECK(ready);
}

#endif
