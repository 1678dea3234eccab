#include "bus/adapter_port.h"

#include <cstdio>
#include <cstdlib>

#include "port/port_io.h"

namespace {

enum class Opened { recognised, not_recognised, refused };

// Access, the register saved, the probe. A port that fails the probe gets
// back the register value found before it, as deinit_iic would put it
// back: another device may be on that port.
Opened try_port(const adapter_port& a, int32_t* portadress, int32_t* ctrlstat, int32_t base) {
  *portadress = base;
  if (port_grant(base, a.register_count, 1) != 0) return Opened::refused;
  *ctrlstat = port_read(base + a.saved_register);
  if (base > 0 && a.probe()) return Opened::recognised;
  port_write(base + a.saved_register, *ctrlstat & 0xFF);
  port_grant(base, a.register_count, 0);
  return Opened::not_recognised;
}

}  // namespace

int32_t adapter_init(const adapter_port& a, int32_t* portadress, int32_t* ctrlstat, int32_t mode) {
  *portadress = 0;
  if (mode == 0) {
    for (int32_t i = 0; i < a.candidate_count; ++i) {
      Opened o = try_port(a, portadress, ctrlstat, a.candidates[i]);
      if (o == Opened::recognised) return *portadress;
      // Access refused is given back all the same; the search goes on.
      if (o == Opened::refused) port_grant(*portadress, a.register_count, 0);
    }
    *portadress = 0;
    return 0;
  }
  Opened o = try_port(a, portadress, ctrlstat, a.explicit_port(mode));
  if (o == Opened::refused) {
    std::fputs(a.refused, stdout);
    std::exit(1);
  }
  if (o == Opened::recognised) return *portadress;
  *portadress = 0;
  return 0;
}

int32_t adapter_open_at(const adapter_port& a, int32_t* portadress, int32_t* ctrlstat, int32_t base) {
  Opened o = try_port(a, portadress, ctrlstat, base);
  if (o == Opened::recognised) return base;
  *portadress = 0;
  return o == Opened::refused ? -1 : 0;
}

int32_t adapter_deinit(const adapter_port& a, const int32_t* portadress, const int32_t* ctrlstat) {
  if (*portadress == 0) return -1;
  port_write(*portadress + a.saved_register, *ctrlstat & 0xFF);
  return port_grant(*portadress, a.register_count, 0) == 0 ? 0 : -1;
}
