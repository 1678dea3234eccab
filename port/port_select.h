// SPDX-License-Identifier: MIT
// Choice of the port backend, for the port layer itself, for programs that
// choose their bus at run time, and for tests.
#ifndef PLLTUNE_PORT_SELECT_H
#define PLLTUNE_PORT_SELECT_H

#include <stdint.h>

#include <string>

// Each bus has its own port, in its context (util/context.h), which every
// function here takes first: a transport's own, or the process's own, which
// port_grant, port_read and port_write serve.
struct BusContext;

// The three operations of port/port_io.h on a bus's own port.
int32_t port_grant_on(BusContext* c, int32_t base, int32_t count, int32_t on);
int32_t port_read_on(BusContext* c, int32_t port);
void port_write_on(BusContext* c, int32_t port, int32_t value);

// Chooses the backend from a value of IIC_PORT (port/port_value.h), as the
// port layer does at the first port access: direct port I/O, the virtual
// bench or the adapter's device file.
// IIC_TRACE and IIC_VCD are opened here. An unusable value ends the process
// with status 2 and a one-line message on standard error.
void port_select(BusContext* c, const char* iic_port);

// The same, returning 0, or the exit status with why set (2 a value that
// cannot be used; 1 a cable that failed), instead of ending the process.
int port_try_select(BusContext* c, const char* iic_port, std::string* why);
// The same for a value read already (parse_port_value), so that an open
// reads its value once.
struct PortValue;
int port_try_select_value(BusContext* c, const PortValue& value, std::string* why);

// What the device file at path is: a serial port (tty), a parallel port
// (ppdev), an I2C bus of the kernel (i2c-dev); none when it cannot be opened
// or is none of them, why then saying why, beginning with the path.
// The device is opened once, locked against a second run and kept open:
// port_device_take hands its descriptor over (-1 when it was not
// identified), and the device backend takes the port on the same one.
enum class DeviceKind { none, tty, ppdev, i2c };
// error, when given, is then set to the errno the failure stands for
// (ENOENT, EACCES, EBUSY, ENODEV).
DeviceKind port_device_kind(BusContext* c, const std::string& path, std::string* why, int* error = nullptr);
int port_device_take(BusContext* c, const std::string& path);

// The FTDI cable opened, for messages ("FTDI cable d:1/5 (ftdi:...)"), or "".
std::string port_cable_description(BusContext* c);

// A port that fails inside the seam, at its opening or in mid-run (a device
// unplugged, a cable gone, a transcript that cannot be written, a bus
// module that touched a port it was not granted): the exit status it calls
// for (1 the hardware, 2 the setup) and one line. Serving the C API, whose
// port_write has no way to report it, the seam ends the run there: one of
// the few exits below the programs (ARCHITECTURE.md). A transport opened by
// transport_open keeps it instead (port_keep_failures): reads then return
// 0xFF, writes go nowhere, and the transport reports it to its caller.
// error is the errno the failure stands for (0: EINVAL for status 2, EIO
// otherwise).
void port_fail(BusContext* c, int status, const std::string& line, int error = 0);
// The failure kept forgotten, for a port selected anew.
void port_failure_clear(BusContext* c);
// Failures kept for the caller from now on, not ended on.
void port_keep_failures(BusContext* c, bool keep);
// The failure kept since the port was selected: its status (0 none) and,
// when given, its line and its errno.
int port_failure(BusContext* c, std::string* line, int* error = nullptr);

// The clock of the FTDI cable in use (asked 0 without one): the bus states
// per second asked, the rate its baud rate divisor gives, the divisor, and,
// when measure, the rate timed on the cable with both lines released
// (0 when it could not be told); for an MPSSE engine, SCL's.
struct CableClock {
  long asked = 0;
  double set = 0;
  double divisor = 0;
  double measured = 0;
  // An MPSSE engine's: SCL in hertz, asked, set by its clock divisor, and
  // timed over a run of clocks.
  bool mpsse = false;
};
CableClock port_cable_clock(BusContext* c, bool measure);

// Where the value came from, for messages: "IIC_PORT" (the default), or ""
// for a value given on the command line, which the program names itself.
// Each bus has its own (a transport's context starts with the label of the
// context that opened it).
void port_name_value(BusContext* c, const char* label);
std::string port_value_label(BusContext* c);
// What a message about the port value starts with: "IIC_PORT: ", or "".
std::string port_value_prefix(BusContext* c);

// The direct backend says at exit why the kernel refused every port; a
// program that says it itself turns that off. The reason ("" if none).
void port_explain_refusals(BusContext* c, bool on);
std::string port_refusal_reason(BusContext* c);
// The errno of the refusal (EPERM, ENOSYS, EBUSY; 0 when a port was
// granted or none refused), and whether root would have been let in.
int port_refusal_errno(BusContext* c);
bool port_refusal_root_helps(BusContext* c);

// The system calls the backends made for the ports so far, every bus's.
uint64_t port_system_calls();

#endif
