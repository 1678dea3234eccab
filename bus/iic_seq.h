// SPDX-License-Identifier: MIT
// The I2C sequences, written once over an adapter's table of line
// operations and delay.
#ifndef PLLTUNE_BUS_IIC_SEQ_H
#define PLLTUNE_BUS_IIC_SEQ_H

#include <stdint.h>

#include "bus/adapter.h"

int32_t iic_seq_start(iic_adapter* a);
int32_t iic_seq_stop(iic_adapter* a);
// Clocks out the eight bits of value, most significant first, and the
// acknowledge clock: 1 when the receiver pulled SDA low, else 0.
int32_t iic_seq_send(iic_adapter* a, int32_t value);
// Clocks in a byte, then acknowledges it (ack nonzero) or not.
int32_t iic_seq_read(iic_adapter* a, int32_t ack);

#endif
