/* SPDX-License-Identifier: MIT */
/* libplltune from C on the bench: microseconds per transfer of a 4-byte
 * write, per tune, and per tuning computed without a bus. Prints one line each (read by python_figures.py). */
#include <plltune.h>
#include <stdio.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(void) {
  enum { calls = 2000 };
  struct plltune_bus *bus = plltune_open("sim:tsa5511@0xc2");
  if (bus == NULL) {
    fprintf(stderr, "%s\n", plltune_last_error());
    return 1;
  }
  uint8_t bytes[] = {0x32, 0x00, 0xCE, 0x02};
  struct plltune_msg m = {0x61, 0, 4, bytes};
  double start = now();
  for (int i = 0; i < calls; ++i) plltune_transfer(bus, &m, 1);
  printf("C transfer: %.2f us per call\n", (now() - start) / calls * 1e6);
  const struct plltune_chip *chip = plltune_chip_find("tsa5511");
  start = now();
  for (int i = 0; i < calls; ++i) plltune_tune(bus, chip, NULL, -1, 1600000000LL, NULL);
  printf("C tune: %.2f us per call\n", (now() - start) / calls * 1e6);
  struct plltune_tuning t;
  start = now();
  for (int i = 0; i < calls; ++i) plltune_compute(chip, NULL, -1, 1600000000LL, &t);
  printf("C compute: %.2f us per call\n", (now() - start) / calls * 1e6);
  plltune_close(bus);
  return 0;
}
