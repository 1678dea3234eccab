// SPDX-License-Identifier: MIT
// The serial adapter on an FTDI cable in synchronous bit-bang mode, through
// libftdi1: the cable found by what names it, the kernel's ftdi_sio driver
// detached and attached again at the end, the chip's pins offered as a
// stream of states (port/pin_stream.h) and, for a bus module that works
// register by register, served as the UART's modem lines. The transcript
// and the waveform are made from the pins as the chip sampled them.
#include <dirent.h>
#include <ftdi.h>
#include <libusb.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "port/pin_stream.h"
#include "port/port_backend.h"
#include "port/port_select.h"
#include "port/port_value.h"
#include "port/port_wiring.h"
#include "port/usb_bridge.h"
#include "trace/bus_trace.h"
#include "util/shutdown.h"
#include "util/text.h"
#include "util/context.h"

namespace {

constexpr int window_states = 128;  // FT232R: written states whose samples may be unread

struct Cable {
  ftdi_context* ctx = nullptr;
  std::string scheme = "ftdi:";  // or "mpsse:", for messages
  std::string value;        // what names it, for messages
  std::string description;  // "FTDI cable d:1/5 (ftdi:...)"
  long rate = 0;            // bus states per second asked
  FtdiClock clock{};        // and the divisor set for it
  int tty_lock = -1;        // the cable's tty, locked as a run on the tty locks it
  bool lost = false;        // it stopped answering
  uint8_t driven = 0;      // the state the pins are driven to
  uint64_t samples = 0;    // samples read: the waveform's time
  int32_t mcr = 0;         // the modem control register served
  int32_t registers[uart::register_count] = {};
  FirstWindow window;
  FtdiStream stream{};
  bool pins_given = false;  // pins= put the lines on pins of its own choosing
  bool mpsse = false;       // in MPSSE mode: its engine's pins
  long hertz = 0;           // MPSSE: SCL asked
  bool open_drain = false;  // MPSSE: the pins drive only low
  UsbBridge bridge{};       // the MPSSE engine's commands, in MPSSE mode
  std::string which;        // d:BUS/DEV where it was found by no name
  BusContext* context = nullptr;  // the bus's, whose port it is
};

Cable* cable_of(BusContext* c) { return &context_state<Cable>(c); }

// The chip is put back in UART mode and ftdi_sio attached again.
void release(Cable* cable) {
  port_offer_stream(cable->context, nullptr);
  port_offer_bridge(cable->context, nullptr);
  if (cable->ctx != nullptr) {
    ftdi_set_bitmode(cable->ctx, 0, BITMODE_RESET);
    ftdi_usb_close(cable->ctx);
    ftdi_free(cable->ctx);
    cable->ctx = nullptr;
  }
  if (cable->tty_lock >= 0) close(cable->tty_lock);
  cable->tty_lock = -1;
}

int release_at_end(BusContext* c, int status, bool) {
  if (Cable* cable = context_find<Cable>(c)) release(cable);
  return status;
}

// The cable gone: said once, and every transfer after it fails at once
// rather than wait for USB timeouts. A negative errno for the stream.
int lost(Cable* cable, const char* what) {
  if (!cable->lost) {
    cable->lost = true;
    port_fail(cable->context, 1,
              port_value_prefix(cable->context) + cable->scheme + shown(cable->value) + ": the cable stopped answering (" +
                  what + ": " + ftdi_get_error_string(cable->ctx) + "); was it unplugged?");
  }
  return -EIO;
}

bool high(Cable* cable, uint8_t sample, uint8_t pin) { return ((sample & pin) != 0) != cable->stream.pins.inverted; }

// The time of a sample at the rate the divisor gives (nothing before the
// cable's clock is set: a run that ends before it has no samples).
uint64_t time_of(Cable* cable, uint64_t sample) {
  return cable->clock.rate > 0 ? static_cast<uint64_t>(static_cast<double>(sample) * 1e6 / cable->clock.rate) : 0;
}

// The pin that carries a UART modem line the serial adapter uses: the line
// itself, or with pins= the pin of the adapter's line that it stands for
// (DTR SDA out, RTS SCL out, DSR and DCD SDA in, CTS SCL in).
uint8_t modem_pin(const Cable* cable, int32_t reg, int32_t line) {
  if (!cable->pins_given) return ftdi_modem_pin(reg, line);
  const FtdiPins& p = cable->stream.pins;
  if (reg == uart::mcr) return line == uart::mcr_dtr ? p.sda_out : line == uart::mcr_rts ? p.scl_out : 0;
  if (line == uart::msr_dsr || line == uart::msr_dcd) return p.sda_in;
  return line == uart::msr_cts ? p.scl_in : 0;
}

constexpr int32_t outputs[] = {uart::mcr_dtr, uart::mcr_rts};
constexpr int32_t inputs[] = {uart::msr_cts, uart::msr_dsr, uart::msr_dcd, uart::msr_ri};

// The modem control register as the pins are driven: a bus module that
// reads it back to change one line keeps the other as the stream left it.
void follow_pins(Cable* cable, uint8_t state) {
  for (int32_t line : outputs) {
    bool asserted = ((state & modem_pin(cable, uart::mcr, line)) != 0) != cable->stream.pins.inverted;
    cable->mcr = asserted ? cable->mcr | line : cable->mcr & ~line;
  }
}

int write_states(void* context, const uint8_t* bytes, int count) {
  Cable* cable = static_cast<Cable*>(context);
  if (cable->lost) return -EIO;
  int written;
  {
    UsbBusy busy;
    written = ftdi_write_data(cable->ctx, bytes, count);
  }
  if (written != count) return lost(cable, "write");
  cable->driven = bytes[count - 1];
  follow_pins(cable, cable->driven);
  return 0;
}

// libftdi returns what has come so far: read until the count, for at most
// about a second; what names the read in a failure.
int read_exactly(Cable* cable, uint8_t* bytes, int count, const char* what) {
  if (cable->lost) return -EIO;
  int got = 0;
  for (int idle = 0; got < count && idle < 1000; ++idle) {
    int n;
    {
      UsbBusy busy;
      n = ftdi_read_data(cable->ctx, bytes + got, count - got);
    }
    if (n < 0) return lost(cable, "read");
    if (n > 0) idle = 0;
    got += n;
    if (got < count && n == 0) {
      timespec t = {0, 1000000};
      nanosleep(&t, nullptr);
    }
  }
  if (got < count) return lost(cable, what);
  return 0;
}

// Each sample goes to the transcript and the waveform.
int read_samples(void* context, uint8_t* bytes, int count) {
  Cable* cable = static_cast<Cable*>(context);
  if (int r = read_exactly(cable, bytes, count, "no samples back")) return r;
  const FtdiPins& p = cable->stream.pins;
  for (int i = 0; i < count; ++i) {
    bustrace::lines(cable->context, time_of(cable, ++cable->samples), high(cable, bytes[i], p.scl_in),
                    high(cable, bytes[i], p.sda_in));
  }
  return 0;
}

uint8_t driven(void* context) { return static_cast<Cable*>(context)->driven; }

// One state out, and the sample the chip took before it drove it: the pins
// as the state before left them.
uint8_t exchange(Cable* cable, uint8_t state) {
  uint8_t sample = 0;
  if (write_states(cable, &state, 1) != 0 || read_samples(cable, &sample, 1) != 0) return 0xFF;
  return sample;
}

// An asserted line is a set bit without a transceiver, a clear one with.
uint8_t pins_of(Cable* cable, int32_t mcr) {
  uint8_t state = 0;
  for (int32_t line : outputs) {
    if (((mcr & line) != 0) != cable->stream.pins.inverted) state |= modem_pin(cable, uart::mcr, line);
  }
  return state;
}

int32_t msr_of(Cable* cable, uint8_t sample) {
  int32_t msr = 0;
  for (int32_t line : inputs) {
    uint8_t pin = modem_pin(cable, uart::msr, line);
    if (pin != 0 && high(cable, sample, pin)) msr |= line;
  }
  return msr;
}

int32_t ftdi_grant(BusContext* c, int32_t base, int32_t count, int32_t on) {
  Cable* cable = cable_of(c);
  if (!cable->window.take(base, count, on)) return on ? -1 : 0;
  return 0;
}

// The UART's registers at the window: the modem control lines drive the
// pins, the modem status lines are sampled from them.
int32_t ftdi_read(BusContext* c, int32_t port) {
  Cable* cable = cable_of(c);
  int32_t offset = cable->window.offset(port);
  if (offset < 0 || cable->ctx == nullptr) return 0xFF;
  if (offset == uart::msr) return msr_of(cable, exchange(cable, cable->driven));
  if (offset == uart::mcr) return cable->mcr;
  return cable->registers[offset];
}

void ftdi_write(BusContext* c, int32_t port, int32_t value) {
  Cable* cable = cable_of(c);
  int32_t offset = cable->window.offset(port);
  if (offset < 0 || cable->ctx == nullptr) return;
  if (offset == uart::mcr) {
    cable->mcr = value & 0xFF;
    exchange(cable, pins_of(cable, cable->mcr));
    return;
  }
  cable->registers[offset] = value & 0xFF;
}

// A tty of a USB serial chip as sysfs shows it: its name and its USB
// device's attributes, from the first directory above the tty's device that
// has them (the port, then the interface, then the USB device).
struct UsbTty {
  std::string name;  // ttyUSB0
  int bus = 0, device = 0;
  long vendor = -1, product = -1;
  std::string serial;
};

bool read_usb_tty(const std::string& name, UsbTty* t) {
  SysfsUsb usb;
  if (!sysfs_usb_device("/sys/class/tty/" + name + "/device", &usb)) return false;
  *t = {name, usb.bus, usb.device, usb.vendor, usb.product, usb.serial};
  return true;
}

// Every tty of a USB device.
std::vector<UsbTty> usb_ttys() {
  std::vector<UsbTty> ttys;
  DIR* dir = opendir("/sys/class/tty");
  if (dir == nullptr) return ttys;
  while (dirent* e = readdir(dir)) {
    UsbTty t;
    if (e->d_name[0] != '.' && read_usb_tty(e->d_name, &t)) ttys.push_back(t);
  }
  closedir(dir);
  return ttys;
}

// The tty a path names, wherever its links lead (/dev/serial/by-id/...):
// the links followed until a name sysfs knows as a tty, which must then be
// that tty's device. 0, or 2 with why set; resolved is the path reached.
int tty_of_path(const std::string& scheme, const std::string& path, UsbTty* t, std::string* resolved,
                std::string* why) {
  std::string p = path;
  auto name_of = [](const std::string& at) { return at.substr(at.rfind('/') + 1); };
  struct stat st;
  for (int hops = 0; hops < 16 && stat(("/sys/class/tty/" + name_of(p)).c_str(), &st) != 0; ++hops) {
    char link[4096];
    ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    if (n <= 0) break;
    link[n] = 0;
    p = link[0] == '/' ? std::string(link) : p.substr(0, p.rfind('/') + 1) + link;
  }
  *resolved = p;
  if (stat(p.c_str(), &st) != 0) {
    *why = scheme + shown(path) + ": " + (errno == ENOENT ? "no such device" : std::strerror(errno));
    return 2;
  }
  std::ifstream dev("/sys/class/tty/" + name_of(p) + "/dev");
  unsigned major_number = 0, minor_number = 0;
  char colon = 0;
  bool that_tty = S_ISCHR(st.st_mode) && dev >> major_number >> colon >> minor_number &&
                  major(st.st_rdev) == major_number && minor(st.st_rdev) == minor_number;
  if (!that_tty || !read_usb_tty(name_of(p), t)) {
    *why = scheme + shown(path) + ": not a tty of a USB cable (no busnum and devnum in sysfs)";
    return 2;
  }
  return 0;
}

// s:VID:PID:SERIAL
bool serial_matches(const std::string& which, const UsbTty& t) {
  size_t a = which.find(':', 2), b = a == std::string::npos ? a : which.find(':', a + 1);
  if (b == std::string::npos) return false;
  long vendor = std::strtol(which.substr(2, a - 2).c_str(), nullptr, 0);
  long product = std::strtol(which.substr(a + 1, b - a - 1).c_str(), nullptr, 0);
  return vendor == t.vendor && product == t.product && which.substr(b + 1) == t.serial;
}

// The libusb device which names ("" the only FTDI chip, i:VID:PID[:INDEX]),
// by its bus and device numbers; false when it names none.
bool usb_place_of(Cable* cable, const std::string& which, int* bus, int* device) {
  long vendor = 0, product = 0, index = 0;
  if (!which.empty()) {
    std::string rest = which.substr(2);
    char* end = nullptr;
    vendor = std::strtol(rest.c_str(), &end, 0);
    product = *end == ':' ? std::strtol(end + 1, &end, 0) : -1;
    index = *end == ':' ? std::strtol(end + 1, &end, 0) : 0;
  }
  ftdi_device_list* list = nullptr;
  int found = ftdi_usb_find_all(cable->ctx, &list, static_cast<int>(vendor), static_cast<int>(product));
  bool named = which.empty() ? found == 1 : found > index && index >= 0;
  if (named) {
    ftdi_device_list* l = list;
    for (long i = 0; i < index; ++i) l = l->next;
    *bus = libusb_get_bus_number(l->dev);
    *device = libusb_get_device_address(l->dev);
  }
  ftdi_list_free(&list);
  return named;
}

// The tty ftdi_sio made of the cable which names, if it has one: a cable
// whose driver is detached has none, and nobody else can be using it.
bool tty_of_cable(Cable* cable, const std::string& which, UsbTty* tty) {
  int bus = 0, device = 0;
  bool by_place = which.rfind("s:", 0) != 0;
  if (by_place && which.rfind("d:", 0) == 0) {
    std::sscanf(which.c_str(), "d:%d/%d", &bus, &device);
  } else if (by_place && !usb_place_of(cable, which, &bus, &device)) {
    return false;
  }
  for (const UsbTty& t : usb_ttys()) {
    if (by_place ? t.bus == bus && t.device == device : serial_matches(which, t)) {
      *tty = t;
      return true;
    }
  }
  return false;
}

// One cable, one user: the lock a run on the cable's tty takes, taken
// before ftdi_sio is detached. 0, or 2 with why set.
int lock_tty(Cable* cable, const std::string& path, std::string* why) {
  int fd = port_device_open_locked(path);
  if (fd == -EWOULDBLOCK || fd == -EBUSY) {
    *why = cable->scheme + shown(cable->value) + ": busy: another program holds the cable's tty " + shown(path);
    return 2;
  }
  // A tty this user may not open is not one of this user's runs either;
  // the USB device node alone is what the cable needs.
  cable->tty_lock = fd;
  return 0;
}

// The USB device node of an FTDI chip this user may not write, or "".
std::string unwritable_node(Cable* cable) {
  ftdi_device_list* list = nullptr;
  std::string node;
  if (ftdi_usb_find_all(cable->ctx, &list, 0, 0) > 0) {
    for (ftdi_device_list* l = list; l != nullptr && node.empty(); l = l->next) {
      char path[32];
      std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", libusb_get_bus_number(l->dev),
                    libusb_get_device_address(l->dev));
      if (access(path, W_OK) != 0) node = path;
    }
  }
  ftdi_list_free(&list);
  return node;
}

