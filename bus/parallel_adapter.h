// The parallel adapter: the I2C bus on a PC parallel (printer) port, and the
// port's raw helpers. Its state lives in this module. buslpt exports it as
// the bus functions of iic.h; a program that chooses its adapter at run time
// calls it by these names.
#ifndef PLLTUNE_PARALLEL_ADAPTER_H
#define PLLTUNE_PARALLEL_ADAPTER_H

#include <stdint.h>

#include "bus/iic_seq.h"

namespace parallel_adapter {

int32_t init(int32_t mode);  // init_iic
// Opens the adapter at base: base when recognised, 0 when not (the access
// is given back), -1 when access to the port is refused.
int32_t open_at(int32_t base);
int32_t deinit(void);
int32_t set_delay(int32_t count);
int32_t probe(void);  // iic_ok
int32_t wait(void);   // wait_port
int32_t sda_high(void);
int32_t sda_low(void);
int32_t scl_high(void);
int32_t scl_low(void);
int32_t read_sda(void);
int32_t read_scl(void);
int32_t send_byte(int32_t value);
extern const iic_lines lines;

int32_t read_int(void);
int32_t set_strobe(int32_t value);
int32_t byte_out(int32_t value);
int32_t byte_in(void);
int32_t get_status(void);
int32_t io_disable(void);
int32_t io_enable(void);
int32_t inp32(int32_t port);
int32_t out32(int32_t port, int32_t value);

}  // namespace parallel_adapter

#endif
