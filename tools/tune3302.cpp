// SPDX-License-Identifier: MIT
// tune3302: tunes an SDA3302 to the receive frequency given with -f.
#include <unistd.h>

#include <cstdio>

#include "bus/iic.h"
#include "pll/pll_chip.h"
#include "pll/sda3302.h"
#include "tools/freq_arg.h"
#include "tools/program_start.h"

namespace {
constexpr int32_t bus_delay = 5;
constexpr int32_t even_divider = 1;
// The chip's facts: control byte 206, address 0xC0, 62.5 kHz steps, IF 37.3 MHz.
const PllChip& chip = sda3302_chip;
const int32_t control_byte = chip.default_control;
const int32_t address_offset = chip.default_address - chip.write_base;
const int64_t step = chip.step;
const int64_t intermediate_frequency = chip.intermediate_frequency;
const int32_t max_divider = chip.max_divider;
}  // namespace

int main(int argc, char** argv) {
  start_program(PROGRAM_NAME);

  int32_t freq = 401950000;
  int opt;
  while ((opt = getopt(argc, argv, ":f:")) != -1) {
    if (opt == 'f') freq = parse_frequency(optarg);
  }

  std::printf("*** i\262c- Test plltune " PLLTUNE_RELEASE " SDA3302 *** \n");
  set_port_delay(bus_delay);
  int32_t port = init_iic(0);
  std::printf("Suche i2c-Interface...");
  if (port == 0) {
    std::printf("Interface nicht gefunden.\n");
    return 1;
  }
  std::printf(" gefunden an Port 0x%03xh! \n", static_cast<unsigned>(port));
  set_strobe(1);
  io_disable();

  sda3302_init(&sda, control_byte);
  std::printf(" Init %d \n", sda.cont1);
  int32_t n = sda3302_calc(&sda, freq, even_divider);
  // n * 62 500 alone can leave 32 bits for the highest frequencies; the
  // receive frequency itself always fits.
  int64_t tuned = n * step - intermediate_frequency;
  std::printf("Freq: %ld , Teiler n %d , Fres: %d\n", static_cast<long>(freq), n, static_cast<int32_t>(tuned));
  std::printf(" Div 1 : %d \n", sda.div1);
  std::printf(" Div 2 : %d \n", sda.div2);
  std::printf(" Cont1 : %d \n", sda.cont1);
  std::printf(" Cont2 : %d \n", sda.cont2);
  if (n < 0 || n > max_divider) {
    // The chip takes 15 bits: these bytes would tune it somewhere else.
    std::fflush(stdout);
    std::fprintf(stderr,
                 PROGRAM_NAME ": %ld Hz is outside the SDA3302's range (divider 0 to %d: %lld to %lld Hz); nothing was "
                 "sent\n",
                 static_cast<long>(freq), max_divider, static_cast<long long>(-intermediate_frequency),
                 static_cast<long long>(max_divider * step - intermediate_frequency));
    std::printf("deinit %d\n", deinit_iic());
    return 1;
  }
  int32_t acknowledged = sda3302_send(&sda, address_offset);
  std::printf("Ret: %d \n", acknowledged);
  std::printf("deinit %d\n", deinit_iic());
  return acknowledged ? 0 : 1;
}
