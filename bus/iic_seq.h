// The I2C sequences, written once against a table of an adapter's line
// operations and delay: each adapter supplies only those and its probe.
#ifndef PLLTUNE_IIC_SEQ_H
#define PLLTUNE_IIC_SEQ_H

#include <stdint.h>

struct iic_lines {
  int32_t (*sda_high)(void);
  int32_t (*sda_low)(void);
  int32_t (*scl_high)(void);
  int32_t (*scl_low)(void);
  int32_t (*read_sda)(void);
  int32_t (*read_scl)(void);
  int32_t (*wait_port)(void);
};

int32_t iic_seq_start(const iic_lines& l);
int32_t iic_seq_stop(const iic_lines& l);
// Clocks out the eight bits of value, most significant first, and the
// acknowledge clock: 1 when the receiver pulled SDA low, else 0.
int32_t iic_seq_send(const iic_lines& l, int32_t value);
// Clocks in a byte, then acknowledges it (ack nonzero) or not.
int32_t iic_seq_read(const iic_lines& l, int32_t ack);

#endif
