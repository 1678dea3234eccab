// The port layer: direct port I/O, or the virtual bench, chosen by IIC_PORT.
#include "port/port_io.h"
#include "port/port_select.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/bench.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define PLLTUNE_HAVE_PORT_IO 1
#endif

namespace {

enum class Backend { unchosen, direct, bench };
Backend backend = Backend::unchosen;

int32_t direct_grant(int32_t base, int32_t count, int32_t on) {
#ifdef PLLTUNE_HAVE_PORT_IO
  if (base < 0 || count < 0) return -1;
  return ioperm(static_cast<unsigned long>(base), static_cast<unsigned long>(count), on ? 1 : 0) == 0 ? 0 : -1;
#else
  (void)base; (void)count; (void)on;
  return -1;
#endif
}

int32_t direct_read(int32_t port) {
#ifdef PLLTUNE_HAVE_PORT_IO
  return inb(static_cast<unsigned short>(port));
#else
  (void)port;
  return 0xFF;
#endif
}

void direct_write(int32_t port, int32_t value) {
#ifdef PLLTUNE_HAVE_PORT_IO
  outb(static_cast<unsigned char>(value), static_cast<unsigned short>(port));
#else
  (void)port; (void)value;
#endif
}

Backend chosen() {
  if (backend == Backend::unchosen) port_select(secure_getenv("IIC_PORT"));
  return backend;
}

}  // namespace

void port_select(const char* iic_port) {
  if (iic_port == nullptr || *iic_port == '\0') {
    backend = Backend::direct;
    return;
  }
  std::string error;
  if (std::strcmp(iic_port, "sim") != 0 && std::strncmp(iic_port, "sim:", 4) != 0) {
    error = std::string("unknown value '") + iic_port + "' (expected sim or sim:ITEM,...)";
  } else {
    error = bench::configure(iic_port);
  }
  if (!error.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "IIC_PORT: %s\n", error.c_str());
    std::exit(2);
  }
  backend = Backend::bench;
}

extern "C" int32_t port_grant(int32_t base, int32_t count, int32_t on) {
  return chosen() == Backend::bench ? bench::grant(base, count, on) : direct_grant(base, count, on);
}

extern "C" int32_t port_read(int32_t port) {
  return chosen() == Backend::bench ? bench::read(port) : direct_read(port);
}

extern "C" void port_write(int32_t port, int32_t value) {
  if (chosen() == Backend::bench) {
    bench::write(port, value);
  } else {
    direct_write(port, value);
  }
}
