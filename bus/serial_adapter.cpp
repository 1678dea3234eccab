// The I2C bus on the modem lines of a PC serial port (8250/16550 UART).
#include "bus/serial_adapter.h"
#include "bus/adapter_port.h"
#include "port/port_io.h"

namespace {

// UART registers, as offsets from the base address.
constexpr int32_t rbr = 0;  // receive buffer: read only as a delay
constexpr int32_t mcr = 4;  // modem control: drives the lines
constexpr int32_t msr = 6;  // modem status: senses the lines
constexpr int32_t port_count = 7;

// Adapter wiring. An asserted RS-232 output releases its line (the adapter's
// transistor stops pulling it low); an asserted input means the line is high.
constexpr int32_t mcr_sda = 0x01;  // DTR: SDA out
constexpr int32_t mcr_scl = 0x02;  // RTS: SCL out
constexpr int32_t msr_scl = 0x10;  // CTS: SCL in
constexpr int32_t msr_sda = 0x20;  // DSR: SDA in
constexpr int32_t msr_dcd = 0x80;  // DCD: taken for DSR by the probe

constexpr int32_t candidates[] = {0x2F8, 0x3F8};

int32_t portadress = 0;
int32_t port_delay = 0;
int32_t datamem = 0;
int32_t ctrlstat = 0;

// Each line write starts from the MCR as the port holds it, so that the
// UART's other modem-control bits keep their values.
int32_t change_mcr(int32_t set, int32_t clear) {
  datamem = (port_read(portadress + mcr) & ~clear) | set;
  port_write(portadress + mcr, datamem);
  serial_adapter::wait();
  return 0;
}

int32_t explicit_port(int32_t mode) {
  switch (mode) {
    case 2: return 0x2F8;
    default: return 0x3F8;
  }
}

}  // namespace

namespace serial_adapter {

int32_t wait(void) {
  for (int32_t n = port_delay & 0xFF; n > 0; --n) port_read(portadress + rbr);
  return 0;
}

int32_t sda_high(void) { return change_mcr(mcr_sda, 0); }
int32_t sda_low(void) { return change_mcr(0, mcr_sda); }
int32_t scl_high(void) { return change_mcr(mcr_scl, 0); }
int32_t scl_low(void) { return change_mcr(0, mcr_scl); }

int32_t read_sda(void) { return (port_read(portadress + msr) & msr_sda) ? 1 : 0; }
int32_t read_scl(void) { return (port_read(portadress + msr) & msr_scl) ? 1 : 0; }

int32_t send_byte(int32_t value) { return iic_seq_send(lines, value); }

// The adapter pulls both lines low while DTR and RTS are off; a UART with
// nothing attached shows no modem input at all.
int32_t probe(void) {
  port_write(portadress + mcr, 0x00);
  wait();
  if (port_read(portadress + msr) & msr_scl) return 0;
  port_write(portadress + mcr, mcr_sda);
  wait();
  int32_t status = port_read(portadress + msr);
  if (status & (msr_sda | msr_dcd)) return status;
  port_write(portadress + mcr, 0x00);
  wait();
  return port_read(portadress + msr) != 0 ? 1 : 0;
}

// What this adapter's port is, for opening and closing it.
const adapter_port port = {candidates, sizeof candidates / sizeof candidates[0], explicit_port, port_count, mcr,
                           "Sorry, dieses Programm muss als root ausgefuehrt werden.\n", serial_adapter::probe};

int32_t init(int32_t mode) { return adapter_init(port, &portadress, &ctrlstat, mode); }

int32_t open_at(int32_t base) { return adapter_open_at(port, &portadress, &ctrlstat, base); }

int32_t deinit(void) { return adapter_deinit(port, &portadress, &ctrlstat); }

int32_t set_delay(int32_t count) {
  port_delay = count;
  return count;
}

const iic_lines lines = {sda_high, sda_low, scl_high, scl_low, read_sda, read_scl, wait};

}  // namespace serial_adapter
