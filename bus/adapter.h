// SPDX-License-Identifier: MIT
// One constant table per adapter kind (its port, open, close, probe, delay
// and line operations) and one state struct behind one pointer: the bus
// sequences, the C API and the message transfer run over any table. Adding
// an adapter is adding a table and a file.
#ifndef PLLTUNE_BUS_ADAPTER_H
#define PLLTUNE_BUS_ADAPTER_H

#include <stdint.h>

#include "port/port_io.h"
#include "port/wiring.h"
#include "util/context.h"

struct iic_adapter;

// The port layer's operations on a bus's own port (port/port_select.h's
// port_grant_on, port_read_on, port_write_on), for an adapter a transport
// drives.
struct iic_port_ops {
  int32_t (*grant)(BusContext* port, int32_t base, int32_t count, int32_t on);
  int32_t (*read)(BusContext* port, int32_t reg);
  void (*write)(BusContext* port, int32_t reg, int32_t value);
};

// The parallel port's raw helpers and its interrupt line, as the C API
// names them; an adapter without them has none (the C API returns 0).
struct iic_raw_ops {
  int32_t (*read_int)(iic_adapter*);
  int32_t (*set_strobe)(iic_adapter*, int32_t value);
  int32_t (*byte_out)(iic_adapter*, int32_t value);
  int32_t (*byte_in)(iic_adapter*);
  int32_t (*get_status)(iic_adapter*);
  int32_t (*io_disable)(iic_adapter*);
  int32_t (*io_enable)(iic_adapter*);
  int32_t (*inp32)(iic_adapter*, int32_t port);
  int32_t (*out32)(iic_adapter*, int32_t port, int32_t value);
};

struct iic_adapter_ops {
  const char* name;  // "serial", "parallel"
  const adapter_wiring* wiring;

  // The port: the automatic search's candidates in order, the port an
  // explicit mode of init_iic names, the register saved before the probe
  // and put back by close, and what is printed when an explicitly chosen
  // port is refused (the process then ends with status 1).
  const int32_t* candidates;
  int32_t candidate_count;
  int32_t (*explicit_port)(int32_t mode);
  int32_t saved_register;
  const char* refused;
  int32_t delay_mask;  // the bits of the delay count that count
  bool lines_from_port;  // a line write starts from the register as read, else from the image

  int32_t (*open)(iic_adapter*, int32_t mode);     // init_iic: the base found, 0, or -1 an explicit port refused
  int32_t (*open_at)(iic_adapter*, int32_t base);  // base, 0 not recognised, -1 access refused
  int32_t (*close)(iic_adapter*);                  // deinit_iic: 0, or -1
  int32_t (*probe)(iic_adapter*);                  // iic_ok: nonzero when recognised
  int32_t (*delay)(iic_adapter*);                  // wait_port
  void (*set_sda)(iic_adapter*, bool high);        // each followed by the delay
  void (*set_scl)(iic_adapter*, bool high);
  int32_t (*get_sda)(iic_adapter*);  // 1 high, 0 low
  int32_t (*get_scl)(iic_adapter*);
  void (*begin_byte)(iic_adapter*);  // before iic_send_byte's first bit, or nullptr
  const iic_raw_ops* raw;            // or nullptr
};

// An adapter's state: the table and the module state of the C API.
struct iic_adapter {
  const iic_adapter_ops* ops;
  int32_t portadress;  // base of the open port; 0 when none is open
  int32_t port_delay;
  int32_t datamem;   // the output register as last written by a line operation
  int32_t ctrlstat;  // the saved register, put back by close
  // SCL stayed low past the sequences' bounded wait since this was last
  // cleared: a transfer reports it; the C API's results stay as they are.
  bool scl_held = false;
  // The bus's own port and the operations on it, for an adapter a
  // transport drives; without them (the C API) the port is port_io.h's,
  // the process's own.
  BusContext* port = nullptr;
  const iic_port_ops* port_ops = nullptr;
};

// An adapter's port: its own, or the process's through port_io.h.
inline BusContext* adapter_context(const iic_adapter* a) {
  return a->port != nullptr ? a->port : context_process();
}
inline int32_t adapter_port_grant(iic_adapter* a, int32_t base, int32_t count, int32_t on) {
  return a->port_ops != nullptr ? a->port_ops->grant(a->port, base, count, on) : port_grant(base, count, on);
}
inline int32_t adapter_port_read(iic_adapter* a, int32_t reg) {
  return a->port_ops != nullptr ? a->port_ops->read(a->port, reg) : port_read(reg);
}
inline void adapter_port_write(iic_adapter* a, int32_t reg, int32_t value) {
  if (a->port_ops != nullptr) {
    a->port_ops->write(a->port, reg, value);
  } else {
    port_write(reg, value);
  }
}

extern const iic_adapter_ops serial_adapter;
extern const iic_adapter_ops parallel_adapter;

// The generic operations the tables point to: the port opened, searched and
// closed, the delay, and a line driven or sensed through the wiring rows.
int32_t adapter_open(iic_adapter* a, int32_t mode);
int32_t adapter_open_at(iic_adapter* a, int32_t base);
int32_t adapter_close(iic_adapter* a);
int32_t adapter_delay(iic_adapter* a);
void adapter_set_sda(iic_adapter* a, bool high);
void adapter_set_scl(iic_adapter* a, bool high);
int32_t adapter_get_sda(iic_adapter* a);
int32_t adapter_get_scl(iic_adapter* a);

#endif
