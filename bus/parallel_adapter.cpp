// SPDX-License-Identifier: MIT
// The parallel adapter: the I2C bus on a PC parallel (printer) port, its
// probe and the port's raw helpers.
#include "bus/adapter.h"
#include "port/port_io.h"

namespace {

const adapter_wiring& w = parallel_wiring;

// Control register values (STROBE 0x01, AUTOFD 0x02, INIT 0x04, SELECTIN
// 0x08, 0x20 = data lines are inputs).
constexpr int32_t control_idle = lpt::control_autofd;
constexpr int32_t control_enable = lpt::control_autofd | lpt::control_init;
constexpr int32_t control_send = lpt::control_strobe | lpt::control_autofd | lpt::control_init;
constexpr int32_t control_probe = control_idle | lpt::control_selectin;
constexpr int32_t control_input = lpt::control_reverse | lpt::control_init;
constexpr int32_t control_input_strobe = control_input | lpt::control_autofd;

constexpr int32_t candidates[] = {0x278, 0x3BC, 0x378};

int32_t explicit_port(int32_t mode) {
  switch (mode) {
    case 2: return 0x278;
    case 3: return 0x3BC;
    default: return 0x378;
  }
}

int32_t reg(const iic_adapter* a, int32_t offset) { return a->portadress + offset; }

// Recognises the adapter by SDA reading high and SELECT following SELECTIN.
int32_t probe(iic_adapter* a) {
  adapter_port_write(a, reg(a, lpt::control), control_idle);
  int32_t r = adapter_port_read(a, reg(a, lpt::status));
  if (!wire_high(w.sda_in, adapter_port_read(a, reg(a, lpt::status)))) r = 0;
  if (r) {
    adapter_port_write(a, reg(a, w.probe_out.reg), control_probe);
    a->ops->delay(a);
    a->ops->delay(a);
    if (!wire_high(w.probe_in, adapter_port_read(a, reg(a, w.probe_in.reg)))) r = 0;
  }
  if (r) {
    adapter_port_write(a, reg(a, w.probe_out.reg), control_idle);
    a->ops->delay(a);
    a->ops->delay(a);
    if (wire_high(w.probe_in, adapter_port_read(a, reg(a, w.probe_in.reg)))) r = 0;
  }
  adapter_port_write(a, reg(a, lpt::data), 0);  // release both lines
  a->datamem = 0;
  return r;
}

void begin_byte(iic_adapter* a) { adapter_port_write(a, reg(a, lpt::control), control_send); }

// The window of ports that init_iic was granted; outside it a port access
// would fault.
bool in_window(const iic_adapter* a, int32_t port) {
  return a->portadress != 0 && port >= a->portadress && port < a->portadress + w.register_count;
}

int32_t read_int(iic_adapter* a) { return (adapter_port_read(a, reg(a, lpt::status)) & lpt::status_paper_end) ? 1 : 0; }

// An addition, not an OR: set_strobe(0xFF) writes 0x01.
int32_t set_strobe(iic_adapter* a, int32_t value) {
  adapter_port_write(a, reg(a, lpt::control), static_cast<int32_t>((static_cast<uint32_t>(value) + 2u) & 0xFFu));
  return value;
}

int32_t byte_out(iic_adapter* a, int32_t value) {
  adapter_port_write(a, reg(a, lpt::control), control_send);
  adapter_port_write(a, reg(a, lpt::data), value & 0xFF);
  return value;
}

int32_t byte_in(iic_adapter* a) {
  adapter_port_write(a, reg(a, lpt::control), control_input);
  a->ops->delay(a);
  adapter_port_write(a, reg(a, lpt::control), control_input_strobe);
  a->ops->delay(a);
  int32_t b = adapter_port_read(a, reg(a, lpt::data));
  a->ops->delay(a);
  adapter_port_write(a, reg(a, lpt::control), control_input);
  a->ops->delay(a);
  adapter_port_write(a, reg(a, lpt::control), control_idle);
  return b;
}

int32_t get_status(iic_adapter* a) { return adapter_port_read(a, reg(a, lpt::status)); }

int32_t io_disable(iic_adapter* a) {
  adapter_port_write(a, reg(a, lpt::control), control_idle);
  return 1;
}

int32_t io_enable(iic_adapter* a) {
  adapter_port_write(a, reg(a, lpt::control), control_enable);
  return 1;
}

int32_t inp32(iic_adapter* a, int32_t port) {
  port &= 0xFFFF;
  return in_window(a, port) ? adapter_port_read(a, port) : 0;
}

int32_t out32(iic_adapter* a, int32_t port, int32_t value) {
  port &= 0xFFFF;
  if (!in_window(a, port)) return 0;
  adapter_port_write(a, port, value & 0xFF);
  return value;
}

const iic_raw_ops raw = {read_int, set_strobe, byte_out, byte_in, get_status, io_disable, io_enable, inp32, out32};

}  // namespace

const iic_adapter_ops parallel_adapter = {
    "parallel", &parallel_wiring, candidates, sizeof candidates / sizeof candidates[0], explicit_port, lpt::control,
    "Sorry, you were not able to gain access to the ports\n"
    "You must be root to run this program\n",
    -1,     // the whole delay count
    false,  // the data register is write-only as far as the lines go: the image is written whole
    adapter_open, adapter_open_at, adapter_close, probe,
    adapter_delay, adapter_set_sda, adapter_set_scl, adapter_get_sda, adapter_get_scl,
    begin_byte,
    &raw,
};