std::string no_access(Cable* cable) {
  std::string node = unwritable_node(cable);
  return "no write access to " + (node.empty() ? std::string("the cable's USB device node") : node +
         ", the cable's USB device node") + ": install the udev rule /usr/lib/udev/rules.d/70-plltune-usb.rules "
         "(group plugdev) and join plugdev";
}

// libftdi's codes differ between its two ways of opening.
std::string open_error(Cable* cable, int code, bool by_string, const std::string& which) {
  if (by_string && code == -3) {
    return "no FTDI cable " + (which.empty() ? std::string("found") : "at " + shown(which)) +
           " (an FTDI chip's USB ids are 0403:6001 and the like: lsusb shows what is plugged in, plltune ports the "
           "cables by serial number; a cable seen there but refused needs the udev rule 70-plltune-usb.rules)";
  }
  if (by_string && code == -11) return "not a description libftdi takes";
  if (code == -4 || (by_string && code == -8)) return no_access(cable);
  if (code == -5 && cable->ctx->index == INTERFACE_B) {
    return "cannot claim channel B: another program holds it, or the chip has only one channel (an FT232R)";
  }
  if (code == -5) return "busy: another program holds the cable";
  return std::string("cannot open the cable: ") + ftdi_get_error_string(cable->ctx);
}

