// SPDX-License-Identifier: MIT
// Opening a transport by the name of its port, for programs that choose the
// bus at run time: the serial or parallel adapter (on the bench, by direct
// port I/O or through the adapter's device file) or an I2C bus of the
// kernel.
#ifndef PLLTUNE_BUS_TRANSPORT_H
#define PLLTUNE_BUS_TRANSPORT_H

#include <string>

#include "bus/transfer.h"

// Why a transport could not be opened, as one value: the exit status it
// calls for (1 no adapter found or access refused, 2 the port cannot be
// used), the errno it stands for (EACCES a port the user may not open,
// ENOSYS no port I/O in this kernel, ENOENT, EBUSY, ENODEV, EINVAL), one
// line that names no program's option, and the next step a program may word
// for its user in its own terms.
struct TransportFailure {
  enum class Next {
    none,
    test_the_adapter,    // nothing answered: the adapter's lines are the next thing to test
    name_the_device,     // direct port I/O refused: the adapter's device file serves instead
    root_or_the_device,  // the same, and root would have been let in
  };
  int status = 0;
  int error = 0;
  std::string line;
  Next next = Next::none;
};

// Where t's port value came from, for its messages (port/port_select.h's
// port_name_value): "IIC_PORT" unless told, "" for a value the caller names
// itself. Makes t's own context when it has none, as transport_traits.
void transport_name_value(iic_transport* t, const char* label);

// How each transport's port value is written, a row a transport in the order
// the transports are tried, for every list a person reads: its name, its form
// in the port grammar as the help and the man page give it ("sim", "io",
// "/dev/parportN", "ftdi:"), and the word the completion offers for it (""
// for a device, whose paths the completion finds).
struct TransportForm {
  const char* name;
  const char* written;
  const char* word;
};
// The rows, and their count.
const TransportForm* transport_forms(int* count);

// What the transport that would take port is (an adapter's traits, or a
// bus of the kernel's: what options it takes), before it is opened. 0, or
// the failure's status with failure set when the device cannot be asked. A
// device is opened for it once, in t's own context (made here when t has
// none), where transport_open then finds it; transport_close gives it back.
int transport_traits(const std::string& port, iic_transport* t, const iic_transport_traits** traits,
                     TransportFailure* failure);

// Opens the bus a port value names (port/port_value.h), with a context of
// its own: several transports can be open at once, each on its own port. A
// port another open transport holds is busy (2); each bench value is a bench
// of its own.
// adapter is "", "serial" or "parallel"; delay is the adapters' delay
// count. Returns 0 with t and description ("serial adapter at 0x2f8 (bench)")
// set; or the failure's status with failure set, its line whole (the port's
// own line, or the value's source named first: "IIC_PORT: "). t is empty
// then.
int transport_open(const std::string& port, const std::string& adapter, int delay, iic_transport* t,
                   std::string* description, TransportFailure* failure);

// For the self-test of an adapter: the port a port value names taken
// without the probe, which a miswired adapter fails and which would move
// its lines first: io:ADDR, the device, or else the first port the search
// tries (the serial adapter's unless adapter is "parallel"). Not for a bus
// of the kernel (2). In the process's own context, as the C API; failed as
// transport_open.
int transport_claim(const std::string& port, const std::string& adapter, int delay, iic_adapter* a,
                    std::string* description, TransportFailure* failure);

// Closes what transport_open opened and gives its state and its port back
// (the lines as found, the transcript and waveform finished); t is then
// empty. Returns 0, or 1 when a transcript or waveform file could not be
// finished (said on standard error). Closing an empty transport does
// nothing.
int transport_close(iic_transport* t);

// Whether the transport can probe addresses so; why not, when it cannot.
bool transport_can_probe(const iic_transport& t, IicProbe how, std::string* why);
// Whether the transport can send these messages as one transfer; why not,
// naming what it can, when it cannot.
bool transport_can_transfer(const iic_transport& t, const iic_msg* msgs, int count, std::string* why);
// How to probe an address when nobody says, as i2cdetect does: byte reads
// where an EEPROM may sit on a bus of the PC (0x30-0x37, 0x50-0x5f), quick
// writes elsewhere; byte reads everywhere on a bus with no quick write (a
// CP2112).
IicProbe transport_default_probe(const iic_transport& t, int address);

// Probes each address as hows says: answers[i] as the transport's probe
// gives it (1, 0, 2 held, or a negative errno). Transports that pack
// independent probes together do so; the others probe one by one and stop
// at a failure, whose errno the rest of answers then carry.
void transport_probe_all(iic_transport* t, const int* addresses, const IicProbe* hows, int count, int* answers);

// The messages through the transport's table: as its transfer reports, or
// -EIO when the port itself failed meanwhile (port_failure says how).
int transport_transfer(iic_transport* t, iic_msg* msgs, int count);

// Whether a kernel driver holds a 7-bit address (the table's held).
int transport_held(iic_transport* t, int address);

// Whether the port under the transport has failed itself (a device
// unplugged, an output file that cannot be written).
bool transport_port_failed(const iic_transport* t);

// A failure of the port itself (its line whole, the prefix of the value's
// source included) or of the transport (the errno it returned), as one line
// and the exit status it calls for.
int transport_failure(const iic_transport* t, const std::string& description, int error, std::string* line);

#endif
