// The I2C bus on a PC parallel (printer) port.
#include "bus/parallel_adapter.h"
#include "bus/adapter_port.h"
#include "port/port_io.h"

namespace {

// Registers, as offsets from the base address.
constexpr int32_t data = 0;     // line outputs; read only as a delay and by byte_in
constexpr int32_t status = 1;   // line inputs
constexpr int32_t control = 2;  // probe loop, strobe, port direction
constexpr int32_t port_count = 3;

// Adapter wiring. A set data bit switches on the adapter's transistor, which
// pulls its line low; a set status bit means the line reads low.
constexpr int32_t data_scl = 0x01;        // D0: SCL out, inverted
constexpr int32_t data_sda = 0x02;        // D1: SDA out, inverted
constexpr int32_t status_scl = 0x08;      // ERROR: SCL in, set = low
constexpr int32_t status_select = 0x10;   // SELECT: loops back SELECTIN
constexpr int32_t status_int = 0x20;      // PAPER END: interrupt line
constexpr int32_t status_sda = 0x40;      // ACK: SDA in, set = low

// Control register values (STROBE 0x01, AUTOFD 0x02, INIT 0x04, SELECTIN 0x08,
// 0x20 = data lines are inputs).
constexpr int32_t control_idle = 0x02;
constexpr int32_t control_enable = 0x06;
constexpr int32_t control_send = 0x07;
constexpr int32_t control_probe = 0x0A;  // idle with SELECTIN on
constexpr int32_t control_input = 0x24;
constexpr int32_t control_input_strobe = 0x26;

constexpr int32_t candidates[] = {0x278, 0x3BC, 0x378};

int32_t portadress = 0;
int32_t port_delay = 0;
int32_t datamem = 0;
int32_t ctrlstat = 0;

// The data register is write-only as far as the lines go: the image in
// datamem is changed and written whole.
int32_t change_data(int32_t set, int32_t clear) {
  datamem = (datamem & ~clear) | set;
  port_write(portadress + data, datamem & 0xFF);
  parallel_adapter::wait();
  return 0;
}

int32_t explicit_port(int32_t mode) {
  switch (mode) {
    case 2: return 0x278;
    case 3: return 0x3BC;
    default: return 0x378;
  }
}

// The window of ports that init_iic was granted; outside it a port access
// would fault.
bool in_window(int32_t port) { return portadress != 0 && port >= portadress && port < portadress + port_count; }

}  // namespace

namespace parallel_adapter {

int32_t wait(void) {
  for (int32_t n = port_delay; n > 0; --n) port_read(portadress + data);
  return 0;
}

int32_t sda_high(void) { return change_data(0, data_sda); }
int32_t sda_low(void) { return change_data(data_sda, 0); }
int32_t scl_high(void) { return change_data(0, data_scl); }
int32_t scl_low(void) { return change_data(data_scl, 0); }

int32_t read_sda(void) { return (port_read(portadress + status) & status_sda) ? 0 : 1; }
int32_t read_scl(void) { return (port_read(portadress + status) & status_scl) ? 0 : 1; }

int32_t send_byte(int32_t value) {
  port_write(portadress + control, control_send);
  return iic_seq_send(lines, value);
}

// Recognises the adapter by SDA reading high and SELECT following SELECTIN.
int32_t probe(void) {
  port_write(portadress + control, control_idle);
  int32_t r = port_read(portadress + status);
  if (port_read(portadress + status) & status_sda) r = 0;
  if (r) {
    port_write(portadress + control, control_probe);
    wait();
    wait();
    if ((port_read(portadress + status) & status_select) == 0) r = 0;
  }
  if (r) {
    port_write(portadress + control, control_idle);
    wait();
    wait();
    if (port_read(portadress + status) & status_select) r = 0;
  }
  port_write(portadress + data, 0);  // release both lines
  datamem = 0;
  return r;
}

// What this adapter's port is, for opening and closing it.
const adapter_port port = {candidates, sizeof candidates / sizeof candidates[0], explicit_port, port_count, control,
                           "Sorry, you were not able to gain access to the ports\n"
    "You must be root to run this program\n", parallel_adapter::probe};

int32_t init(int32_t mode) { return adapter_init(port, &portadress, &ctrlstat, mode); }

int32_t open_at(int32_t base) { return adapter_open_at(port, &portadress, &ctrlstat, base); }

int32_t deinit(void) { return adapter_deinit(port, &portadress, &ctrlstat); }

int32_t set_delay(int32_t count) {
  port_delay = count;
  return count;
}

int32_t read_int(void) { return (port_read(portadress + status) & status_int) ? 1 : 0; }

// An addition, not an OR: set_strobe(0xFF) writes 0x01.
int32_t set_strobe(int32_t value) {
  port_write(portadress + control, static_cast<int32_t>((static_cast<uint32_t>(value) + 2u) & 0xFFu));
  return value;
}

int32_t byte_out(int32_t value) {
  port_write(portadress + control, control_send);
  port_write(portadress + data, value & 0xFF);
  return value;
}

int32_t byte_in(void) {
  port_write(portadress + control, control_input);
  wait();
  port_write(portadress + control, control_input_strobe);
  wait();
  int32_t b = port_read(portadress + data);
  wait();
  port_write(portadress + control, control_input);
  wait();
  port_write(portadress + control, control_idle);
  return b;
}

int32_t get_status(void) { return port_read(portadress + status); }

int32_t io_disable(void) {
  port_write(portadress + control, control_idle);
  return 1;
}

int32_t io_enable(void) {
  port_write(portadress + control, control_enable);
  return 1;
}

int32_t inp32(int32_t port) {
  port &= 0xFFFF;
  return in_window(port) ? port_read(port) : 0;
}

int32_t out32(int32_t port, int32_t value) {
  port &= 0xFFFF;
  if (!in_window(port)) return 0;
  port_write(port, value & 0xFF);
  return value;
}

const iic_lines lines = {sda_high, sda_low, scl_high, scl_low, read_sda, read_scl, wait};

}  // namespace parallel_adapter
