// The bus plltune talks over, chosen at run time from --port: the serial or
// the parallel adapter (on the bench, by direct port I/O or through the
// adapter's device file), or an I2C bus of the kernel (/dev/i2c-N), to which
// whole messages are handed.
#ifndef PLLTUNE_TOOLS_PLLTUNE_BUS_H
#define PLLTUNE_TOOLS_PLLTUNE_BUS_H

#include <string>
#include <vector>

// Whether --port names a kernel I2C bus (no adapter, no delay count). false
// with error set when the device cannot be asked.
bool port_is_i2c_bus(const std::string& port, bool* i2c, std::string* error);

// Opens the bus. Returns 0, or the exit status with error set: 1 when no
// adapter was found or access was refused, 2 when the port cannot be used.
int bus_open(const std::string& port, const std::string& adapter, int delay, std::string* error);
// "serial adapter at 0x2f8", "I2C bus /dev/i2c-1", ...
std::string bus_description();

// Writes bytes (the address byte first) as one message: true when every
// byte was acknowledged. false with error set when the bus itself failed.
bool bus_write(const std::vector<int>& bytes, bool* acknowledged, std::string* error);
// Reads one byte from the read address: 1 read, 0 not acknowledged, -1 with
// error set when the bus itself failed.
int bus_read(int read_address, int* value, std::string* error);

// Whether the bus can probe addresses, and why not.
bool bus_can_scan(std::string* why);
// A quick write to a 7-bit address: 1 answered, 0 not, 2 in use by a
// kernel driver, -1 with error set when the bus failed.
int bus_probe(int address, std::string* error);

void bus_close();

#endif
