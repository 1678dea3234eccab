// SPDX-License-Identifier: MIT
// The plltune Python package's extension: libplltune's C API, one call a
// function. The classes, errors and docstrings are in plltune/__init__.py.
// The GIL is let go around every call that touches a bus.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <plltune.h>


#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// A failure of the library: its errno and its line, raised as
// _plltune.Failure(errno, text), which the package turns into its errors.
struct Failure {
  int error;
  std::string text;
};

[[noreturn]] void fail() { throw Failure{plltune_last_errno(), plltune_last_error()}; }

int check(int result) {
  if (result < 0) fail();
  return result;
}

const plltune_chip* chip_named(const std::string& name) {
  const plltune_chip* chip = plltune_chip_find(name.c_str());
  if (chip == nullptr) fail();
  return chip;
}

// A charge pump setting by its name ("1200uA") or its number.
int charge_pump_of(const plltune_chip* chip, const py::handle& value) {
  if (!py::isinstance<py::str>(value)) return value.cast<int>();
  std::string name = value.cast<std::string>();
  std::string names;
  for (int i = 0; const char* n = plltune_chip_charge_pump(chip, i); ++i) {
    if (strcasecmp(n, name.c_str()) == 0) return i;
    names += (names.empty() ? "" : ", ") + std::string(n);
  }
  throw Failure{EINVAL, "charge pump '" + name + "': the " + plltune_chip_label(chip) + "'s are " +
                            (names.empty() ? std::string("none") : names)};
}

// Settings from a dict: control, xtal, band, reference, if_, even, nearest,
// step, prescaler, charge_pump, ports, aux.
plltune_chip_settings settings_of(const plltune_chip* chip, const py::dict& d) {
  plltune_chip_settings s;
  plltune_chip_settings_init(&s);
  for (auto item : d) {
    std::string key = py::str(item.first);
    const py::handle& v = item.second;
    if (v.is_none()) continue;
    if (key == "control") {
      s.base.control = v.cast<int>();
    } else if (key == "xtal") {
      s.base.xtal_hz = v.cast<long long>();
    } else if (key == "band") {
      s.base.band = v.cast<int>();
    } else if (key == "reference") {
      s.base.reference_code = v.cast<int>();
    } else if (key == "if_") {
      s.base.if_hz = v.cast<long long>();
    } else if (key == "even") {
      s.base.even = v.cast<bool>() ? 1 : 0;
    } else if (key == "nearest") {
      s.base.nearest = v.cast<bool>() ? 1 : 0;
    } else if (key == "step") {
      s.step_hz = v.cast<long long>();
    } else if (key == "prescaler") {
      s.prescaler = v.cast<bool>() ? 1 : 0;
    } else if (key == "charge_pump") {
      s.charge_pump = charge_pump_of(chip, v);
    } else if (key == "ports") {
      s.ports = v.cast<int>();
    } else if (key == "aux") {
      s.aux = v.cast<int>();
    } else {
      throw py::type_error("unknown setting '" + key +
                           "' (control, xtal, band, reference, if_, even, nearest, step, prescaler, charge_pump, "
                           "ports, aux)");
    }
  }
  return s;
}

py::dict tuning_dict(const plltune_tuning& t) {
  py::dict d;
  d["asked"] = t.asked_hz;
  d["divider"] = t.divider;
  d["step"] = t.step_hz;
  d["tuned"] = t.tuned_hz;
  d["address"] = t.address;
  d["bytes"] = py::bytes(reinterpret_cast<const char*>(t.bytes), static_cast<size_t>(t.count));
  return d;
}

// The tuning with the settings it puts in effect, where the chip has them,
// and its auxiliary write (None without one).
py::dict in_effect_dict(const plltune_chip* chip, const plltune_chip_settings& s, const plltune_tuning& t) {
  py::dict d = tuning_dict(t);
  plltune_in_effect e{};
  e.size = sizeof e;
  check(plltune_compute_in_effect(chip, &s, t.address, t.asked_hz, &e));
  py::dict settings;
  if (e.prescaler >= 0) settings["prescaler"] = e.prescaler != 0;
  if (e.ratio > 0) settings["ratio"] = e.ratio;
  if (e.charge_pump >= 0) settings["charge_pump"] = std::string(plltune_chip_charge_pump(chip, e.charge_pump));
  if (e.ports >= 0) settings["ports"] = e.ports;
  d["in_effect"] = settings;
  d["aux_bytes"] = e.aux_count > 0 ? py::object(py::bytes(reinterpret_cast<const char*>(e.aux), e.aux_count))
                                   : py::object(py::none());
  return d;
}