// Opens the cable which names ("" the only one). 0, or the exit status with
// why set.
int open_cable(Cable* cable, const std::string& which, std::string* why) {
  int result = 0;
  bool by_string = true;
  if (which.empty()) {
    ftdi_device_list* list = nullptr;
    int found = ftdi_usb_find_all(cable->ctx, &list, 0, 0);  // 0, 0: the FTDI chips' own ids
    if (found == 1) {
      by_string = false;
      result = ftdi_usb_open_dev(cable->ctx, list->dev);
    } else if (found > 1) {
      std::vector<std::pair<int, int>> places;  // bus, device: listed in order
      for (ftdi_device_list* l = list; l; l = l->next) {
        places.emplace_back(libusb_get_bus_number(l->dev), libusb_get_device_address(l->dev));
      }
      ftdi_list_free(&list);
      std::sort(places.begin(), places.end());
      std::string names;
      for (const auto& p : places) names += " d:" + std::to_string(p.first) + "/" + std::to_string(p.second);
      *why = cable->scheme + " " + std::to_string(found) + " FTDI cables; name one:" + names;
      return 2;
    } else {
      result = -3;
    }
    ftdi_list_free(&list);
  } else {
    result = ftdi_usb_open_string(cable->ctx, which.c_str());
  }
  if (result == 0) return 0;
  *why = cable->scheme + shown(cable->value) + ": " + open_error(cable, result, by_string, which);
  return 2;
}

