// SPDX-License-Identifier: MIT
// tune5055: tunes a TSA5055 to the frequency given with -f and polls its
// status byte until the loop reports lock.
#include <unistd.h>

#include <cstdio>

#include "bus/iic.h"
#include "pll/pll_chip.h"
#include "pll/tsa5055.h"
#include "tools/freq_arg.h"
#include "tools/program_start.h"

namespace {
constexpr int32_t bus_delay = 12;
constexpr int32_t lock_threshold = 64;
// The chip's facts: control byte 206, crystal 4 MHz, address 0xC2.
const PllChip& chip = tsa5055_chip;
const int32_t control_byte = chip.default_control;
const int32_t crystal = chip.default_crystal;
const int32_t address_offset = chip.default_address - chip.write_base;
const int32_t max_divider = chip.max_divider;
}  // namespace

int main(int argc, char** argv) {
  start_program(PROGRAM_NAME);

  int32_t freq = 1600000000;
  int opt;
  while ((opt = getopt(argc, argv, ":f:")) != -1) {
    if (opt == 'f') {
      freq = parse_frequency(optarg);
      std::printf("Parameter f= %ld \n", static_cast<long>(freq));
    }
  }

  // "\262" is the superscript two of ISO-8859-1, written as the byte it is.
  std::printf("*** i\262c-TSA5055 Test plltune " PLLTUNE_RELEASE " *** \n");
  set_port_delay(bus_delay);
  int32_t port = init_iic(0);
  std::printf("Suche i2c-Interface...");
  if (port == 0) {
    std::printf("Interface nicht gefunden.\n");
    return 1;
  }
  std::printf(" gefunden an Port 0x%03xh! \n", static_cast<unsigned>(port));

  tsa5055_init(&tsa5055, control_byte, crystal);
  std::printf(" Init %d \n", tsa5055.cont1);
  int32_t n = tsa5055_calc(&tsa5055, freq, 0);
  // |n| * 125 000 never exceeds |freq|, so the product fits.
  std::printf("Freq: %ld , Teiler n %d , Fres: %d\n", static_cast<long>(freq), n, n * 125000);
  std::printf("Freq: %ld , Teiler n %d , Fres: %d\n", static_cast<long>(freq), n, n / 8);
  std::printf("Step: %d \n ", tsa5055.step);
  std::printf("Q   : %ld \n", static_cast<long>(tsa5055.q));
  std::printf(" Div 1 : %d \n", tsa5055.div1);
  std::printf(" Div 2 : %d \n", tsa5055.div2);
  std::printf(" Cont1 : %d \n", tsa5055.cont1);
  std::printf(" Cont2 : %d \n", tsa5055.cont2);
  if (n < 0 || n > max_divider) {
    // The chip takes 15 bits: these bytes would tune it somewhere else.
    std::fflush(stdout);
    std::fprintf(stderr,
                 PROGRAM_NAME ": %ld Hz is outside the TSA5055's range (divider 0 to %d: 0 to %lld Hz); nothing was sent\n",
                 static_cast<long>(freq), max_divider, static_cast<long long>(max_divider) * 125000);
    return 1;
  }
  std::printf("Ret: %d \n", tsa5055_send(&tsa5055, address_offset));
  std::printf("Read %d \n", tsa5055_read(address_offset));

  tsa5055_calc(&tsa5055, freq, 0);
  tsa5055_send(&tsa5055, address_offset);
  int32_t status = tsa5055_read(address_offset);
  while (status < lock_threshold) {
    sleep(1);
    status = tsa5055_read(address_offset);
    std::printf("Unlock %10ld \n", static_cast<long>(freq));
    if (stdout_lost()) return 1;  // nobody sees the poll any more
  }
  return 0;
}
