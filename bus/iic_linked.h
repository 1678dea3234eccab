// SPDX-License-Identifier: MIT
// The adapter the C API of iic.h drives: chosen at link time by the library
// (busser: the serial adapter, buslpt: the parallel one), its state the
// module state of that library.
#ifndef PLLTUNE_BUS_IIC_LINKED_H
#define PLLTUNE_BUS_IIC_LINKED_H

#include "bus/adapter.h"

extern iic_adapter iic_linked;

#endif
