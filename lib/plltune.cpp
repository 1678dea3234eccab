// SPDX-License-Identifier: MIT
// libplltune: the C library over a bus handle (a transport in a context of
// its own) and the chips' descriptors.
#include "lib/plltune.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "bus/transport.h"
#include "pll/pll_chip.h"
#include "tuner/tuner.h"
#include "port/port_select.h"
#include "util/channel_plan.h"
#include "util/number.h"
#include "util/privilege.h"
#include "util/text.h"

// Puts the C++ transport, chip and tuner code behind C functions that turn a failure into a
// negative errno or a null pointer and leave its text and number in per-thread variables. Opening
// yields a heap-allocated bus entered in a set of open handles, which is consulted before a handle
// is used. The calls with plain settings widen them to the sized structure and go on to the _with
// variants, which meet in tuner_of and compute. A tuner's bytes go out through plltune_transfer,
// so they pass the same checks as a caller's own messages.
struct plltune_bus {
  iic_transport transport;
  std::string description;
  PllSent sent;  // the last divider sent to each address, for the order of the next
  bool bare_bench = false;  // "sim": the bench's default chips, not the one a call names
};

// A plltune_chip is never defined: its pointers are the descriptors'.

namespace {

// Also the size of the stack arrays in plltune_transfer and transfer_on, so a count has to be held
// against it before they are filled.
constexpr int max_messages = 42;  // I2C_RDWR_IOCTL_MAX_MSGS

// One pair for each thread: a failure in one thread leaves what another is about to read alone.
thread_local std::string last_error;
thread_local int last_errno = 0;

// Records a failure; returns -error.
int failed(int error, const std::string& text) {
  last_error = text;
  last_errno = error;
  return -error;
}

void succeeded() {
  last_error.clear();
  last_errno = 0;
}

// A refusal to open in a library's words: the next step named without any
// program's options.
std::string open_failure_text(const TransportFailure& f) {
  switch (f.next) {
    case TransportFailure::Next::none:
    case TransportFailure::Next::test_the_adapter: return f.line;
    case TransportFailure::Next::name_the_device: return f.line + "; open the adapter's device instead";
    case TransportFailure::Next::root_or_the_device: return f.line + "; run as root, or open the adapter's device instead";
  }
  // Reached for a value of next that has no case above; the line then stands alone.
  return f.line;
}

// Undoes the cast of handle(), so the pointer must come from plltune_chip_at or plltune_chip_find.
// Null has to be ruled out before the call.
const PllChip& descriptor(const plltune_chip* chip) { return *reinterpret_cast<const PllChip*>(chip); }

const plltune_chip* handle(const PllChip* chip) { return reinterpret_cast<const plltune_chip*>(chip); }

// Values are copied unchecked, -1 included, so settings_fault has to run first. Null gives the
// defaults of PllSettings, and any nonzero even or nearest becomes true.
PllSettings settings_of(const plltune_settings* s) {
  PllSettings p;
  if (s == nullptr) return p;
  p.control = s->control;
  p.xtal = s->xtal_hz;
  p.band = s->band;
  p.reference_code = s->reference_code;
  p.intermediate_frequency = s->if_hz;
  p.even = s->even != 0;
  p.nearest = s->nearest != 0;
  return p;
}

// The settings a caller gives, held to the command line's limits: a crystal
// of 64 Hz to 2^31 - 1 (no step of 0 Hz), bytes of 0 to 0xFF, a reference
// code the chip has, an IF of 0 to 2 GHz; -1 is the default. "" or what is
// wrong.
std::string settings_fault(const plltune_settings* s) {
  if (s == nullptr) return "";
  auto byte = [](int v) { return v == -1 || (v >= 0 && v <= 0xFF); };
  if (!byte(s->control)) return "control " + std::to_string(s->control) + ": a byte, 0 to 0xFF, or -1";
  if (!byte(s->band)) return "band " + std::to_string(s->band) + ": a byte, 0 to 0xFF, or -1";
  // A step taken as the crystal divided by 64 in whole hertz is 1 Hz at 64 Hz and would be 0 at 63
  // Hz.
  if (s->xtal_hz != -1 && (s->xtal_hz < 64 || s->xtal_hz > INT32_MAX)) {
    return "crystal " + std::to_string(s->xtal_hz) + " Hz: 64 Hz to 2147483647 Hz, or -1";
  }
  int code = s->reference_code;
  if (code != -1 && code != 0 && code != 0x40 && code != 0x80 && code != 0x20) {
    return "reference code " + std::to_string(code) + ": 0 (1 kHz), 0x40 (10 kHz), 0x80 or 0x20 (25 kHz), or -1";
  }
  if (s->if_hz != -1 && (s->if_hz < 0 || s->if_hz > 2000000000)) {
    return "IF " + std::to_string(s->if_hz) + " Hz: 0 to 2 GHz, or -1";
  }
  return "";
}

// The settings of 1.1, as far as the caller's structure reaches: fields
// past its size keep their defaults.
std::string chip_settings_fault(const plltune_chip_settings* s) {
  if (s == nullptr) return "";
  // A structure that was merely zeroed has size 0 and is refused here, before base is read.
  if (s->size < offsetof(plltune_chip_settings, step_hz)) {
    return "settings of size " + std::to_string(s->size) + ": plltune_chip_settings_init sets it";
  }
  if (std::string fault = settings_fault(&s->base); !fault.empty()) return fault;
  // A field counts as present when it lies wholly within size: an int at offset 80, say, needs a
  // size of at least 84. Each test below asks this before it reads the field, as the caller's
  // memory may end sooner.
  auto has = [s](size_t offset, size_t size) { return s->size >= offset + size; };
  if (has(offsetof(plltune_chip_settings, step_hz), sizeof s->step_hz) && s->step_hz != -1 &&
      (s->step_hz < 1 || s->step_hz > 100000000)) {
    return "step " + std::to_string(s->step_hz) + " Hz: 1 Hz to 100 MHz, or -1";
  }
  if (has(offsetof(plltune_chip_settings, prescaler), sizeof(int)) && (s->prescaler < -1 || s->prescaler > 1)) {
    return "prescaler " + std::to_string(s->prescaler) + ": 0 off, 1 on, or -1 by frequency";
  }
  if (has(offsetof(plltune_chip_settings, charge_pump), sizeof(int)) && s->charge_pump < -1) {
    return "charge pump " + std::to_string(s->charge_pump) + ": 0 the lowest current, or -1";
  }
  auto byte = [](int v) { return v == -1 || (v >= 0 && v <= 0xFF); };
  if (has(offsetof(plltune_chip_settings, ports), sizeof(int)) && !byte(s->ports)) {
    return "ports " + std::to_string(s->ports) + ": a byte, 0 to 0xFF, or -1";
  }
  if (has(offsetof(plltune_chip_settings, aux), sizeof(int)) && !byte(s->aux)) {
    return "aux " + std::to_string(s->aux) + ": a byte, 0 to 0xFF, or -1";
  }
  return "";
}

// The settings of 1.1 for a chip; the TSA6057's step as its code.
std::string chip_settings_of(const PllChip& c, const plltune_chip_settings* s, PllSettings* p) {
  *p = PllSettings{};
  // Null settings mean the defaults just stored in p.
  if (s == nullptr) return "";
  *p = settings_of(&s->base);
  auto has = [s](size_t offset) { return s->size >= offset + sizeof(int); };
  // A step beyond the caller's size becomes -1, the same as one left at its default, so the
  // branches below need no separate test for it.
  int64_t step = s->size >= offsetof(plltune_chip_settings, step_hz) + sizeof s->step_hz ? s->step_hz : -1;
  // This chip's step is chosen by its reference code, so a step given here replaces the code from
  // base: 10000 Hz becomes 0x40 and 25000 Hz becomes 0x80.
  if (step != -1 && c.family == PllFamily::tsa6057) {
    if (step != 1000 && step != 10000 && step != 25000) return "the TSA6057's steps are 1000, 10000 and 25000 Hz";
    p->reference_code = step == 1000 ? 0 : step == 10000 ? 0x40 : 0x80;
  } else if (step != -1) {
    // A setting the chip has nothing for is refused rather than dropped, so the caller is not left
    // thinking it took effect. The prescaler, charge pump and ports below follow the same rule.
    if (c.ratio_count == 0) return std::string("the ") + c.label + " has no step to choose";
    p->step = step;
  }
  if (has(offsetof(plltune_chip_settings, prescaler)) && s->prescaler != -1) {
    if (c.prescaler_bit == 0) return std::string("the ") + c.label + " has no prescaler to switch";
    p->prescaler = s->prescaler;
  }
  if (has(offsetof(plltune_chip_settings, charge_pump)) && s->charge_pump != -1) {
    if (c.pump_count == 0) return std::string("the ") + c.label + " has no charge pump setting";
    p->charge_pump = s->charge_pump;
  }
  if (has(offsetof(plltune_chip_settings, ports)) && s->ports != -1) {
    if (c.port_mask == 0) return std::string("the ") + c.label + " has no port outputs to set";
    p->ports = s->ports;
  }
  if (has(offsetof(plltune_chip_settings, aux))) p->aux = s->aux;
  return "";
}

// digits is the least number of digits after the 0x, padded with zeros: hex(5, 2) gives 0x05 and
// hex(1, 4) gives 0x0001.
std::string hex(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}


// Expects the transport's negative errno and records it as a positive one; any other value is
// recorded as EIO, so the result is negative either way.
int bus_failure(plltune_bus* bus, int error) {
  std::string line;
  transport_failure(&bus->transport, bus->description, error, &line);
  return failed(error < 0 ? -error : EIO, line);
}

// The buses open: a handle used after plltune_close fails with EBADF
// instead of reaching memory given back. (A handle closed while another
// thread uses it is outside the contract of one thread per handle.)
std::mutex open_buses_lock;
// Guarded by open_buses_lock. plltune_open_adapter inserts a bus once it is fully open, and
// plltune_close erases it before the memory is freed.
std::unordered_set<const plltune_bus*> open_buses;

// Compares the pointer's value and never follows it, so it can be asked about a handle whose
// memory is already freed. It has to come before the first access to a member of the bus.
bool is_open(const plltune_bus* bus) {
  std::lock_guard<std::mutex> hold(open_buses_lock);
  return open_buses.count(bus) != 0;
}

int check_bus(const plltune_bus* bus) {
  if (bus == nullptr) return failed(EINVAL, "no bus (NULL)");
  if (!is_open(bus)) return failed(EBADF, "the bus is closed, or was never opened");
  return 0;
}

// The tuner a call names: chip, address and settings checked. 0, or the
// failure.
int tuner_of(const plltune_chip* chip, const plltune_chip_settings* settings, int address, TunerSpec* spec) {
  if (chip == nullptr) return failed(EINVAL, "no chip (NULL)");
  const PllChip& c = descriptor(chip);
  // Any negative address stands for the chip's default. It is resolved before the strapping check,
  // so the spec holds a real address.
  if (address < 0) address = c.default_address;
  if (!pll_strapped_to(c, address)) {
    return failed(EINVAL, hex(address, 2) + ": not an address the " + std::string(c.label) + " can be strapped to");
  }
  // The order matters: chip_settings_of reads base without looking at size and copies values
  // unchecked, and relies on chip_settings_fault having passed both.
  if (std::string fault = chip_settings_fault(settings); !fault.empty()) return failed(EINVAL, fault);
  if (std::string fault = chip_settings_of(c, settings, &spec->settings); !fault.empty()) return failed(EINVAL, fault);
  spec->chip = &c;
  spec->address = address;
  return 0;
}

// A tuning computed, into t and out, or the failure; made, where given,
// receives the tuner that computed it.
int compute(const plltune_chip* chip, const plltune_chip_settings* settings, int address, long long hz, PllTuning* t,
            plltune_tuning* out, std::optional<Tuner>* made = nullptr) {
  if (chip == nullptr || out == nullptr) return failed(EINVAL, "no chip or no tuning to fill (NULL)");
  TunerSpec spec;
  if (int e = tuner_of(chip, settings, address, &spec)) return e;
  std::optional<Tuner> own;
  // With made given, the tuner is built in the caller's optional and outlives this call, for a
  // later send or in_effect. Otherwise it lives in own and ends on return.
  const Tuner& tuner = (made != nullptr ? *made : own).emplace(spec);
  const PllChip& c = tuner.chip();
  address = tuner.address();
  // Tested before the tuning is computed, so a frequency out of range is ERANGE, while one in
  // range that the chip cannot make with these settings comes back as a fault and is EINVAL.
  if (!tuner.inside(hz)) {
    return failed(ERANGE, std::to_string(hz) + " Hz: outside the " + std::string(c.label) + "'s range, " +
                              std::to_string(tuner.range().low) + " to " + std::to_string(tuner.range().high) + " Hz");
  }
  *t = tuner.tuning(hz);
  // out is written only past this point, so a refused call leaves the caller's structure as it
  // was.
  if (!t->fault.empty()) return failed(EINVAL, t->fault);
  *out = plltune_tuning{};
  out->asked_hz = hz;
  out->divider = t->divider;
  out->step_hz = t->step;
  out->tuned_hz = t->tuned;
  out->address = address;
  out->count = t->count;
  // bytes[0] is the address byte and count includes it: a count of 5 is the address and four data
  // bytes. The places after count stay zero from the reset above.
  std::copy(t->bytes, t->bytes + t->count, out->bytes);
  succeeded();
  return 0;
}

// The bus's transfer for a tuner: each message as plltune_transfer takes
// it, its failures said as it says them.
TunerTransfer transfer_on(plltune_bus* bus) {
  // The function returned keeps the bare bus pointer, so it must not outlive the bus. The read
  // flag is translated here and translated back in plltune_transfer; other flags are not carried
  // over.
  return [bus](iic_msg* messages, int count) {
    plltune_msg msgs[max_messages];
    // The copy stops at the end of msgs, but count is passed on unchanged. With 43 messages, 42
    // are copied and plltune_transfer refuses the count before it looks at them.
    for (int i = 0; i < count && i < max_messages; ++i) {
      const iic_msg& m = messages[i];
      msgs[i] = {m.addr, static_cast<uint16_t>((m.flags & iic_m_rd) ? PLLTUNE_M_RD : 0), m.len, m.buf};
    }
    return plltune_transfer(bus, msgs, count);
  };
}

// A chip that did not answer, said as what: the text given, or the
// transfer's own. On a bare bench the chip named is not there (it holds its
// default chips), and the message says what to open instead.
int unanswered(const plltune_bus* bus, const PllChip& c, int address, int result, const std::string& text) {
  // -ENXIO is how plltune_transfer reports a missing acknowledgement. Other failures keep the text
  // already recorded for them.
  if (result != -ENXIO) return result;
  // An empty text means that the transfer's own message is still in last_error. It is copied
  // because failed() below overwrites it.
  std::string line = text.empty() ? last_error : text;
  if (bus->bare_bench) {
    char port[40];
    // Builds a port value that puts the named chip on the bench: for tsa5511 at 0xC2 it reads
    // sim:tsa5511@0xc2.
    std::snprintf(port, sizeof port, "sim:%s@0x%02x", c.name, address & 0xFF);
    line += std::string(" (a bare sim holds the bench's default chips: for the ") + c.label + " there, open " + port + ")";
  }
  return failed(ENXIO, line);
}

}  // namespace