// The chip the value names, opened, its tty locked and ftdi_sio detached,
// and its teardown registered: 0, or the exit status with why set.
int open_chip(BusContext* c, const PortValue& value, const char* scheme, std::string* why) {
  Cable* cable = cable_of(c);
  release(cable);
  *cable = Cable{};
  cable->context = c;
  cable->scheme = scheme;
  cable->value = value.ftdi;
  cable->rate = value.rate;
  cable->ctx = ftdi_new();
  if (cable->ctx == nullptr) {
    *why = cable->scheme + " cannot start libusb, which drives the cable (no USB on this machine?)";
    return 1;
  }
  cable->ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;  // ftdi_sio back at the close
  // A chip answers within its latency timer (1 ms): a transfer that takes a
  // second is a cable gone, and a signal waiting for it is not kept long.
  cable->ctx->usb_read_timeout = 1000;
  cable->ctx->usb_write_timeout = 1000;
  ftdi_set_interface(cable->ctx, value.channel == 'B' ? INTERFACE_B : INTERFACE_A);
  std::string which = value.ftdi;
  UsbTty tty;
  int status = 0;
  bool has_tty = false;
  bool by_path = !which.empty() && which[0] == '/';
  std::string tty_path;
  if (by_path) {
    status = tty_of_path(cable->scheme, which, &tty, &tty_path, why);
    has_tty = status == 0;
    if (has_tty) which = "d:" + std::to_string(tty.bus) + "/" + std::to_string(tty.device);
  } else {
    has_tty = tty_of_cable(cable, which, &tty);
    tty_path = "/dev/" + tty.name;
  }
  if (status == 0 && has_tty) status = lock_tty(cable, tty_path, why);
  if (status == 0) status = open_cable(cable, which, why);
  if (status == 0 && value.channel == 'B' && (cable->ctx->type == TYPE_AM || cable->ctx->type == TYPE_BM ||
                                              cable->ctx->type == TYPE_R || cable->ctx->type == TYPE_232H ||
                                              cable->ctx->type == TYPE_230X)) {
    *why = cable->scheme + shown(value.ftdi) +
           ": the cable's chip has one channel: channel=B is for two-channel chips (FT2232)";
    status = 2;
  }
  if (status != 0) {
    release(cable);
    return status;
  }
  shutdown_register(c, Teardown::port, release_at_end);
  if (which.empty()) {  // the only one: named by where it is
    libusb_device* d = libusb_get_device(cable->ctx->usb_dev);
    which = "d:" + std::to_string(libusb_get_bus_number(d)) + "/" + std::to_string(libusb_get_device_address(d));
  }
  cable->which = which;
  return 0;
}

}  // namespace

