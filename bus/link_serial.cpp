// SPDX-License-Identifier: MIT
// busser: the C API on the serial adapter.
#include "bus/iic_linked.h"

iic_adapter iic_linked = {&serial_adapter, 0, 0, 0, 0};
