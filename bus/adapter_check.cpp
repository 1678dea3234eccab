// SPDX-License-Identifier: MIT
// The adapter's lines driven one by one and read back.
#include "bus/adapter_check.h"

#include <initializer_list>

#include "port/port_io.h"
#include "port/port_wiring.h"

// Takes a port without probing it, then drives SDA and SCL through a fixed plan and records both
// inputs after each step. adapter_claim must succeed first, because adapter_measure works on the
// portadress and datamem it sets. The ctrlstat saved here is what adapter_close writes back.
int32_t adapter_claim(iic_adapter* a, int32_t base) {
  const iic_adapter_ops& ops = *a->ops;
  port_use_wiring(adapter_context(a), ops.wiring);
  a->portadress = base;
  if (adapter_port_grant(a, base, ops.wiring->register_count, 1) != 0) {
    // Zero means no open port, so a later adapter_close returns -1 without writing a register.
    a->portadress = 0;
    return -1;
  }
  a->ctrlstat = adapter_port_read(a, base + ops.saved_register);
  a->datamem = 0;
  return 0;
}

void adapter_measure(iic_adapter* a, AdapterReadings* r) {
  const iic_adapter_ops& ops = *a->ops;
  const bool plan[adapter_check_steps][2] = {{true, true},  {false, true}, {true, true}, {true, false},
                                             {true, true},  {false, false}, {true, true}};
  for (int i = 0; i < adapter_check_steps; ++i) {
    LineStep& s = r->steps[i];
    s.sda_out = plan[i][0];
    s.scl_out = plan[i][1];
    ops.set_sda(a, s.sda_out);
    ops.set_scl(a, s.scl_out);
    // Both lines have changed by now, so this extra wait lets the pair settle before either is
    // sensed.
    ops.delay(a);
    s.sda_in = ops.get_sda(a) != 0;
    s.scl_in = ops.get_scl(a) != 0;
  }
  const line_wire& out = ops.wiring->probe_out;
  const line_wire& in = ops.wiring->probe_in;
  r->has_loop = out.mask != 0;
  r->loop_on = r->loop_off = false;
  if (!r->has_loop) return;
  int32_t reg = a->portadress + out.reg;
  int32_t found = adapter_port_read(a, reg);
  for (bool on : {true, false}) {
    // Both passes start from the value found, not from the previous write.
    adapter_port_write(a, reg, wire_drive(out, found, on) & 0xFF);
    ops.delay(a);
    ops.delay(a);
    (on ? r->loop_on : r->loop_off) = wire_high(in, adapter_port_read(a, a->portadress + in.reg));
  }
  // The last pass left the loop output off; this restores the register.
  adapter_port_write(a, reg, found & 0xFF);
}
