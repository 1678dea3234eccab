// SPDX-License-Identifier: MIT
// Inside the port layer: the backends behind port_grant, port_read and
// port_write, and what they share.
#ifndef PLLTUNE_PORT_BACKEND_H
#define PLLTUNE_PORT_BACKEND_H

#include <stdint.h>

#include <string>

#include "port/wiring.h"
#include "util/shutdown.h"

// Every function here takes the bus's context (util/context.h) first.
struct BusContext;

struct PortBackend {
  int32_t (*grant)(BusContext* c, int32_t base, int32_t count, int32_t on);
  int32_t (*read)(BusContext* c, int32_t port);
  void (*write)(BusContext* c, int32_t port, int32_t value);
};

extern const PortBackend direct_ports;  // ioperm, inb, outb
extern const PortBackend device_ports;  // a tty or a ppdev port, through the kernel
extern const PortBackend ftdi_ports;    // an FTDI cable's pins as a UART's modem lines
extern const PortBackend mpsse_ports;   // an MPSSE engine's pins as a UART's modem lines, for the line test

struct PortValue;

// A port that stands at the first base address a bus module asks for (the
// adapter's device file, or io:ADDR); nothing answers at any other.
struct FirstWindow {
  int32_t base = -1;
  int32_t count = 0;
  // Whether a grant is for the window: the first grant that asks for
  // access sets it.
  bool take(int32_t b, int32_t c, int32_t on) {
    if (base < 0 && on) {
      base = b;
      count = c;
    }
    return b == base && c == count;
  }
  // The register a port is in the window, or -1.
  int32_t offset(int32_t port) const { return base >= 0 && port >= base && port < base + count ? port - base : -1; }
};

// The device a port value names (its path and options).
void device_configure(BusContext* c, const PortValue& value);
// A device opened and locked as every run on it locks it (flock, shared by
// the tty backend and the FTDI cable, whose tty it is): the descriptor, or
// a negative errno (EWOULDBLOCK: another run holds it).
int port_device_open_locked(const std::string& file);
// Opens the FTDI cable the value names and offers its stream
// (port/pin_stream.h): 0, or the exit status with why set (2 no such cable,
// several, no access, busy; 1 the cable failed).
int ftdi_configure(BusContext* c, const PortValue& value, std::string* why);
// Opens the FTDI chip the value names in MPSSE mode, its engine set for
// I2C at the value's clock, and offers its commands as a pipe
// (port/usb_bridge.h): 0, or the exit status with why set (2 as
// ftdi_configure, and a chip without MPSSE; 1 the chip failed).
int mpsse_configure(BusContext* c, const PortValue& value, std::string* why);
// Whether FTDI cables can be driven as such (libftdi1 was there at build
// time).
bool ftdi_built();
// The waveform's time on the cable: microseconds of its states so far, and
// one more.
uint64_t ftdi_time(BusContext* c);
// libusb is not async-signal-safe: a signal that comes while it works
// waits until it is done, and the teardown, which gives a USB adapter back
// through it, then runs with libusb idle.
struct UsbBusy {
  UsbBusy() { shutdown_hold(); }
  ~UsbBusy() { shutdown_release(); }
  UsbBusy(const UsbBusy&) = delete;
  UsbBusy& operator=(const UsbBusy&) = delete;
};

// Opens the CH341A the value names and offers its pipe
// (port/usb_bridge.h): 0, or the exit status with why set (2 no such
// adapter, several, no access, busy; 1 the adapter failed).
int ch341_configure(BusContext* c, const PortValue& value, std::string* why);
// The waveform's time on a USB bridge: its drawn time so far, and one more.
uint64_t bridge_time(BusContext* c);
extern const PortBackend bridge_ports;  // refuses register access: the adapter makes I2C itself

// Direct port I/O; with an address (io:ADDR), the adapter stands there in
// place of the first base address the bus module asks for.
void direct_configure(BusContext* c, int32_t address);


// The registers of a UART served through a tty; offsets from the adapter's
// base. tty_start takes the open descriptor: 0, or 2 with why set (the
// descriptor is then closed).
int tty_start(BusContext* c, int fd, const std::string& path, long settle_us, std::string* why);
int32_t tty_read(BusContext* c, int32_t offset);
void tty_write(BusContext* c, int32_t offset, int32_t value);
void tty_stop(BusContext* c);  // async-signal-safe
// The settle time (microseconds) for a USB-serial driver whose modem-status
// answer is a copy updated by the chip's interrupt endpoint.
long tty_settle_for_driver(const std::string& driver);
// The driver behind a tty device, as sysfs names it ("" if unknown).
std::string tty_driver_of(const std::string& path);
// The first line of a sysfs attribute ("" when there is none).
std::string sysfs_attribute(const std::string& path);
// The last part of where a sysfs link leads ("ftdi_sio" for a driver
// link), or "" when it is no link.
std::string sysfs_link_name(const std::string& link);
// The USB device a sysfs directory is or lies under: the first directory up
// from it (at most five) with bus and device numbers, and its ids, serial
// number and product name. false when there is none.
struct SysfsUsb {
  int bus = 0, device = 0;
  long vendor = -1, product = -1;
  std::string serial, name;
};
bool sysfs_usb_device(std::string dir, SysfsUsb* usb);

// The registers of a parallel port served through ppdev; as tty_start.
int ppdev_start(BusContext* c, int fd, std::string* why);
int32_t ppdev_read(BusContext* c, int32_t offset);
void ppdev_write(BusContext* c, int32_t offset, int32_t value);
void ppdev_stop(BusContext* c);  // async-signal-safe

// The line tap: SCL and SDA as the program drove and sensed them at the
// port seam, for the transcript and the waveform of a real adapter.
void tap_granted(BusContext* c, int32_t base, const adapter_wiring* wiring);
void tap_released(BusContext* c, int32_t base);
void tap_read(BusContext* c, int32_t port, int32_t value, uint64_t access);
void tap_write(BusContext* c, int32_t port, int32_t value, uint64_t access);
// Settles what the tap still holds back, before the files are finished.
void tap_flush(BusContext* c);

// About what a read of an ISA port costs, without a system call: the bus
// modules' delay counts then mean at least the timing they mean on a real
// port, on every backend.
void wait_one_microsecond();

// Counted by every backend: the system calls made for the port.
void count_system_call();

#endif
