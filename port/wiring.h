// SPDX-License-Identifier: MIT
// The adapters' wiring as data. First the registers of the two kinds of PC
// port as offsets from their base and their bits; then, for each adapter,
// one row per line: the register that carries it, its bit, and whether a
// set bit means the line is low. The bus modules, the line tap and the tty
// and ppdev backends all read these rows; the bench and the tests' fake
// device keep their own copies on purpose, as independent checks.
#ifndef PLLTUNE_PORT_WIRING_H
#define PLLTUNE_PORT_WIRING_H

#include <stdint.h>

// 8250/16550 UART.
namespace uart {
constexpr int32_t rbr = 0;  // receive buffer: read only as a delay
constexpr int32_t mcr = 4;  // modem control
constexpr int32_t msr = 6;  // modem status
constexpr int32_t register_count = 7;
constexpr int32_t mcr_dtr = 0x01;
constexpr int32_t mcr_rts = 0x02;
constexpr int32_t mcr_out1 = 0x04;
constexpr int32_t mcr_out2 = 0x08;  // gates the UART's interrupt on a PC
constexpr int32_t mcr_loop = 0x10;
constexpr int32_t msr_cts = 0x10;
constexpr int32_t msr_dsr = 0x20;
constexpr int32_t msr_ri = 0x40;
constexpr int32_t msr_dcd = 0x80;
}  // namespace uart

// PC parallel (printer) port.
namespace lpt {
constexpr int32_t data = 0;
constexpr int32_t status = 1;
constexpr int32_t control = 2;
constexpr int32_t register_count = 3;
constexpr int32_t status_error = 0x08;
constexpr int32_t status_select = 0x10;
constexpr int32_t status_paper_end = 0x20;
constexpr int32_t status_ack = 0x40;
constexpr int32_t control_strobe = 0x01;
constexpr int32_t control_autofd = 0x02;
constexpr int32_t control_init = 0x04;
constexpr int32_t control_selectin = 0x08;
constexpr int32_t control_reverse = 0x20;  // the data lines are inputs
}  // namespace lpt

// One line of an adapter: a set bit means the line is high, or low when
// inverted.
struct line_wire {
  int32_t reg;
  int32_t mask;
  bool inverted;
};

// The kind of port whose registers a wiring's rows name, and so the kind of
// device file that serves them: a UART (a tty; an FTDI cable's modem pins
// too) or a parallel port (ppdev).
enum class port_kind { uart, parallel };

struct adapter_wiring {
  const char* name;        // "serial", "parallel"
  port_kind port;          // whose registers
  const char* devices;     // the device files that can serve it, for ls: "/dev/ttyS* /dev/ttyUSB*"
  const char* examples;    // such files, for IIC_PORT: "/dev/ttyS0, /dev/ttyUSB0"
  int32_t register_count;  // ports granted from the base
  int32_t delay_register;  // read as a delay
  line_wire sda_out;
  line_wire scl_out;
  line_wire sda_in;
  line_wire scl_in;
  line_wire probe_out;  // the probe loop: driven ...
  line_wire probe_in;   // ... and sensed
};

// Whether the line is high, by the register value read.
constexpr bool wire_high(const line_wire& w, int32_t value) { return ((value & w.mask) != 0) != w.inverted; }

// The register value with the line driven high (released) or low.
constexpr int32_t wire_drive(const line_wire& w, int32_t value, bool high) {
  return high != w.inverted ? (value | w.mask) : (value & ~w.mask);
}

// (inline: one object, one address, in every translation unit.)
// Serial adapter. An asserted RS-232 output releases its line (the adapter's
// transistor stops pulling it low); an asserted input means the line is
// high. It has no probe loop: the probe takes DCD in place of DSR.
inline constexpr adapter_wiring serial_wiring = {
    "serial",
    port_kind::uart,
    "/dev/ttyS* /dev/ttyUSB*",
    "/dev/ttyS0, /dev/ttyUSB0",
    uart::register_count,
    uart::rbr,
    {uart::mcr, uart::mcr_dtr, false},  // SDA out: DTR
    {uart::mcr, uart::mcr_rts, false},  // SCL out: RTS
    {uart::msr, uart::msr_dsr, false},  // SDA in: DSR
    {uart::msr, uart::msr_cts, false},  // SCL in: CTS
    {uart::mcr, 0, false},              // no probe output
    {uart::msr, uart::msr_dcd, false},  // DCD, taken for DSR by the probe
};

// Parallel adapter. A set data bit switches on the adapter's transistor,
// which pulls its line low; a set status bit means the line reads low.
// SELECT follows SELECTIN through a loop on the adapter.
inline constexpr adapter_wiring parallel_wiring = {
    "parallel",
    port_kind::parallel,
    "/dev/parport*",
    "/dev/parport0",
    lpt::register_count,
    lpt::data,
    {lpt::data, 0x02, true},                         // SDA out: D1
    {lpt::data, 0x01, true},                         // SCL out: D0
    {lpt::status, lpt::status_ack, true},            // SDA in: ACK
    {lpt::status, lpt::status_error, true},          // SCL in: ERROR
    {lpt::control, lpt::control_selectin, false},    // probe loop out: SELECTIN
    {lpt::status, lpt::status_select, false},        // probe loop in: SELECT
};

#endif
