/* SPDX-License-Identifier: MIT */
/* Tunes a chip on any bus plltune drives, through libplltune, and waits up
 * to five seconds for it to lock.
 *   cc -o plltune_c plltune_c.c $(pkg-config --cflags --libs plltune)
 *   ./plltune_c sim:tsa5511@0xc2 tsa5511 1.6G
 * The frequency takes its unit as plltune's does (1.6G, 1600M, 401.95MHz,
 * 1600000000 Hz); bare digits below 1 MHz are refused, as they were most
 * likely meant in MHz.
 * Exit status: 0 locked, 1 the bus or the chip failed, 2 bad arguments,
 * 4 no lock in time. */
#include <ctype.h>
#include <plltune.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

/* A frequency with its unit: digits, an optional fraction, then k, M or G
 * (any case, with or without Hz) or Hz. 0 and hz set, or -1 with why set. */
static int parse_frequency(const char *text, long long *hz, const char **why) {
  long long whole = 0, fraction = 0, scale = 1;
  const char *p = text;
  *why = "not a frequency (1.6G, 1600M, 401.95MHz)";
  if (!isdigit((unsigned char)*p)) return -1;
  for (; isdigit((unsigned char)*p); ++p) {
    if (whole > 100000000000LL) return -1;
    whole = whole * 10 + (*p - '0');
  }
  if (*p == '.') {
    for (++p; isdigit((unsigned char)*p); ++p) {
      if (scale > 100000000000LL) return -1;
      fraction = fraction * 10 + (*p - '0');
      scale *= 10;
    }
  }
  if (*p == ' ') ++p;
  long long unit = 1;
  int named = 0;
  if (*p == 'k' || *p == 'K') unit = 1000, named = 1, ++p;
  else if (*p == 'm' || *p == 'M') unit = 1000000, named = 1, ++p;
  else if (*p == 'g' || *p == 'G') unit = 1000000000, named = 1, ++p;
  if (strcasecmp(p, "hz") == 0) named = 1, p += 2;
  if (*p != '\0' || whole > 100000000000LL / unit) return -1;
  if (fraction * unit % scale != 0) {
    *why = "not a whole number of hertz";
    return -1;
  }
  *hz = whole * unit + fraction * unit / scale;
  if (!named && *hz > 0 && *hz < 1000000) {
    *why = "a frequency needs a unit (1280M?)";
    return -1;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PORT CHIP FREQUENCY (1.6G, 1600M)\n", argv[0]);
    return 2;
  }
  const struct plltune_chip *chip = plltune_chip_find(argv[2]);
  if (chip == NULL) {
    fprintf(stderr, "%s\n", plltune_last_error());
    return 2;
  }
  long long hz = 0;
  const char *why = NULL;
  if (parse_frequency(argv[3], &hz, &why) != 0) {
    fprintf(stderr, "%s: %s\n", argv[3], why);
    return 2;
  }
  struct plltune_tuning t;
  if (plltune_compute(chip, NULL, -1, hz, &t) != 0) {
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
