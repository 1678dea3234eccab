// busser: the bus functions of iic.h on the serial adapter.
#include "bus/iic.h"
#include "bus/serial_adapter.h"

namespace a = serial_adapter;

extern "C" {

int32_t init_iic(int32_t mode) { return a::init(mode); }
int32_t deinit_iic(void) { return a::deinit(); }
int32_t set_port_delay(int32_t count) { return a::set_delay(count); }
int32_t iic_ok(void) { return a::probe(); }

// Start leaves SCL low, which the byte functions and stop rely on; start, stop and read run the
// shared sequences over the adapter's line table, while a sent byte goes through the adapter's own
// send_byte.
int32_t iic_start(void) { return iic_seq_start(a::lines); }
int32_t iic_stop(void) { return iic_seq_stop(a::lines); }
int32_t iic_send_byte(int32_t value) { return a::send_byte(value); }
// A nonzero ack holds SDA low through the ninth clock; 0 leaves it released, so the sender sees no
// acknowledge.
int32_t iic_read_byte(int32_t ack) { return iic_seq_read(a::lines, ack); }

int32_t wait_port(void) { return a::wait(); }
int32_t sda_high(void) { return a::sda_high(); }
int32_t sda_low(void) { return a::sda_low(); }
// Releasing SCL does not prove it is high: a slave may stretch the clock, so read_scl has to
// confirm it.
int32_t scl_high(void) { return a::scl_high(); }
int32_t scl_low(void) { return a::scl_low(); }
int32_t read_sda(void) { return a::read_sda(); }
int32_t read_scl(void) { return a::read_scl(); }

// The parallel port's raw helpers have nothing to act on here.
int32_t read_int(void) { return 0; }
int32_t set_strobe(int32_t) { return 0; }
int32_t byte_out(int32_t) { return 0; }
int32_t byte_in(void) { return 0; }
int32_t get_status(void) { return 0; }
// The parallel adapter returns 1 from io_disable and io_enable, so callers must not take the 0
// here as a port failure.
int32_t io_disable(void) { return 0; }
int32_t io_enable(void) { return 0; }
int32_t inp32(int32_t) { return 0; }
int32_t out32(int32_t, int32_t) { return 0; }

}  // extern "C"
