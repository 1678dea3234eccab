// Choice of the port backend, for the port layer itself and for tests.
#ifndef PLLTUNE_PORT_SELECT_H
#define PLLTUNE_PORT_SELECT_H

#include <stdint.h>

// Chooses the backend from a value of IIC_PORT, as the port layer does at the
// first port access: nullptr or "" means direct port I/O, "sim" or "sim:..."
// the virtual bench, a path beginning with "/" the adapter's device file.
// IIC_TRACE and IIC_VCD are opened here. An unusable value ends the process
// with status 2 and a one-line message on standard error.
void port_select(const char* iic_port);

// The system calls the backends made for the ports so far.
uint64_t port_system_calls();

#endif
