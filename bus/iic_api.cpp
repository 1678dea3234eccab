// SPDX-License-Identifier: MIT
// The bus functions of iic.h, forwarded once to the adapter linked. On a
// port that takes the serial adapter's lines as a stream of states (an FTDI
// cable), start, stop and the bytes go as whole sequences, one round trip a
// byte; everything else is served line by line, after what a start held
// back has gone out.
#include "bus/ftdi_sync.h"
#include "bus/iic.h"
#include "bus/iic_linked.h"
#include "bus/iic_seq.h"
#include "util/shutdown.h"

#include <cstdio>

namespace {

iic_adapter* const a = &iic_linked;

const FtdiStream* stream() {
  const FtdiStream* s = port_pin_stream(context_process());  // the C API's port is the process's
  return s != nullptr && a->ops->wiring->port == port_kind::uart ? s : nullptr;  // the cable carries a UART's lines
}

// The adapter, with the lines as the bus functions left them.
iic_adapter* settled() {
  if (const FtdiStream* s = stream()) ftdi_settle(*s);
  return a;
}

const iic_raw_ops* raw() { return settled()->ops->raw; }

}  // namespace

extern "C" {

int32_t init_iic(int32_t mode) {
  // The C API serves a program, one port for the process: the program owns
  // its run, so the port is given back at its end, however it ends, and a
  // port that fails where nothing can report it ends the run.
  shutdown_own_run();
  int32_t base = a->ops->open(settled(), mode);
  if (base >= 0) return base;
  // Exit in the C API, 1 of 3 (ARCHITECTURE.md): a port chosen explicitly
  // and refused ends the program with status 1.
  std::fputs(a->ops->refused, stdout);
  shutdown_exit(1);
}
int32_t deinit_iic(void) { return a->ops->close(settled()); }
int32_t set_port_delay(int32_t count) {
  a->port_delay = count;
  return count;
}
int32_t iic_ok(void) { return a->ops->probe(settled()); }

int32_t iic_start(void) {
  if (const FtdiStream* s = stream()) return ftdi_start(*s);
  return iic_seq_start(a);
}
int32_t iic_stop(void) {
  if (const FtdiStream* s = stream()) return ftdi_stop(*s);
  return iic_seq_stop(a);
}
int32_t iic_send_byte(int32_t value) {
  if (const FtdiStream* s = stream()) return ftdi_send_byte(*s, value);
  if (a->ops->begin_byte) a->ops->begin_byte(a);
  return iic_seq_send(a, value);
}
int32_t iic_read_byte(int32_t ack) {
  if (const FtdiStream* s = stream()) return ftdi_read_byte(*s, ack);
  return iic_seq_read(a, ack);
}

int32_t wait_port(void) { return a->ops->delay(settled()); }
int32_t sda_high(void) { return a->ops->set_sda(settled(), true), 0; }
int32_t sda_low(void) { return a->ops->set_sda(settled(), false), 0; }
int32_t scl_high(void) { return a->ops->set_scl(settled(), true), 0; }
int32_t scl_low(void) { return a->ops->set_scl(settled(), false), 0; }
int32_t read_sda(void) { return a->ops->get_sda(settled()); }
int32_t read_scl(void) { return a->ops->get_scl(settled()); }

// The raw port helpers act where the adapter has them; elsewhere they touch
// no port and return 0.
int32_t read_int(void) { return raw() ? raw()->read_int(a) : 0; }
int32_t set_strobe(int32_t value) { return raw() ? raw()->set_strobe(a, value) : 0; }
int32_t byte_out(int32_t value) { return raw() ? raw()->byte_out(a, value) : 0; }
int32_t byte_in(void) { return raw() ? raw()->byte_in(a) : 0; }
int32_t get_status(void) { return raw() ? raw()->get_status(a) : 0; }
int32_t io_disable(void) { return raw() ? raw()->io_disable(a) : 0; }
int32_t io_enable(void) { return raw() ? raw()->io_enable(a) : 0; }
int32_t inp32(int32_t port) { return raw() ? raw()->inp32(a, port) : 0; }
int32_t out32(int32_t port, int32_t value) { return raw() ? raw()->out32(a, port, value) : 0; }

}  // extern "C"
