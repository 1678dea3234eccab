// SPDX-License-Identifier: MIT
// Start, stop, send and read, built from the adapter's line operations.
#include "bus/iic_seq.h"

#include <time.h>

namespace {

// A slave may hold SCL low to stretch the clock. The wait is bounded: about
// 20 ms on a real ISA-speed port, so a stuck bus never hangs the program;
// and 25 ms at most anywhere, where a read of the line is a USB round trip
// (20 000 of them would take 20 s).
constexpr int scl_wait_reads = 20000;
constexpr long scl_wait_ns = 25000000;

long nanoseconds_since(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
}

// true when SCL reads high within the bound; else the adapter keeps that it
// was held.
bool wait_for_scl(iic_adapter* a) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 0; i < scl_wait_reads; ++i) {
    if (a->ops->get_scl(a)) return true;
    if (i % 16 == 15 && nanoseconds_since(start) > scl_wait_ns) break;
  }
  a->scl_held = true;
  return false;
}

}  // namespace

// assert: SCL high or idle; leaves SDA low, SCL low.
int32_t iic_seq_start(iic_adapter* a) {
  a->ops->set_sda(a, true);
  a->ops->set_scl(a, true);
  wait_for_scl(a);
  a->ops->delay(a);
  a->ops->set_sda(a, false);
  a->ops->delay(a);
  a->ops->set_scl(a, false);
  return 0;
}

// assert: SCL low after a byte, so pulling SDA low first is no bus condition.
int32_t iic_seq_stop(iic_adapter* a) {
  a->ops->set_sda(a, false);
  a->ops->set_scl(a, true);
  wait_for_scl(a);
  a->ops->delay(a);
  a->ops->set_sda(a, true);
  return 0;
}

// assert: SCL low; leaves SCL low, SDA released.
int32_t iic_seq_send(iic_adapter* a, int32_t value) {
  for (int32_t mask = 0x80; mask != 0; mask >>= 1) {
    if (value & mask) {
      a->ops->set_sda(a, true);
    } else {
      a->ops->set_sda(a, false);
    }
    a->ops->set_scl(a, true);
    wait_for_scl(a);
    a->ops->set_scl(a, false);
  }
  a->ops->delay(a);
  a->ops->set_sda(a, true);  // release SDA for the receiver's acknowledge
  a->ops->set_scl(a, true);
  bool clocked = wait_for_scl(a);
  int32_t sda = a->ops->get_sda(a);
  a->ops->set_scl(a, false);
  return clocked && sda == 0 ? 1 : 0;
}

// assert: SCL low; leaves SCL low, SDA released.
int32_t iic_seq_read(iic_adapter* a, int32_t ack) {
  a->ops->set_sda(a, true);  // release SDA to the transmitter
  int32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    a->ops->set_scl(a, true);
    wait_for_scl(a);
    result = result * 2 + a->ops->get_sda(a);
    a->ops->set_scl(a, false);
  }
  if (ack) {
    a->ops->set_sda(a, false);
  } else {
    a->ops->set_sda(a, true);
  }
  a->ops->set_scl(a, true);
  wait_for_scl(a);
  a->ops->delay(a);
  a->ops->set_scl(a, false);
  a->ops->set_sda(a, true);
  return result;
}
