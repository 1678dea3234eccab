/* SPDX-License-Identifier: MIT */
/* The I2C bus on a PC port: the function set that both adapter modules
   (serial port: busser, parallel port: buslpt) export. A program links one. */
#ifndef PLLTUNE_IIC_H
#define PLLTUNE_IIC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Open and close. mode 0 searches the candidate ports; the result is the
   base address of the adapter found, or 0. */
int32_t init_iic(int32_t mode);
int32_t deinit_iic(void);
int32_t set_port_delay(int32_t count);
int32_t iic_ok(void);

/* Bus sequences. */
int32_t iic_start(void);
int32_t iic_stop(void);
int32_t iic_send_byte(int32_t value); /* 1 when acknowledged */
int32_t iic_read_byte(int32_t ack);   /* the byte read, 0-255 */

/* Line operations. */
int32_t wait_port(void);
int32_t sda_high(void);
int32_t sda_low(void);
int32_t scl_high(void);
int32_t scl_low(void);
int32_t read_sda(void);
int32_t read_scl(void);

/* Raw port helpers and the interrupt line: they act on a parallel port and
   do nothing (returning 0) on a serial one. */
int32_t read_int(void);
int32_t set_strobe(int32_t value);
int32_t byte_out(int32_t value);
int32_t byte_in(void);
int32_t get_status(void);
int32_t io_disable(void);
int32_t io_enable(void);
int32_t inp32(int32_t port);
int32_t out32(int32_t port, int32_t value);

#ifdef __cplusplus
}
#endif

#endif