extern "C" {

const char* plltune_version(void) { return PLLTUNE_VERSION_STRING; }

// The pointer leads into the calling thread's own string, so the text has to be copied if it is
// needed after the next library call on that thread. It is empty after a call that recorded
// success.
const char* plltune_last_error(void) { return last_error.c_str(); }

int plltune_last_errno(void) { return last_errno; }

plltune_bus* plltune_open(const char* port) { return plltune_open_adapter(port, nullptr, -1); }

plltune_bus* plltune_open_adapter(const char* port, const char* adapter, int delay) {
  std::string value = port != nullptr ? port : "";
  // An empty port counts as none given, like null. The flag is kept because it also decides how
  // the bus's messages name the value.
  bool from_environment = value.empty();
  if (from_environment) {
    const char* env = privilege_getenv("IIC_PORT");
    if (env == nullptr || *env == '\0') {
      failed(EINVAL, "no port given, and IIC_PORT is not set");
      return nullptr;
    }
    value = env;
  }
  std::string which = adapter != nullptr ? adapter : "";
  if (which != "" && which != "serial" && which != "parallel") {
    failed(EINVAL, "adapter '" + which + "': serial or parallel");
    return nullptr;
  }
  if (delay < -1 || delay > 255) {
    failed(EINVAL, "delay " + std::to_string(delay) + ": a count of port reads, 0 to 255, or -1");
    return nullptr;
  }
  // The empty braces give transport its initial state, which matters because transport_close runs
  // on this bus even when the open fails.
  auto* bus = new plltune_bus{};
  // The bus's messages name the value as it came.
  transport_name_value(&bus->transport, from_environment ? "IIC_PORT" : "");
  TransportFailure failure;
  const iic_transport_traits* traits = nullptr;
  int status = transport_traits(value, &bus->transport, &traits, &failure);
  if (status == 0) status = transport_open(value, which, delay, &bus->transport, &bus->description, &failure);
  if (status != 0) {
    transport_close(&bus->transport);  // a device identified for it, given back
    delete bus;
    failed(failure.error, open_failure_text(failure));
    return nullptr;
  }
  // Compared after the environment has been read, so IIC_PORT=sim counts too. A value such as
  // sim:tsa5511@0xc2 names its chips and does not.
  bus->bare_bench = value == "sim";
  {
    // Registered last, once nothing more can fail, so the failure path above has no entry to
    // remove.
    std::lock_guard<std::mutex> hold(open_buses_lock);
    open_buses.insert(bus);
  }
  succeeded();
  return bus;
}

int plltune_close(plltune_bus* bus) {
  // Closing null does nothing and leaves the last error as it was.
  if (bus == nullptr) return 0;
  {
    std::lock_guard<std::mutex> hold(open_buses_lock);
    // Lookup and removal are one step under the lock: if the same handle is closed twice, one call
    // gets 1 and goes on to free the bus, and the other gets 0 and EBADF.
    if (open_buses.erase(bus) == 0) return failed(EBADF, "the bus is closed already, or was never opened");
  }
  int status = transport_close(&bus->transport);
  delete bus;
  // The bus is freed by now whatever the status, so EIO is no reason to close it again; a second
  // call would give EBADF.
  if (status != 0) return failed(EIO, "a transcript or waveform file could not be finished");
  succeeded();
  return 0;
}

// The text belongs to the bus and goes with it on close. A null or closed handle gives an empty
// string and records no error.
const char* plltune_bus_description(const plltune_bus* bus) { return bus != nullptr && is_open(bus) ? bus->description.c_str() : ""; }

int plltune_transfer(plltune_bus* bus, plltune_msg* msgs, int count) {
  if (int e = check_bus(bus)) return e;
  if (msgs == nullptr || count <= 0 || count > max_messages) {
    return failed(EINVAL, "1 to " + std::to_string(max_messages) + " messages, not " + std::to_string(count));
  }
  // The whole batch is checked and converted before anything is sent, so a bad message in the
  // middle leaves the bus untouched. The converted messages point at the caller's own buffers.
  iic_msg messages[max_messages];
  for (int i = 0; i < count; ++i) {
    const plltune_msg& m = msgs[i];
    // Addresses here are the 7-bit ones, while the chip calls take the address byte: a chip at
    // 0xC2 there is 0x61 here. Messages are numbered from 1 in the texts.
    if (m.addr > 0x7F) return failed(EINVAL, "message " + std::to_string(i + 1) + ": address " + hex(m.addr, 2) + " is not a 7-bit address");
    if ((m.flags & ~PLLTUNE_M_RD) != 0) {
      return failed(EOPNOTSUPP, "message " + std::to_string(i + 1) + ": flags " + hex(m.flags, 4) +
                                    ": only PLLTUNE_M_RD is supported");
    }
    if (m.len > 0 && m.buf == nullptr) return failed(EINVAL, "message " + std::to_string(i + 1) + ": no buffer");
    if (m.len == 0 && (m.flags & PLLTUNE_M_RD) != 0) {
      return failed(EINVAL, "message " + std::to_string(i + 1) + ": " + zero_read_refused);
    }
    messages[i] = {m.addr, static_cast<uint16_t>((m.flags & PLLTUNE_M_RD) ? iic_m_rd : 0), m.len, m.buf};
  }
  std::string why;
  // Asks whether this adapter can carry such a batch while it can still be refused as a whole.
  if (!transport_can_transfer(bus->transport, messages, count, &why)) {
    return failed(EOPNOTSUPP, bus->description + " " + why);
  }
  int done = transport_transfer(&bus->transport, messages, count);
  if (done < 0) return bus_failure(bus, done);
  // done counts the messages completed, so it is also the index of the one that failed: with done
  // at 1 of 2, msgs[1] is reported as message 2. ENXIO is the code unanswered() looks for.
  if (done < count) {
    const plltune_msg& m = msgs[done];
    return failed(ENXIO, bus->description + ": message " + std::to_string(done + 1) + " (" +
                             ((m.flags & PLLTUNE_M_RD) ? "read from " : "write to ") + hex(m.addr, 2) +
                             ") not acknowledged");
  }
  succeeded();
  return count;
}

int plltune_probe(plltune_bus* bus, int address) {
  if (int e = check_bus(bus)) return e;
  if (address < 0 || address > 0x7F) return failed(EINVAL, "address " + std::to_string(address) + " is not a 7-bit address");
  // The kind of probe depends on both the adapter and the address, so it is chosen for each
  // address and then checked against what the adapter can do.
  IicProbe how = transport_default_probe(bus->transport, address);
  std::string why;
  if (!transport_can_probe(bus->transport, how, &why)) return failed(EOPNOTSUPP, bus->description + " " + why);
  int answer = 0;
  transport_probe_all(&bus->transport, &address, &how, 1, &answer);
  if (answer < 0) return bus_failure(bus, answer);
  succeeded();
  return answer;
}

int plltune_scan(plltune_bus* bus, int first, int last, unsigned char answers[128]) {
  if (int e = check_bus(bus)) return e;
  if (answers == nullptr || first < 0 || last > 0x7F || first > last) {
    return failed(EINVAL, "a range of 7-bit addresses, first to last, and 128 answers");
  }
  // Addresses outside first to last therefore read 0. If a later row fails, the answers of the
  // rows before it stay in place.
  std::fill(answers, answers + 128, 0);
  int found = 0;
  // Rows start at multiples of 16, which keeps a batch within the arrays. A scan from 0x08 to 0x77
  // starts with row 0x00, of which 0x08 to 0x0F are probed, and ends with row 0x70, up to 0x77.
  for (int row = first & ~15; row <= last; row += 16) {
    int addresses[16], results[16];
    IicProbe hows[16];
    int count = 0;
    for (int a = std::max(row, first); a <= std::min(row + 15, last); ++a, ++count) {
      addresses[count] = a;
      hows[count] = transport_default_probe(bus->transport, a);
      std::string why;
      if (!transport_can_probe(bus->transport, hows[count], &why)) {
        return failed(EOPNOTSUPP, bus->description + " " + why);
      }
    }
    transport_probe_all(&bus->transport, addresses, hows, count, results);
    for (int i = 0; i < count; ++i) {
      if (results[i] < 0) return bus_failure(bus, results[i]);
      answers[addresses[i]] = static_cast<unsigned char>(results[i]);
      // Other values that are not negative are stored in answers but not counted as found.
      if (results[i] == 1) ++found;
    }
  }
  succeeded();
  return found;
}

int plltune_chip_count(void) { return pll_chip_count; }

const plltune_chip* plltune_chip_at(int index) {
  if (index < 0 || index >= pll_chip_count) {
    failed(EINVAL, "no chip at " + std::to_string(index) + " (0 to " + std::to_string(pll_chip_count - 1) + ")");
    return nullptr;
  }
  succeeded();
  // The handle points at an entry of the library's chip table, so the caller has nothing to free.
  return handle(pll_chips[index]);
}

const plltune_chip* plltune_chip_find(const char* name) {
  if (name == nullptr) {
    failed(EINVAL, "no chip name (NULL)");
    return nullptr;
  }
  if (const PllChip* c = pll_find_chip(name)) {
    succeeded();
    return handle(c);
  }
  failed(ENOENT, std::string("no chip called '") + name + "'");
  return nullptr;
}

const char* plltune_chip_name(const plltune_chip* chip) { return chip != nullptr ? descriptor(chip).name : ""; }

const char* plltune_chip_label(const plltune_chip* chip) { return chip != nullptr ? descriptor(chip).label : ""; }

int plltune_chip_addresses(const plltune_chip* chip, int* addresses, int max) {
  if (chip == nullptr) return 0;
  const PllChip& c = descriptor(chip);
  // The return value is the full number of addresses whatever max is: a chip with four and a max
  // of 2 writes two and returns 4. A null array can be passed to learn the size first.
  for (int i = 0; i < c.address_count && i < max && addresses != nullptr; ++i) addresses[i] = c.addresses[i];
  return c.address_count;
}

int plltune_chip_default_address(const plltune_chip* chip) { return chip != nullptr ? descriptor(chip).default_address : -1; }

int plltune_chip_has_status(const plltune_chip* chip) { return chip != nullptr && descriptor(chip).has_status ? 1 : 0; }

void plltune_settings_init(plltune_settings* settings) {
  if (settings == nullptr) return;
  *settings = plltune_settings{-1, -1, -1, -1, -1, 0, 0};
}

int plltune_chip_range(const plltune_chip* chip, const plltune_settings* settings, long long* low_hz,
                       long long* high_hz) {
  plltune_chip_settings s;
  plltune_chip_settings_init(&s);
  // Null keeps the defaults just set, so it means the same as settings fresh from
  // plltune_settings_init.
  if (settings != nullptr) s.base = *settings;
  return plltune_chip_range_with(chip, &s, low_hz, high_hz);
}

int plltune_compute(const plltune_chip* chip, const plltune_settings* settings, int address, long long hz,
                   plltune_tuning* out) {
  plltune_chip_settings s;
  plltune_chip_settings_init(&s);
  if (settings != nullptr) s.base = *settings;
  return plltune_compute_with(chip, &s, address, hz, out);
}

int plltune_tune(plltune_bus* bus, const plltune_chip* chip, const plltune_settings* settings, int address,
                 long long hz, plltune_tuning* out) {
  plltune_chip_settings s;
  plltune_chip_settings_init(&s);
  if (settings != nullptr) s.base = *settings;
  return plltune_tune_with(bus, chip, &s, address, hz, out);
}

int plltune_read_status(plltune_bus* bus, const plltune_chip* chip, int address, plltune_status* out) {
  if (int e = check_bus(bus)) return e;
  if (chip == nullptr || out == nullptr) return failed(EINVAL, "no chip or no status to fill (NULL)");
  const PllChip& c = descriptor(chip);
  if (!c.has_status) return failed(EOPNOTSUPP, std::string("the ") + c.label + " has no status read");
  if (address < 0) address = c.default_address;
  TunerSpec spec;
  // Called for its address check: settings play no part in a status read, hence the null.
  if (int e = tuner_of(chip, nullptr, address, &spec)) return e;
  uint8_t byte = 0;
  // The transfer handed over records its own outcome, success included, so the success path below
  // has nothing to record.
  int done = Tuner(spec).read_status(transfer_on(bus), &byte);
  if (done < 0) return unanswered(bus, c, address, done, "");
  PllStatus s = pll_decode_status(byte);
  *out = plltune_status{byte, s.locked ? 1 : 0, s.power_on_reset ? 1 : 0, s.adc};
  return 0;
}

void plltune_chip_settings_init(plltune_chip_settings* settings) {
  if (settings == nullptr) return;
  *settings = plltune_chip_settings{};
  // The whole structure is reset, so this call goes before the caller's own assignments. Later
  // calls use size to tell which fields they may read.
  settings->size = sizeof *settings;
  plltune_settings_init(&settings->base);
  settings->step_hz = -1;
  settings->prescaler = -1;
  settings->charge_pump = -1;
  settings->ports = -1;
  settings->aux = -1;
}

const char* plltune_chip_charge_pump(const plltune_chip* chip, int index) {
  // The end of the list is a null with no error recorded, so a caller can count up from 0 until
  // null to list the settings.
  if (chip == nullptr || index < 0 || index >= descriptor(chip).pump_count) return nullptr;
  return descriptor(chip).pumps[index];
}

int plltune_chip_datasheet_range(const plltune_chip* chip, long long* low_hz, long long* high_hz) {
  if (chip == nullptr) return failed(EINVAL, "no chip (NULL)");
  const PllChip& c = descriptor(chip);
  // An upper limit of 0 marks a chip without a stored range; the caller's two values are then left
  // untouched.
  if (c.rf_high == 0) return failed(ENODATA, std::string("no data-sheet range of the ") + c.label + " at hand");
  if (low_hz != nullptr) *low_hz = c.rf_low;
  if (high_hz != nullptr) *high_hz = c.rf_high;
  succeeded();
  return 0;
}

int plltune_chip_range_with(const plltune_chip* chip, const plltune_chip_settings* settings, long long* low_hz,
                            long long* high_hz) {
  TunerSpec spec;
  // A range is asked for without an address, and -1 lets tuner_of fill in the chip's default.
  if (int e = tuner_of(chip, settings, -1, &spec)) return e;
  PllRange r = Tuner(spec).range();
  if (low_hz != nullptr) *low_hz = r.low;
  if (high_hz != nullptr) *high_hz = r.high;
  succeeded();
  return 0;
}

int plltune_compute_with(const plltune_chip* chip, const plltune_chip_settings* settings, int address, long long hz,
                         plltune_tuning* out) {
  PllTuning t;
  return compute(chip, settings, address, hz, &t, out);
}

int plltune_tune_with(plltune_bus* bus, const plltune_chip* chip, const plltune_chip_settings* settings, int address,
                      long long hz, plltune_tuning* out) {
  if (int e = check_bus(bus)) return e;
  PllTuning t;
  // compute needs a structure to fill, while out may be null here, so the result goes through a
  // local one.
  plltune_tuning computed{};
  std::optional<Tuner> tuner;
  if (int e = compute(chip, settings, address, hz, &t, &computed, &tuner)) return e;
  int done = tuner->send(transfer_on(bus), &bus->sent, &t);
  // compute copied the bytes before the send. send takes t by pointer, along with the last
  // dividers sent, and may reorder them, so they are copied again to report what went out. out is
  // filled even when the chip did not answer.
  std::copy(t.bytes, t.bytes + t.count, computed.bytes);
  if (out != nullptr) *out = computed;
  if (done >= 0) return 0;
  const PllChip& c = descriptor(chip);
  char at[8];
  // The address argument may be negative for the default; bytes[0] is the one that was used.
  std::snprintf(at, sizeof at, "0x%02X", t.bytes[0]);
  return unanswered(bus, c, t.bytes[0], done, bus->description + ": the " + c.label + " at " + at + " did not acknowledge");
}

int plltune_compute_in_effect(const plltune_chip* chip, const plltune_chip_settings* settings, int address, long long hz,
                              plltune_in_effect* out) {
  if (out == nullptr) return failed(EINVAL, "nothing to fill (NULL)");
  if (out->size < sizeof(plltune_in_effect)) {
    return failed(EINVAL, "a plltune_in_effect of " + std::to_string(out->size) + " bytes: set size to its sizeof");
  }
  PllTuning t;
  plltune_tuning computed{};
  std::optional<Tuner> tuner;
  if (int e = compute(chip, settings, address, hz, &t, &computed, &tuner)) return e;
  PllInEffect e = tuner->in_effect(t);
  // Kept aside because the reset below wipes it; put back, it lets the caller pass the same
  // structure again.
  size_t size = out->size;
  *out = plltune_in_effect{};
  out->size = size;
  out->prescaler = e.prescaler;
  out->ratio = e.ratio;
  out->charge_pump = e.pump;
  out->ports = e.ports;
  out->aux_count = t.aux_count;
  std::copy(t.aux, t.aux + t.aux_count, out->aux);
  succeeded();
  return 0;
}

int plltune_frequency(const char* text, const char* plan, long long* hz) {
  if (text == nullptr || hz == nullptr) return failed(EINVAL, "no text or no hertz to fill (NULL)");
  std::string t = text;
  // A text of blanks becomes empty here, as npos as a count erases everything. In the next line
  // npos + 1 wraps to 0, which is a valid position in an empty string.
  t.erase(0, t.find_first_not_of(" \t"));
  t.erase(t.find_last_not_of(" \t") + 1);
  const ChannelPlan* in = nullptr;
  if (plan != nullptr) {
    in = channel_plan_named(plan);
    // An FM plan is treated as unknown, and the list in the message leaves such plans out as well.
    if (in == nullptr || in->fm) {
      std::string plans;
      for (int i = 0; i < channel_plan_count; ++i) {
        if (!channel_plans[i].fm) plans += (plans.empty() ? "" : ", ") + std::string(channel_plans[i].name);
      }
      return failed(EINVAL, "no channel plan '" + shown(plan) + "' (" + plans + ")");
    }
  }
  int64_t value = 0;
  int unit = 0;
  std::string why;
  bool is_frequency = parse_hertz(t, &value, &unit, &why);
  // With a plan named, even a plain number is looked up as a channel, so the parsed frequency
  // counts just when there is none.
  if (in == nullptr && is_frequency) {
    if (std::string missing = unit_missing(t, value, unit); !missing.empty()) return failed(EINVAL, missing);
    *hz = value;
    succeeded();
    return 0;
  }
  const char* examples = "(1280M, 1.28G, 401.95 MHz, 1.6e9)";
  // A text that starts like a number gets the parser's reason rather than a failed channel lookup.
  // The test for empty is needed because strchr also finds the terminating NUL, which is what t[0]
  // is then.
  if (in == nullptr && !t.empty() && std::strchr("0123456789.-", t[0]) != nullptr) {
    return failed(EINVAL, "'" + shown(t) + "' is not a frequency: " + why + " " + examples);
  }
  Channel found;
  if (std::string error = find_channel(t, in, &found); !error.empty()) {
    // Without a plan and without a digit the text resembles neither form and is EINVAL. One with a
    // digit, such as E99, is taken as a channel, and if the lookup fails its own error is passed
    // on as ENOENT.
    if (in == nullptr && t.find_first_of("0123456789") == std::string::npos) {
      return failed(EINVAL, "'" + shown(t) + "' is not a frequency " + examples + " nor a channel (E21, S11)");
    }
    return failed(ENOENT, error);
  }
  *hz = found.carrier;
  succeeded();
  return 0;
}

int plltune_wait_lock(plltune_bus* bus, const plltune_chip* chip, int address, int ms, plltune_status* out) {
  if (ms < 0 || ms > 3600000) return failed(EINVAL, "a wait of " + std::to_string(ms) + " ms: 0 to 3600000");
  // A read every 10 ms, the time counted by them, as plltune tune counts it.
  constexpr int every_ms = 10;
  // Rounded up, plus one for the read made before any pause: 25 ms gives 3 + 1 = 4 reads, at 0,
  // 10, 20 and 30 ms, and 0 ms gives a single read.
  int polls = (ms + every_ms - 1) / every_ms + 1;
  for (int poll = 1;; ++poll) {
    plltune_status s{};
    // The bus, chip and address are checked in here, so a bad one ends the wait on the first
    // round, as does any failed read.
    if (int e = plltune_read_status(bus, chip, address, &s)) return e;
    // Updated on each read, so after a timeout it holds the last status seen.
    if (out != nullptr) *out = s;
    if (s.locked) {
      succeeded();
      // Counts the pauses, not the time the reads took: a lock seen on the third read returns 20.
      return (poll - 1) * every_ms;
    }
    // Left before the pause, so no time is spent waiting after the last read.
    if (poll == polls) break;
    timespec pause = {0, every_ms * 1000000L};
    // nanosleep writes the time remaining back into pause, so after a signal just the rest is
    // slept.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  const PllChip& c = descriptor(chip);
  char at[8];
  std::snprintf(at, sizeof at, "0x%02X", address < 0 ? c.default_address : address);
  return failed(ETIMEDOUT, bus->description + ": the " + c.label + " at " + at + " did not lock within " +
                               std::to_string(ms) + " ms");
}

}  // extern "C"
