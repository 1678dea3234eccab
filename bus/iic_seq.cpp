// Start, stop, send and read, built from the adapter's line operations.
#include "bus/iic_seq.h"

namespace {

// A slave may hold SCL low to stretch the clock. The wait is bounded: about
// 20 ms on a real ISA-speed port, so a stuck bus never hangs the program.
constexpr int scl_wait_reads = 20000;

// true when SCL reads high within the bound.
bool wait_for_scl(const iic_lines& l) {
  for (int i = 0; i < scl_wait_reads; ++i) {
    if (l.read_scl()) return true;
  }
  return false;
}

}  // namespace

// assert: SCL high or idle; leaves SDA low, SCL low.
int32_t iic_seq_start(const iic_lines& l) {
  l.sda_high();
  l.scl_high();
  wait_for_scl(l);
  l.wait_port();
  l.sda_low();
  l.wait_port();
  l.scl_low();
  return 0;
}

// assert: SCL low after a byte, so pulling SDA low first is no bus condition.
int32_t iic_seq_stop(const iic_lines& l) {
  l.sda_low();
  l.scl_high();
  wait_for_scl(l);
  l.wait_port();
  l.sda_high();
  return 0;
}

// assert: SCL low; leaves SCL low, SDA released.
int32_t iic_seq_send(const iic_lines& l, int32_t value) {
  for (int32_t mask = 0x80; mask != 0; mask >>= 1) {
    if (value & mask) {
      l.sda_high();
    } else {
      l.sda_low();
    }
    l.scl_high();
    wait_for_scl(l);
    l.scl_low();
  }
  l.wait_port();
  l.sda_high();  // release SDA for the receiver's acknowledge
  l.scl_high();
  bool clocked = wait_for_scl(l);
  int32_t sda = l.read_sda();
  l.scl_low();
  return clocked && sda == 0 ? 1 : 0;
}

// assert: SCL low; leaves SCL low, SDA released.
int32_t iic_seq_read(const iic_lines& l, int32_t ack) {
  l.sda_high();  // release SDA to the transmitter
  int32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    l.scl_high();
    wait_for_scl(l);
    result = result * 2 + l.read_sda();
    l.scl_low();
  }
  if (ack) {
    l.sda_low();
  } else {
    l.sda_high();
  }
  l.scl_high();
  wait_for_scl(l);
  l.wait_port();
  l.scl_low();
  l.sda_high();
  return result;
}