// A bus shared by Python's threads: one call on it at a time, each with the
// interpreter let go, and none after it is closed (a closed bus raises).
class Bus {
 public:
  Bus(plltune_bus* bus) : bus_(bus) {}
  ~Bus() {
    std::lock_guard<std::mutex> hold(mutex_);
    plltune_close(bus_);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // call(bus) with the interpreter let go and the bus held: its result.
  template <class Call>
  int use(Call call) {
    bool closed = false;
    int result = 0;
    {
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> hold(mutex_);  // let go before the interpreter is taken again
      closed = bus_ == nullptr;
      if (!closed) result = call(bus_);
    }
    if (closed) throw Failure{EBADF, "the bus is closed"};
    return result;
  }

  void close() {
    int result = 0;
    {
      py::gil_scoped_release released;
      std::lock_guard<std::mutex> hold(mutex_);  // after the calls on it end
      result = plltune_close(bus_);
      bus_ = nullptr;
      closed_ = true;
    }
    check(result);
  }

  bool closed() const { return closed_; }  // without waiting for a call in progress

 private:
  std::mutex mutex_;
  plltune_bus* bus_;
  std::atomic<bool> closed_{false};
};

std::unique_ptr<Bus> open_bus(const py::object& port, const py::object& adapter, int delay) {
  std::string p = port.is_none() ? "" : port.cast<std::string>();
  std::string a = adapter.is_none() ? "" : adapter.cast<std::string>();
  plltune_bus* bus = nullptr;
  {
    py::gil_scoped_release released;
    bus = plltune_open_adapter(p.c_str(), a.empty() ? nullptr : a.c_str(), delay);
  }
  if (bus == nullptr) fail();
  return std::make_unique<Bus>(bus);
}

// messages: (address, read, data or length) each. The bytes read, one
// bytes object a read message, None for a write.
py::list transfer(Bus& bus, const std::vector<std::tuple<int, bool, py::object>>& messages) {
  std::vector<std::vector<uint8_t>> buffers(messages.size());
  std::vector<plltune_msg> msgs(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    auto& [address, read, data] = messages[i];
    if (address < 0 || address > 0x7F) throw py::value_error("message " + std::to_string(i + 1) + ": not a 7-bit address");
    if (read) {
      int length = data.cast<int>();
      if (length < 0 || length > 0xFFFF) throw py::value_error("message " + std::to_string(i + 1) + ": a length 0 to 65535");
      buffers[i].resize(static_cast<size_t>(length));
    } else {
      std::string bytes = data.cast<std::string>();
      if (bytes.size() > 0xFFFF) throw py::value_error("message " + std::to_string(i + 1) + ": at most 65535 bytes");
      buffers[i].assign(bytes.begin(), bytes.end());
    }
    msgs[i] = {static_cast<uint16_t>(address), static_cast<uint16_t>(read ? PLLTUNE_M_RD : 0),
               static_cast<uint16_t>(buffers[i].size()), buffers[i].data()};
  }
  check(bus.use([&](plltune_bus* b) { return plltune_transfer(b, msgs.data(), static_cast<int>(msgs.size())); }));
  py::list out;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (std::get<1>(messages[i])) {
      out.append(py::bytes(reinterpret_cast<const char*>(buffers[i].data()), buffers[i].size()));
    } else {
      out.append(py::none());
    }
  }
  return out;
}

int probe(Bus& bus, int address) {
  return check(bus.use([&](plltune_bus* b) { return plltune_probe(b, address); }));
}

std::vector<int> scan(Bus& bus, int first, int last) {
  unsigned char answers[128];
  check(bus.use([&](plltune_bus* b) { return plltune_scan(b, first, last, answers); }));
  return std::vector<int>(answers, answers + 128);
}

// The tuning sent; "" when it was acknowledged, else the library's words.
std::pair<py::dict, std::string> tune(Bus& bus, const std::string& name, long long hz, int address,
                                      const py::dict& settings) {
  const plltune_chip* chip = chip_named(name);
  plltune_chip_settings s = settings_of(chip, settings);
  plltune_tuning t{};
  check(plltune_compute_with(chip, &s, address, hz, &t));  // a tuning that cannot be, before the bus
  int result = bus.use([&](plltune_bus* b) { return plltune_tune_with(b, chip, &s, address, hz, &t); });
  if (result == -ENXIO) {
    std::string why = plltune_last_error();
    return {in_effect_dict(chip, s, t), why};
  }
  check(result);
  return {in_effect_dict(chip, s, t), ""};
}

