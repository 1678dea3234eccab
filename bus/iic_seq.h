// The I2C sequences, written once on top of an adapter module's line
// operations (sda_high ... read_scl) and delay (wait_port).
#ifndef PLLTUNE_IIC_SEQ_H
#define PLLTUNE_IIC_SEQ_H

#include <stdint.h>

// Clocks out the eight bits of value, most significant first, and the
// acknowledge clock: 1 when the receiver pulled SDA low, else 0.
int32_t iic_clock_out(int32_t value);

#endif
