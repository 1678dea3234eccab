// Choice of the port backend, for the port layer itself and for tests.
#ifndef PLLTUNE_PORT_SELECT_H
#define PLLTUNE_PORT_SELECT_H

// Chooses the backend from a value of IIC_PORT, as the port layer does at the
// first port access: nullptr or "" means direct port I/O, "sim" or "sim:..."
// the virtual bench. An unusable value ends the process with status 2 and a
// one-line message on standard error.
void port_select(const char* iic_port);

#endif
