/* SPDX-License-Identifier: MIT */
/* Tunes a chip on any bus plltune drives, through libplltune, and waits up
 * to five seconds for it to lock.
 *   cc -o plltune_c plltune_c.c $(pkg-config --cflags --libs plltune)
 *   ./plltune_c sim:tsa5511@0xc2 tsa5511 1600000000
 * Exit status: 0 locked, 1 the bus or the chip failed, 2 bad arguments,
 * 4 no lock in time. */
#include <plltune.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PORT CHIP HZ\n", argv[0]);
    return 2;
  }
  const struct plltune_chip *chip = plltune_chip_find(argv[2]);
  if (chip == NULL) {
    fprintf(stderr, "%s\n", plltune_last_error());
    return 2;
  }
  struct plltune_tuning t;
  if (plltune_compute(chip, NULL, -1, atoll(argv[3]), &t) != 0) {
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
  int status = 1;
  if (plltune_tune(bus, chip, NULL, t.address, t.asked_hz, NULL) != 0) {
    fprintf(stderr, "%s\n", plltune_last_error());
  } else if (!plltune_chip_has_status(chip)) {
    status = 0; /* nothing to wait for */
  } else {
    status = 4;
    for (int poll = 0; poll < 50 && status == 4; ++poll) {
      struct plltune_status s;
      if (plltune_read_status(bus, chip, t.address, &s) != 0) {
        fprintf(stderr, "%s\n", plltune_last_error());
        status = 1;
      } else if (s.locked) {
        printf("locked after %d ms\n", poll * 100);
        status = 0;
      } else {
        usleep(100000);
      }
    }
  }
  plltune_close(bus);
  return status;
}
