// SPDX-License-Identifier: MIT
// The message-level bus: whole I2C messages in the shape of the kernel's
// I2C_RDWR (address, flags, length, buffer; a repeated start between
// messages, a stop at the end). Every transport takes them: a bit-banged
// adapter clocks them out through the byte sequences, /dev/i2c-N hands them
// to the kernel, and a transport may compile them natively.
#ifndef PLLTUNE_BUS_TRANSFER_H
#define PLLTUNE_BUS_TRANSFER_H

#include <stdint.h>

#include <string>

#include "bus/adapter.h"

constexpr uint16_t iic_m_rd = 0x0001;  // a read message (I2C_M_RD)
// A read of no bytes is refused before anything is sent (-EINVAL); a write
// of none, a quick write, is taken.
constexpr const char* zero_read_refused =
    "a read of 0 bytes is refused: the chip drives SDA once it has acknowledged, and the bus could not be stopped";

struct iic_msg {
  uint16_t addr;  // 7-bit address
  uint16_t flags;
  uint16_t len;
  uint8_t* buf;
};

struct iic_transport;

// How a probe asks whether an address answers: a write of no bytes (SMBus
// quick write), or a read of one byte (for addresses where a write may do
// harm: EEPROMs).
enum class IicProbe { quick, read };

// What a transport is, declared in its table, for the programs' choices:
// nobody outside a transport's file asks which transport it is.
struct iic_transport_traits {
  const char* noun;      // "an I2C bus": options it does not take are said not to apply to it
  bool takes_adapter;    // --adapter chooses the serial or the parallel adapter
  bool takes_delay;      // --delay sets the adapters' delay count
  bool shared;           // a bus of the PC: other devices live on it and their drivers may hold
                         // addresses, so one asks before probing or sending, as i2c-tools do
  bool eeprom_reads;     // probes EEPROM addresses (0x30-0x37, 0x50-0x5F) with byte reads, as i2cdetect
  bool adapter_lines;    // an adapter whose lines plltune check tests one by one
  bool names_unacknowledged;  // tells which message was not acknowledged
  int max_messages;      // messages it takes at once at most (0: any number)
};

struct iic_transport_ops {
  const char* name;
  iic_transport_traits traits;
  // Sends the messages. Returns how many, from the first, were acknowledged
  // (a write: its address and every byte; a read: its address), fewer when
  // one was not; or a negative errno when the bus itself failed. A read's
  // bytes land in its buffer.
  int (*transfer)(iic_transport* t, iic_msg* msgs, int count);
  // Whether a 7-bit address answers: 1 it does, 0 it does not, 2 a kernel
  // driver holds it; or a negative errno.
  int (*probe)(iic_transport* t, int address, IicProbe how);
  // Several independent probes at once, where the transport gains by it
  // (answers as probe's, each address on its own); nullptr to probe one by
  // one. 0, or a negative errno.
  int (*probe_many)(iic_transport* t, const int* addresses, const IicProbe* hows, int count, int* answers);
  // Whether a kernel driver holds a 7-bit address: 1 it does, 0 not, or a
  // negative errno. A bus of one's own has no such drivers (always 0).
  int (*held)(iic_transport* t, int address);
  void (*close)(iic_transport* t);
  // Whether it can probe so; why not, when it cannot (nullptr: always).
  bool (*can_probe)(const iic_transport* t, IicProbe how, std::string* why);
  // Whether it can send these messages as one transfer; why not, naming
  // what it can, when it cannot (nullptr: any it is given).
  bool (*can_transfer)(const iic_transport* t, const iic_msg* msgs, int count, std::string* why);
};

// The traits of a bit-banged adapter and of a bus of the kernel.
constexpr iic_transport_traits iic_adapter_traits = {"an adapter", true, true, false, false, true, true, 0};
constexpr iic_transport_traits iic_kernel_bus_traits = {"an I2C bus", false, false, true, true, false, false, 42};
// An adapter that makes I2C itself from commands (a CH341A, an MPSSE
// engine): a bus of its own, where an EEPROM may sit (the CH341A's socket).
constexpr iic_transport_traits iic_bridge_traits = {"a USB I2C adapter", false, false, false, true, false, true, 0};
// One whose lines plltune check can test too (an MPSSE engine's pins).
constexpr iic_transport_traits iic_bridge_lines_traits = {"a USB I2C adapter", false, false, false, true, true, true, 0};

struct BusContext;

// A transport: its table, and its own state behind one pointer, which
// whoever opened it gives back with release after the table's close. The
// port under it (its backend, the adapter's lines, the transcript) lives in
// its own context (util/context.h), which every call on it passes down:
// nullptr for the process's own, which the C API uses.
struct iic_transport {
  const iic_transport_ops* ops = nullptr;
  void* state = nullptr;
  void (*release)(void* state) = nullptr;
  BusContext* context = nullptr;
};

// A kernel bus's state.
struct iic_kernel_bus {
  int fd;
  unsigned long functions;  // what it can do (I2C_FUNCS)
  // The adapter's name in sysfs ("CP2112 SMBus Bridge on hidraw0"), "" when
  // not found: the limits of its driver that I2C_FUNCS does not tell.
  char name[64];
};

// A bit-banged adapter's messages, through the byte sequences. A write
// message goes on after a byte that is not acknowledged, as the C API's
// drivers do; the transfer then ends with the stop.
int bitbang_transfer(iic_adapter* a, iic_msg* msgs, int count);

// A probe as messages: a write of no bytes, or a read of one; for a
// transport that has no probe of its own.
int iic_probe_by_transfer(iic_transport* t, int address, IicProbe how);

extern const iic_transport_ops bitbang_transport;  // state: an iic_adapter
extern const iic_transport_ops i2c_dev_transport;  // state: an iic_kernel_bus
extern const iic_transport_ops ch341_transport;    // the port layer's bridge, in the transport's context
extern const iic_transport_ops mpsse_transport;    // likewise

#endif
