/* SPDX-License-Identifier: MIT */
/* Tunes a chip on any bus plltune drives, through libplltune, and waits up
 * to five seconds for it to lock.
 *   cc -o plltune_c plltune_c.c $(pkg-config --cflags --libs plltune)
 *   ./plltune_c sim:tsa5511@0xc2 tsa5511 1.6G
 * The frequency is read as plltune reads it (1.6G, 1600M, 401.95MHz,
 * 1600000000 Hz, or a TV channel: E21); bare digits below 1 MHz are
 * refused, as they were most likely meant in MHz.
 * Exit status: 0 locked, 1 the bus or the chip failed, 2 bad arguments,
 * 4 no lock in time. */
#include <errno.h>
#include <plltune.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PORT CHIP FREQUENCY (1.6G, 1600M, E21)\n", argv[0]);
    return 2;
  }
  const struct plltune_chip *chip = plltune_chip_find(argv[2]);
  long long hz = 0;
  struct plltune_tuning t;
  if (chip == NULL || plltune_frequency(argv[3], NULL, &hz) != 0 || plltune_compute(chip, NULL, -1, hz, &t) != 0) {
    fprintf(stderr, "%s\n", plltune_last_error());
    return 2;
  }
  struct plltune_bus *bus = plltune_open(argv[1]);
  if (bus == NULL) {
    fprintf(stderr, "%s\n", plltune_last_error());
    return 1;
  }
  printf("%s at 0x%02X on the %s: divider %lld, tuned to %lld Hz\n", plltune_chip_name(chip), t.address,
         plltune_bus_description(bus), t.divider, t.tuned_hz);
  int status = 0;
  int waited = 0;
  if (plltune_tune(bus, chip, NULL, t.address, t.asked_hz, NULL) != 0) {
    status = 1;
  } else if (plltune_chip_has_status(chip) && (waited = plltune_wait_lock(bus, chip, t.address, 5000, NULL)) < 0) {
    status = waited == -ETIMEDOUT ? 4 : 1;
  } else if (plltune_chip_has_status(chip)) {
    printf("locked after %d ms\n", waited);
  }
  if (status != 0) fprintf(stderr, "%s\n", plltune_last_error());
  plltune_close(bus);
  return status;
}
