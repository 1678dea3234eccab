// Start, stop, send and read, built from the adapter's line operations.
#include "bus/iic_seq.h"

#include "bus/iic.h"

namespace {

// A slave may hold SCL low to stretch the clock. The wait is bounded: about
// 20 ms on a real ISA-speed port, so a stuck bus never hangs the program.
constexpr int scl_wait_reads = 20000;

// true when SCL reads high within the bound.
bool wait_for_scl() {
  for (int i = 0; i < scl_wait_reads; ++i) {
    if (read_scl()) return true;
  }
  return false;
}

}  // namespace

// assert: SCL high or idle; leaves SDA low, SCL low.
int32_t iic_start(void) {
  sda_high();
  scl_high();
  wait_for_scl();
  wait_port();
  sda_low();
  wait_port();
  scl_low();
  return 0;
}

// assert: SCL low after a byte, so pulling SDA low first is no bus condition.
int32_t iic_stop(void) {
  sda_low();
  scl_high();
  wait_for_scl();
  wait_port();
  sda_high();
  return 0;
}

// assert: SCL low; leaves SCL low, SDA released.
int32_t iic_clock_out(int32_t value) {
  for (int32_t mask = 0x80; mask != 0; mask >>= 1) {
    if (value & mask) {
      sda_high();
    } else {
      sda_low();
    }
    scl_high();
    wait_for_scl();
    scl_low();
  }
  wait_port();
  sda_high();  // release SDA for the receiver's acknowledge
  scl_high();
  bool clocked = wait_for_scl();
  int32_t sda = read_sda();
  scl_low();
  return clocked && sda == 0 ? 1 : 0;
}

// assert: SCL low; leaves SCL low, SDA released.
int32_t iic_read_byte(int32_t ack) {
  sda_high();  // release SDA to the transmitter
  int32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    scl_high();
    wait_for_scl();
    result = result * 2 + read_sda();
    scl_low();
  }
  if (ack) {
    sda_low();
  } else {
    sda_high();
  }
  scl_high();
  wait_for_scl();
  wait_port();
  scl_low();
  sda_high();
  return result;
}
