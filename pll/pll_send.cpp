// SPDX-License-Identifier: MIT
// A driver's bytes put on the bus, and its status read, through the bus
// functions of iic.h.
#include "bus/iic.h"
#include "pll/pll_driver.h"

int32_t pll_send_bytes(const uint8_t* bytes, int count) {
  iic_start();
  int32_t ack = 0;
  for (int i = 0; i < count; ++i) ack = iic_send_byte(bytes[i]);
  iic_stop();
  return ack;
}

int32_t pll_read_status(int32_t address) {
  iic_start();
  int32_t value = iic_send_byte(address) ? iic_read_byte(0) : 0;
  iic_stop();
  return value;
}
