// SPDX-License-Identifier: MIT
// Messages on a bit-banged adapter: the byte sequences, message by message.
#include "bus/iic_seq.h"
#include "bus/transfer.h"

#include <cerrno>

int bitbang_transfer(iic_adapter* a, iic_msg* msgs, int count) {
  int done = 0;
  a->scl_held = false;
  for (int i = 0; i < count && !a->scl_held; ++i) {
    const iic_msg& m = msgs[i];
    bool read = (m.flags & iic_m_rd) != 0;
    iic_seq_start(a);  // a repeated start after the first message
    bool acknowledged = iic_seq_send(a, (m.addr << 1) | (read ? 1 : 0)) != 0;
    for (int j = 0; j < m.len && !a->scl_held; ++j) {
      if (!read) {
        acknowledged = iic_seq_send(a, m.buf[j]) && acknowledged;
      } else if (acknowledged) {
        m.buf[j] = static_cast<uint8_t>(iic_seq_read(a, j + 1 < m.len ? 1 : 0));
      }
    }
    if (!acknowledged || a->scl_held) break;
    ++done;
  }
  iic_seq_stop(a);
  // A clock held low is no missing acknowledge: the bus itself failed.
  return a->scl_held ? -ETIMEDOUT : done;
}

namespace {

iic_adapter* adapter_of(iic_transport* t) { return static_cast<iic_adapter*>(t->state); }

// The adapter drives the transport's own port (its context).
int transfer(iic_transport* t, iic_msg* msgs, int count) {
  return bitbang_transfer(adapter_of(t), msgs, count);
}

int held(iic_transport*, int) { return 0; }

void close(iic_transport* t) {
  adapter_of(t)->ops->close(adapter_of(t));
}

}  // namespace

const iic_transport_ops bitbang_transport = {"bit-banged adapter", iic_adapter_traits, transfer, iic_probe_by_transfer,
                                             nullptr, held, close, nullptr, nullptr};

int iic_probe_by_transfer(iic_transport* t, int address, IicProbe how) {
  uint8_t byte = 0;
  iic_msg m = {static_cast<uint16_t>(address), 0, 0, nullptr};
  if (how == IicProbe::read) m = {static_cast<uint16_t>(address), iic_m_rd, 1, &byte};
  return t->ops->transfer(t, &m, 1);
}
