// SPDX-License-Identifier: MIT
// The port value's grammar (IIC_PORT, plltune -p): any text is taken or
// refused without a crash, a refusal is one line of bounded length, and
// what is taken holds together: an FTDI cable's pins four different ones
// or none, a clock within its adapter's range.
#include <string>

#include "fuzz_input.h"
#include "port/port_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  PortValue v;
  std::string why;
  int status = parse_port_value(text, &v, &why);
  FUZZ_CHECK(status == 0 || status == 2);
  FUZZ_CHECK((status == 0) == why.empty());
  FUZZ_CHECK(why.find('\n') == std::string::npos);
  FUZZ_CHECK(why.size() < 200 + 2 * text.size());
  if (status != 0) return 0;
  bool pins = v.sda_out | v.sda_in | v.scl_out | v.scl_in;
  if (pins) {
    FUZZ_CHECK(v.kind == PortValue::Kind::ftdi);
    uint8_t each[] = {v.sda_out, v.sda_in, v.scl_out, v.scl_in};
    uint8_t seen = 0;
    for (uint8_t p : each) {
      FUZZ_CHECK(p != 0 && (p & (p - 1)) == 0 && (seen & p) == 0);
      seen |= p;
    }
  }
  if (v.kind == PortValue::Kind::mpsse) FUZZ_CHECK(v.hertz >= 1000 && v.hertz <= 400000);
  if (v.kind == PortValue::Kind::ch341) FUZZ_CHECK(v.hertz == 20000 || v.hertz == 100000 || v.hertz == 400000 || v.hertz == 750000);
  if (v.kind == PortValue::Kind::ftdi || v.kind == PortValue::Kind::mpsse) FUZZ_CHECK(v.channel == 'A' || v.channel == 'B');
  return 0;
}