int ftdi_configure(BusContext* c, const PortValue& value, std::string* why) {
  UsbBusy busy;  // a signal meanwhile finds the cable opened and its teardown registered
  if (int status = open_chip(c, value, "ftdi:", why)) return status;
  Cable* cable = cable_of(c);
  FtdiPins pins = ftdi_serial_pins(value.ttl);
  cable->pins_given = value.sda_out != 0;
  if (cable->pins_given) pins = FtdiPins{value.sda_out, value.scl_out, value.sda_in, value.scl_in, !value.ttl};
  cable->clock = ftdi_clock(value.rate);
  // Set the mode first: the baud rate request then sets the clock of the
  // states. The divisor goes to the chip as it is, worked out above:
  // libftdi's own rate would multiply a bit-bang rate by 4.
  uint16_t index = cable->clock.index;
  if (cable->ctx->type == TYPE_2232C || cable->ctx->type == TYPE_2232H || cable->ctx->type == TYPE_4232H) {
    index = static_cast<uint16_t>(index << 8 | cable->ctx->index);
  }
  if (ftdi_set_bitmode(cable->ctx, ftdi_output_mask(pins), BITMODE_SYNCBB) != 0 ||
      libusb_control_transfer(cable->ctx->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_SET_BAUDRATE_REQUEST,
                              cable->clock.value, index, nullptr, 0, cable->ctx->usb_write_timeout) != 0 ||
      ftdi_set_latency_timer(cable->ctx, 1) != 0 || ftdi_tcioflush(cable->ctx) != 0) {
    *why = "ftdi:" + shown(value.ftdi) + ": cannot set synchronous bit-bang mode: " + ftdi_get_error_string(cable->ctx);
    release(cable);
    return 1;
  }
  cable->stream = FtdiStream{write_states, read_samples, cable, window_states, 1, pins, driven};
  // Both lines released, the bus idle, from the first state written on.
  cable->mcr = uart::mcr_dtr | uart::mcr_rts;
  cable->driven = pins_of(cable, cable->mcr);
  port_offer_stream(c, &cable->stream);
  cable->description = "FTDI cable " + cable->which + " (ftdi:" + shown(value.ftdi) + ")";
  return 0;
}

