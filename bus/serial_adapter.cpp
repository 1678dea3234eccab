// SPDX-License-Identifier: MIT
// The serial adapter: the I2C bus on the modem lines of a PC serial port
// (8250/16550 UART), and its probe.
#include "bus/adapter.h"
#include "port/port_io.h"

namespace {

constexpr int32_t candidates[] = {0x2F8, 0x3F8};

int32_t explicit_port(int32_t mode) { return mode == 2 ? 0x2F8 : 0x3F8; }

// The adapter pulls both lines low while DTR and RTS are off; a UART with
// nothing attached shows no modem input at all.
int32_t probe(iic_adapter* a) {
  const adapter_wiring& w = serial_wiring;
  int32_t mcr = a->portadress + w.sda_out.reg;
  int32_t msr = a->portadress + w.sda_in.reg;
  adapter_port_write(a, mcr, 0x00);
  a->ops->delay(a);
  if (wire_high(w.scl_in, adapter_port_read(a, msr))) return 0;
  adapter_port_write(a, mcr, w.sda_out.mask);
  a->ops->delay(a);
  int32_t status = adapter_port_read(a, msr);
  if (status & (w.sda_in.mask | w.probe_in.mask)) return status;
  adapter_port_write(a, mcr, 0x00);
  a->ops->delay(a);
  return adapter_port_read(a, msr) != 0 ? 1 : 0;
}

}  // namespace

const iic_adapter_ops serial_adapter = {
    "serial", &serial_wiring, candidates, sizeof candidates / sizeof candidates[0], explicit_port, uart::mcr,
    "Sorry, dieses Programm muss als root ausgefuehrt werden.\n",
    0xFF,  // only the low 8 bits of the delay count
    true,  // the UART's other modem-control bits keep their values
    adapter_open, adapter_open_at, adapter_close, probe,
    adapter_delay, adapter_set_sda, adapter_set_scl, adapter_get_sda, adapter_get_scl,
    nullptr,
    nullptr,
};
