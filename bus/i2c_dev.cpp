// SPDX-License-Identifier: MIT
// Messages on an I2C bus of the kernel (/dev/i2c-N): I2C_RDWR, and the SMBus
// quick write for a probe.
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bus/transfer.h"

namespace {

int fd_of(iic_transport* t) { return static_cast<iic_kernel_bus*>(t->state)->fd; }

// The kernel's words for an address or a byte not acknowledged.
bool not_acknowledged(int error) { return error == ENXIO || error == EREMOTEIO || error == EIO; }

// The kernel does not say which message failed: a failed transfer counts as
// none acknowledged, exact for the single messages plltune sends.
int transfer(iic_transport* t, iic_msg* msgs, int count) {
  i2c_msg kernel[I2C_RDWR_IOCTL_MAX_MSGS];
  if (count < 0 || count > I2C_RDWR_IOCTL_MAX_MSGS) return -EINVAL;
  for (int i = 0; i < count; ++i) {
    kernel[i] = {msgs[i].addr, static_cast<__u16>((msgs[i].flags & iic_m_rd) ? I2C_M_RD : 0), msgs[i].len,
                 msgs[i].buf};
  }
  i2c_rdwr_ioctl_data data = {kernel, static_cast<__u32>(count)};
  if (ioctl(fd_of(t), I2C_RDWR, &data) >= 0) return count;
  return not_acknowledged(errno) ? 0 : -errno;
}

int probe(iic_transport* t, int address, IicProbe how) {
  if (ioctl(fd_of(t), I2C_SLAVE, address) != 0) return errno == EBUSY ? 2 : -errno;
  i2c_smbus_data data{};
  i2c_smbus_ioctl_data request = {I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr};
  if (how == IicProbe::read) request = {I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data};
  return ioctl(fd_of(t), I2C_SMBUS, &request) == 0 ? 1 : 0;
}

// I2C_SLAVE (not I2C_SLAVE_FORCE) is refused with EBUSY for an address a
// kernel driver has bound.
int held(iic_transport* t, int address) {
  if (ioctl(fd_of(t), I2C_SLAVE, address) == 0) return 0;
  return errno == EBUSY ? 1 : -errno;
}

void close(iic_transport* t) {
  ::close(fd_of(t));
  static_cast<iic_kernel_bus*>(t->state)->fd = -1;
}

// What the adapter can do (I2C_FUNCS) decides the probes a scan may make.
bool can_probe(const iic_transport* t, IicProbe how, std::string* why) {
  unsigned long functions = static_cast<const iic_kernel_bus*>(t->state)->functions;
  if (how == IicProbe::quick && (functions & I2C_FUNC_SMBUS_QUICK) == 0) {
    *why = "cannot make SMBus quick writes, which the scan needs (-r probes with reads)";
    return false;
  }
  if (how == IicProbe::read && (functions & I2C_FUNC_SMBUS_READ_BYTE) == 0) {
    *why = "cannot make SMBus byte reads, which the scan needs (-q probes with quick writes)";
    return false;
  }
  return true;
}

// The messages an adapter's driver takes, where I2C_FUNCS does not say: the
// CP2112's (hid-cp2112) one write, one read, or a write then a read from
// the same address, each of its lengths.
bool can_transfer(const iic_transport* t, const iic_msg* msgs, int count, std::string* why) {
  const auto* bus = static_cast<const iic_kernel_bus*>(t->state);
  if ((bus->functions & I2C_FUNC_I2C) == 0) {
    *why = "cannot send plain I2C messages (its I2C_FUNCS has no I2C_FUNC_I2C)";
    return false;
  }
  if (std::strncmp(bus->name, "CP2112", 6) != 0) return true;
  const char* takes = "takes one write (1 to 61 bytes), one read (1 to 512), or a write then a read from the same "
                      "address, as its driver does";
  bool one = count == 1;
  bool write_then_read = count == 2 && !(msgs[0].flags & iic_m_rd) && (msgs[1].flags & iic_m_rd) &&
                         msgs[0].addr == msgs[1].addr;
  bool lengths = true;
  for (int i = 0; i < count && i < 2; ++i) {
    int most = (msgs[i].flags & iic_m_rd) ? 512 : 61;
    lengths = lengths && msgs[i].len >= 1 && msgs[i].len <= most;
  }
  if ((one || write_then_read) && lengths) return true;
  *why = std::string("(a CP2112) ") + takes;
  return false;
}

}  // namespace

const iic_transport_ops i2c_dev_transport = {"I2C bus of the kernel", iic_kernel_bus_traits, transfer, probe, nullptr,
                                             held, close, can_probe, can_transfer};