namespace {

// The MPSSE engine's commands out, and exactly count bytes of its answers.
int mpsse_write(void* context, const uint8_t* bytes, int count) {
  Cable* cable = static_cast<Cable*>(context);
  if (cable->lost) return -EIO;
  int written;
  {
    UsbBusy busy;
    written = ftdi_write_data(cable->ctx, bytes, count);
  }
  return written == count ? 0 : lost(cable, "write");
}

int mpsse_read(void* context, uint8_t* bytes, int count) {
  return read_exactly(static_cast<Cable*>(context), bytes, count, "no answer from the MPSSE engine");
}

// The clock divisor for SCL at hertz: the engine clocks at 60 MHz / ((1 +
// divisor) x 2) with the divide by 5 off, and three-phase clocking makes
// SCL two thirds of that (FTDI's AN_108 and AN_255). Rounded without libm,
// which the C programs that link the port layer do not link.
uint16_t mpsse_divisor(long hertz) {
  long divisor = static_cast<long>(60e6 / 2 * 2 / 3 / static_cast<double>(hertz) + 0.5) - 1;
  return static_cast<uint16_t>(std::clamp(divisor, 0L, 0xFFFFL));
}

}  // namespace

int mpsse_configure(BusContext* c, const PortValue& value, std::string* why) {
  UsbBusy busy;  // a signal meanwhile finds the chip opened and its teardown registered
  if (int status = open_chip(c, value, "mpsse:", why)) return status;
  Cable* cable = cable_of(c);
  int type = cable->ctx->type;
  if (type != TYPE_232H && type != TYPE_2232H && type != TYPE_4232H) {
    *why = "mpsse:" + shown(value.ftdi) + ": the chip has no MPSSE engine that makes I2C (an FT232H, FT2232H or FT4232H "
           "has; an FT232R's serial adapter is ftdi:)";
    release(cable);
    return 2;
  }
  bool open_drain = type == TYPE_232H;
  uint16_t divisor = mpsse_divisor(value.hertz);
  std::vector<uint8_t> setup = {
      0x8A,                      // the 60 MHz clock, not divided by 5
      value.stretch ? uint8_t{0x96} : uint8_t{0x97},  // adaptive clocking: waits for SCL on AD7
      0x8C,                      // three-phase clocking, for I2C
      0x86, static_cast<uint8_t>(divisor & 0xFF), static_cast<uint8_t>(divisor >> 8),
      0x85,                      // no loopback
  };
  if (open_drain) setup.insert(setup.end(), {0x9E, 0x07, 0x00});  // AD0..AD2 drive only low
  // Both lines let go.
  setup.insert(setup.end(), {0x80, static_cast<uint8_t>(open_drain ? 0x03 : 0x00), static_cast<uint8_t>(open_drain ? 0x03 : 0x00)});
  // A command it does not know is answered 0xFA and the command: the
  // engine is listening, and nothing else was waiting to be read. Then the
  // settings, and the pins read back: both lines let go must read high
  // (SCL on AD0, SDA on AD2) for anything to be sent. One write, one read.
  setup.insert(setup.begin(), 0xAB);
  setup.insert(setup.end(), {0x81, 0x87});
  uint8_t answer[3] = {};
  bool ready = ftdi_set_bitmode(cable->ctx, 0, BITMODE_RESET) == 0 && ftdi_set_bitmode(cable->ctx, 0, BITMODE_MPSSE) == 0 &&
               ftdi_set_latency_timer(cable->ctx, 1) == 0 && ftdi_tcioflush(cable->ctx) == 0 &&
               ftdi_write_data(cable->ctx, setup.data(), static_cast<int>(setup.size())) == static_cast<int>(setup.size()) &&
               read_exactly(cable, answer, 3, "no answer from the MPSSE engine") == 0 && answer[0] == 0xFA &&
               answer[1] == 0xAB;
  uint8_t pins = answer[2];
  if (!ready) {
    *why = "mpsse:" + shown(value.ftdi) + ": cannot set the MPSSE engine for I2C: " + ftdi_get_error_string(cable->ctx);
    release(cable);
    return 1;
  }
  const char* chip = type == TYPE_232H ? "FT232H" : type == TYPE_2232H ? "FT2232H" : "FT4232H";
  cable->description = std::string(chip) + " " + cable->which + " (mpsse:" + shown(value.ftdi) + ")";
  cable->bridge = UsbBridge{mpsse_write, mpsse_read, cable, 4096, value.hertz, cable->description.c_str(), open_drain,
                            (pins & 0x05) == 0x05};
  cable->mpsse = true;
  cable->hertz = value.hertz;
  cable->open_drain = open_drain;
  cable->mcr = uart::mcr_dtr | uart::mcr_rts;  // both lines let go
  bustrace::reset_lines(c, true, true);
  port_offer_bridge(c, &cable->bridge);
  return 0;
}

