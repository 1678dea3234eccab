// The serial adapter: the I2C bus on the modem lines of a PC serial port.
// Its state (the open port, the delay, the saved modem-control register)
// lives in this module. busser exports it as the bus functions of iic.h;
// a program that chooses its adapter at run time calls it by these names.
#ifndef PLLTUNE_SERIAL_ADAPTER_H
#define PLLTUNE_SERIAL_ADAPTER_H

#include <stdint.h>

#include "bus/iic_seq.h"

namespace serial_adapter {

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

}  // namespace serial_adapter

#endif
