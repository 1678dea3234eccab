// SPDX-License-Identifier: MIT
// buslpt: the C API on the parallel adapter.
#include "bus/iic_linked.h"

iic_adapter iic_linked = {&parallel_adapter, 0, 0, 0, 0};