bool ftdi_built() { return true; }

uint64_t ftdi_time(BusContext* c) {
  Cable* cable = cable_of(c);
  return time_of(cable, cable->samples) + 1;
}

std::string port_cable_description(BusContext* c) { return cable_of(c)->description; }

namespace {

double seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Windows of 128 and of 8 idle states, each timed from its write to its
// last sample: what a round trip costs is the same in both, so the
// difference is the time of 120 states of the chip's clock. The shortest
// of several rounds of each counts: a round trip only ever takes longer
// than it must.
double measured_rate(Cable* cable) {
  constexpr int small = 8, rounds = 8;
  uint8_t states[window_states], samples[window_states];
  std::fill(states, states + window_states, pins_of(cable, uart::mcr_dtr | uart::mcr_rts));
  double large_time = 1e9, small_time = 1e9;
  for (int round = 0; round < rounds; ++round) {
    for (int n : {window_states, small}) {
      double start = seconds();
      write_states(cable, states, n);
      read_samples(cable, samples, n);
      double& shortest = n == small ? small_time : large_time;
      shortest = std::min(shortest, seconds() - start);
    }
  }
  return large_time > small_time ? (window_states - small) / (large_time - small_time) : 0;
}

}  // namespace

namespace {

// One command out and its answer back: 0, or a negative errno.
int mpsse_exchange(Cable* cable, const std::vector<uint8_t>& commands, uint8_t* answer, int count) {
  if (int r = mpsse_write(cable, commands.data(), static_cast<int>(commands.size()))) return r;
  return count > 0 ? mpsse_read(cable, answer, count) : 0;
}

// SCL timed: a run of 8 clocks and one of 8000, each with the pins read
// after it, so that the answer comes when the clocks are done; the shortest
// of a few rounds of each counts.
double mpsse_measured(Cable* cable) {
  double shortest[2] = {1e9, 1e9};
  const int bytes[2] = {1, 1000};
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 2; ++k) {
      uint16_t n = static_cast<uint16_t>(bytes[k] - 1);
      // SCL an output for the clocks (on a chip whose pins drive only low
      // it is one already), and let go again after them.
      uint8_t clocking = cable->open_drain ? 0x03 : 0x01, idle = cable->open_drain ? 0x03 : 0x00;
      std::vector<uint8_t> run = {0x80, clocking, clocking, 0x8F, static_cast<uint8_t>(n & 0xFF),
                                  static_cast<uint8_t>(n >> 8), 0x80, idle, idle, 0x81, 0x87};
      uint8_t pins = 0;
      double start = seconds();
      if (mpsse_exchange(cable, run, &pins, 1) != 0) return 0;
      shortest[k] = std::min(shortest[k], seconds() - start);
    }
  }
  return shortest[1] > shortest[0] ? (bytes[1] - bytes[0]) * 8 / (shortest[1] - shortest[0]) : 0;
}

