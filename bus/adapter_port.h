// Opening and closing an adapter's port, written once for both adapters:
// each describes what differs in a small table and keeps its own state
// (portadress, ctrlstat), which it passes in.
#ifndef PLLTUNE_ADAPTER_PORT_H
#define PLLTUNE_ADAPTER_PORT_H

#include <stdint.h>

struct adapter_port {
  const int32_t* candidates;  // the automatic search, in order
  int32_t candidate_count;
  int32_t (*explicit_port)(int32_t mode);
  int32_t register_count;   // ports granted from the base
  int32_t saved_register;   // saved before the probe, put back by close
  const char* refused;      // said when an explicitly chosen port is refused
  int32_t (*probe)(void);
};

// init_iic: the search (mode 0) or the explicit port of mode.
int32_t adapter_init(const adapter_port& a, int32_t* portadress, int32_t* ctrlstat, int32_t mode);
// The port at base: base when recognised, 0 when not, -1 when refused.
int32_t adapter_open_at(const adapter_port& a, int32_t* portadress, int32_t* ctrlstat, int32_t base);
// deinit_iic
int32_t adapter_deinit(const adapter_port& a, const int32_t* portadress, const int32_t* ctrlstat);

#endif
