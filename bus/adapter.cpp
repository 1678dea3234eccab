// SPDX-License-Identifier: MIT
// What every bit-banged adapter does alike: its port searched, opened and
// given back; the delay; each line driven and sensed through its wiring row.
#include "bus/adapter.h"


#include "port/port_io.h"
#include "port/port_wiring.h"

namespace {

enum class Opened { recognised, not_recognised, refused };

// Access, the register saved, the probe. A port that fails the probe gets
// back the register value found before it, as close would put it back:
// another device may be on that port.
Opened try_port(iic_adapter* a, int32_t base) {
  const iic_adapter_ops& ops = *a->ops;
  int32_t count = ops.wiring->register_count;
  a->portadress = base;
  port_use_wiring(adapter_context(a), ops.wiring);
  if (adapter_port_grant(a, base, count, 1) != 0) return Opened::refused;
  a->ctrlstat = adapter_port_read(a, base + ops.saved_register);
  if (base > 0 && ops.probe(a)) return Opened::recognised;
  adapter_port_write(a, base + ops.saved_register, a->ctrlstat & 0xFF);
  adapter_port_grant(a, base, count, 0);
  return Opened::not_recognised;
}

void set_line(iic_adapter* a, const line_wire& w, bool high) {
  int32_t reg = a->portadress + w.reg;
  int32_t from = a->ops->lines_from_port ? adapter_port_read(a, reg) : a->datamem;
  a->datamem = wire_drive(w, from, high);
  adapter_port_write(a, reg, a->datamem & 0xFF);
  a->ops->delay(a);
}

int32_t get_line(iic_adapter* a, const line_wire& w) {
  return wire_high(w, adapter_port_read(a, a->portadress + w.reg)) ? 1 : 0;
}

}  // namespace

int32_t adapter_open(iic_adapter* a, int32_t mode) {
  const iic_adapter_ops& ops = *a->ops;
  a->portadress = 0;
  if (mode == 0) {
    for (int32_t i = 0; i < ops.candidate_count; ++i) {
      Opened o = try_port(a, ops.candidates[i]);
      if (o == Opened::recognised) return a->portadress;
      // Access refused is given back all the same; the search goes on.
      if (o == Opened::refused) adapter_port_grant(a, a->portadress, ops.wiring->register_count, 0);
    }
    a->portadress = 0;
    return 0;
  }
  Opened o = try_port(a, ops.explicit_port(mode));
  if (o == Opened::recognised) return a->portadress;
  a->portadress = 0;
  return o == Opened::refused ? -1 : 0;
}

int32_t adapter_open_at(iic_adapter* a, int32_t base) {
  Opened o = try_port(a, base);
  if (o == Opened::recognised) return base;
  a->portadress = 0;
  return o == Opened::refused ? -1 : 0;
}

int32_t adapter_close(iic_adapter* a) {
  if (a->portadress == 0) return -1;
  adapter_port_write(a, a->portadress + a->ops->saved_register, a->ctrlstat & 0xFF);
  return adapter_port_grant(a, a->portadress, a->ops->wiring->register_count, 0) == 0 ? 0 : -1;
}

int32_t adapter_delay(iic_adapter* a) {
  int32_t reg = a->portadress + a->ops->wiring->delay_register;
  for (int32_t n = a->port_delay & a->ops->delay_mask; n > 0; --n) adapter_port_read(a, reg);
  return 0;
}

void adapter_set_sda(iic_adapter* a, bool high) { set_line(a, a->ops->wiring->sda_out, high); }
void adapter_set_scl(iic_adapter* a, bool high) { set_line(a, a->ops->wiring->scl_out, high); }
int32_t adapter_get_sda(iic_adapter* a) { return get_line(a, a->ops->wiring->sda_in); }
int32_t adapter_get_scl(iic_adapter* a) { return get_line(a, a->ops->wiring->scl_in); }