// The engine's pins served as the UART's modem lines, for plltune check's
// line by line test with the serial adapter's wiring: DTR drives SDA, RTS
// SCL; DSR and DCD read SDA (on AD2), CTS SCL (on AD0).
int32_t mpsse_read_register(BusContext* c, int32_t port) {
  Cable* cable = cable_of(c);
  int32_t offset = cable->window.offset(port);
  if (offset < 0 || cable->ctx == nullptr) return 0xFF;
  if (offset == uart::mcr) return cable->mcr;
  if (offset != uart::msr) return cable->registers[offset];
  uint8_t pins = 0xFF;
  mpsse_exchange(cable, {0x81, 0x87}, &pins, 1);
  return ((pins & 0x04) != 0 ? uart::msr_dsr | uart::msr_dcd : 0) | ((pins & 0x01) != 0 ? uart::msr_cts : 0);
}

void mpsse_write_register(BusContext* c, int32_t port, int32_t value) {
  Cable* cable = cable_of(c);
  int32_t offset = cable->window.offset(port);
  if (offset < 0 || cable->ctx == nullptr) return;
  if (offset != uart::mcr) {
    cable->registers[offset] = value & 0xFF;
    return;
  }
  cable->mcr = value & 0xFF;
  bool sda = (cable->mcr & uart::mcr_dtr) != 0, scl = (cable->mcr & uart::mcr_rts) != 0;
  uint8_t level = static_cast<uint8_t>((scl ? 0x01 : 0) | (sda ? 0x02 : 0));
  // Let go by a 1 on pins that drive only low, else by the direction.
  uint8_t direction = cable->open_drain ? 0x03 : static_cast<uint8_t>(~level & 0x03);
  mpsse_exchange(cable, {0x80, cable->open_drain ? level : uint8_t{0}, direction}, nullptr, 0);
}

}  // namespace

CableClock port_cable_clock(BusContext* c, bool measure) {
  Cable* cable = cable_of(c);
  if (cable->ctx == nullptr) return {};
  if (cable->mpsse) {
    uint16_t divisor = mpsse_divisor(cable->hertz);
    double set = 60e6 / ((1.0 + divisor) * 2) * 2 / 3;
    return {cable->hertz, set, static_cast<double>(divisor), measure ? mpsse_measured(cable) : 0, true};
  }
  return {cable->rate, cable->clock.rate, static_cast<double>(cable->clock.eighths) / 8,
          measure ? measured_rate(cable) : 0};
}

const PortBackend ftdi_ports = {ftdi_grant, ftdi_read, ftdi_write};
const PortBackend mpsse_ports = {ftdi_grant, mpsse_read_register, mpsse_write_register};