// A wait for lock: the milliseconds to it (None when it did not come in
// time), and the last status read.
std::pair<std::optional<int>, std::tuple<int, bool, bool, int>> wait_lock(Bus& bus, const std::string& name, int address,
                                                                        int ms) {
  const plltune_chip* chip = chip_named(name);
  plltune_status s{};
  std::optional<int> lock_ms;
  // In waits of 90 ms, a read every 10 ms as one wait: between them Python
  // takes its signals, so that Ctrl-C ends a long wait.
  for (int done = 0;;) {
    int wait = std::min(90, ms - done);
    int result = bus.use([&](plltune_bus* b) { return plltune_wait_lock(b, chip, address, wait, &s); });
    if (result >= 0) {
      lock_ms = done + result;
      break;
    }
    if (result != -ETIMEDOUT) fail();
    done += wait;
    if (done >= ms) break;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    {
      py::gil_scoped_release released;
      timespec pause = {0, 10 * 1000000L};
      nanosleep(&pause, nullptr);
    }
    done += 10;
  }
  return {lock_ms, {s.byte, s.locked != 0, s.power_on_reset != 0, s.adc}};
}

std::tuple<int, bool, bool, int> status(Bus& bus, const std::string& name, int address) {
  const plltune_chip* chip = chip_named(name);
  plltune_status s{};
  check(bus.use([&](plltune_bus* b) { return plltune_read_status(b, chip, address, &s); }));
  return {s.byte, s.locked != 0, s.power_on_reset != 0, s.adc};
}

}  // namespace

PYBIND11_MODULE(_plltune, m) {
  m.doc() = "libplltune's C API for the plltune package (use plltune, not this)";
  static py::exception<Failure> failure(m, "Failure");
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure& f) {
      py::object args = py::make_tuple(f.error, f.text);
      PyErr_SetObject(failure.ptr(), args.ptr());
    }
  });

  m.def("version", [] { return std::string(plltune_version()); });

  py::class_<Bus>(m, "Bus")
      .def("close", &Bus::close)
      .def_property_readonly("closed", &Bus::closed)
      .def_property_readonly("description",
                             [](Bus& b) {
                               std::string text;
                               b.use([&](plltune_bus* bus) { return text = plltune_bus_description(bus), 0; });
                               return text;
                             })
      .def("transfer", &transfer)
      .def("probe", &probe)
      .def("scan", &scan)
      .def("tune", &tune)
      .def("wait_lock", &wait_lock)
      .def("status", &status);
  m.def("open", &open_bus, py::arg("port"), py::arg("adapter"), py::arg("delay"));

  m.def("chips", [] {
    std::vector<std::string> names;
    for (int i = 0; i < plltune_chip_count(); ++i) names.push_back(plltune_chip_name(plltune_chip_at(i)));
    return names;
  });
  m.def("chip_info", [](const std::string& name) {
    const plltune_chip* chip = chip_named(name);
    int addresses[8];
    int count = plltune_chip_addresses(chip, addresses, 8);
    py::dict d;
    d["name"] = std::string(plltune_chip_name(chip));
    d["label"] = std::string(plltune_chip_label(chip));
    d["addresses"] = std::vector<int>(addresses, addresses + std::min(count, 8));
    d["default_address"] = plltune_chip_default_address(chip);
    d["has_status"] = plltune_chip_has_status(chip) != 0;
    long long low = 0, high = 0;
    d["datasheet_range"] = plltune_chip_datasheet_range(chip, &low, &high) == 0 ? py::cast(std::make_pair(low, high))
                                                                                : py::none();
    std::vector<std::string> pumps;
    for (int i = 0; const char* n = plltune_chip_charge_pump(chip, i); ++i) pumps.push_back(n);
    d["charge_pumps"] = pumps;
    return d;
  });
  m.def("chip_range", [](const std::string& name, const py::dict& settings) {
    const plltune_chip* chip = chip_named(name);
    plltune_chip_settings s = settings_of(chip, settings);
    long long low = 0, high = 0;
    check(plltune_chip_range_with(chip, &s, &low, &high));
    return std::make_pair(low, high);
  });
  // A frequency or a channel, read by the library as plltune reads it.
  m.def("frequency", [](const std::string& text, std::optional<std::string> plan) {
    long long hz = 0;
    check(plltune_frequency(text.c_str(), plan ? plan->c_str() : nullptr, &hz));
    return hz;
  });
  m.def("compute", [](const std::string& name, long long hz, int address, const py::dict& settings) {
    const plltune_chip* chip = chip_named(name);
    plltune_chip_settings s = settings_of(chip, settings);
    plltune_tuning t{};
    check(plltune_compute_with(chip, &s, address, hz, &t));
    return in_effect_dict(chip, s, t);
  });
}
