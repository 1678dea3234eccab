// Inside the port layer: the backends behind port_grant, port_read and
// port_write, and what they share.
#ifndef PLLTUNE_PORT_BACKEND_H
#define PLLTUNE_PORT_BACKEND_H

#include <stdint.h>

#include <string>

struct PortBackend {
  int32_t (*grant)(int32_t base, int32_t count, int32_t on);
  int32_t (*read)(int32_t port);
  void (*write)(int32_t port, int32_t value);
};

extern const PortBackend direct_ports;  // ioperm, inb, outb
extern const PortBackend device_ports;  // a tty or a ppdev port, through the kernel

// A device value of IIC_PORT: "PATH" or "PATH,settle=MICROSECONDS".
// Returns "" when it can be used, else what is wrong with it.
std::string device_configure(const std::string& value);

// The adapter that a bus module asks for, told by how many registers it
// asks access to.
constexpr int32_t serial_register_count = 7;
constexpr int32_t parallel_register_count = 3;

// The registers of a serial adapter served through a tty; offsets from the
// adapter's base address.
bool tty_start(int fd, const std::string& path, long settle_us, std::string* error);
int32_t tty_read(int32_t offset);
void tty_write(int32_t offset, int32_t value);
void tty_stop();
// The settle time (microseconds) for a USB-serial driver whose modem-status
// answer is a copy updated by the chip's interrupt endpoint.
long tty_settle_for_driver(const std::string& driver);
// The driver behind a tty device, as sysfs names it ("" if unknown).
std::string tty_driver_of(const std::string& path);

// The registers of a parallel adapter served through ppdev.
bool ppdev_start(int fd, std::string* error);
int32_t ppdev_read(int32_t offset);
void ppdev_write(int32_t offset, int32_t value);
void ppdev_stop();

// The line tap: SCL and SDA as the program drove and sensed them at the
// port seam, for the transcript and the waveform of a real adapter.
void tap_granted(int32_t base, int32_t count);
void tap_released(int32_t base);
void tap_read(int32_t port, int32_t value, uint64_t access);
void tap_write(int32_t port, int32_t value, uint64_t access);
// Settles what the tap still holds back, before the files are finished.
void tap_flush();

// About what a read of an ISA port costs, without a system call: the bus
// modules' delay counts then mean at least the timing they mean on a real
// port, on every backend.
void wait_one_microsecond();

// Counted by every backend: the system calls made for the port.
void count_system_call();

// Stops the program: stdout flushed, one line on standard error, the
// transcript and the device put back by the exit handlers.
[[noreturn]] void port_fail(int status, const std::string& message);

#endif
