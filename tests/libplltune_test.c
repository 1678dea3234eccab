/* SPDX-License-Identifier: MIT */
/* libplltune from a C program, as a user links it: buses on the bench,
 * what reaches the bench's bus (its transcript), the errors, the chips.
 * Usage: libplltune_test SCRATCH_DIR. Ends with "N passed, N failed". */
#include <errno.h>
#include <plltune.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int passed, failures;

static void check(int ok, const char *what) {
  if (ok) {
    ++passed;
  } else {
    ++failures;
    printf("FAILED: %s (last error: %s)\n", what, plltune_last_error());
  }
}

/* A thread of its own on a bench of its own: its chip answers at its own
 * address only, tune after tune. */
struct worker {
  int address;
  int acknowledged, strangers;
  char error[256];
};

static void *work(void *arg) {
  struct worker *w = arg;
  char port[64];
  snprintf(port, sizeof port, "sim:tsa5511@0x%02x", w->address);
  struct plltune_bus *bus = plltune_open(port);
  if (bus == NULL) {
    snprintf(w->error, sizeof w->error, "%s", plltune_last_error());
    return NULL;
  }
  const struct plltune_chip *chip = plltune_chip_find("tsa5511");
  for (int i = 0; i < 200; ++i) {
    long long hz = 100000000LL + 62500LL * i;
    if (plltune_tune(bus, chip, NULL, w->address, hz, NULL) == 0) ++w->acknowledged;
    int other = w->address == 0xC2 ? 0xC4 : 0xC2;
    if (plltune_tune(bus, chip, NULL, other, hz, NULL) != -ENXIO) ++w->strangers;
  }
  plltune_close(bus);
  return NULL;
}

static void read_file(const char *path, char *text, size_t size) {
  FILE *f = fopen(path, "r");
  size_t n = f ? fread(text, 1, size - 1, f) : 0;
  text[n] = '\0';
  if (f) fclose(f);
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  char trace[512], text[4096];
  snprintf(trace, sizeof trace, "%s/trace.txt", argv[1]);

  check(strcmp(plltune_version(), PLLTUNE_VERSION_STRING) == 0, "the run-time version is the header's");

  /* A write, then a read after a repeated start: the bytes on the bus. */
  setenv("IIC_TRACE", trace, 1);
  struct plltune_bus *bus = plltune_open("sim:tsa5511@0xc2");
  unsetenv("IIC_TRACE");
  check(bus != NULL, "the bench opens");
  if (bus == NULL) return 1;
  check(strcmp(plltune_bus_description(bus), "serial adapter at 0x2f8 (bench)") == 0, "the bus says what it is");
  uint8_t bytes[] = {0x32, 0x00, 0xCE, 0x02};
  uint8_t status = 0xEE;
  struct plltune_msg msgs[] = {{0x61, 0, 4, bytes}, {0x61, PLLTUNE_M_RD, 1, &status}};
  check(plltune_transfer(bus, msgs, 2) == 2, "a write and a read, both acknowledged");
  check(status == 0x00, "the status byte the chip sent");
  /* Nobody at 0x64: -ENXIO, and the error names the message. */
  struct plltune_msg silent = {0x64, 0, 4, bytes};
  check(plltune_transfer(bus, &silent, 1) == -ENXIO, "a silent address is -ENXIO");
  check(plltune_last_errno() == ENXIO, "and its errno is kept");
  check(strstr(plltune_last_error(), "message 1 (write to 0x64) not acknowledged") != NULL, "the error names it");
  check(plltune_transfer(bus, msgs, 0) == -EINVAL, "no messages is -EINVAL");
  check(plltune_probe(bus, 0x61) == 1 && plltune_probe(bus, 0x62) == 0, "a probe tells who answers");
  unsigned char answers[128];
  check(plltune_scan(bus, 0x08, 0x77, answers) == 1 && answers[0x61] == 1, "a scan finds the one chip");
  check(plltune_close(bus) == 0, "the bus closes");
  read_file(trace, text, sizeof text);
  const char *expected = "S C2+ 32+ 00+ CE+ 02+ Sr C3+ <00- P\n";
  check(strncmp(text, expected, strlen(expected)) == 0, "the transcript has the bytes and acknowledges");
  if (strncmp(text, expected, strlen(expected)) != 0) printf("transcript:\n%s", text);

  /* The chips: by name in any case, a tuning without a bus, a tune. */
  const struct plltune_chip *chip = plltune_chip_find("TSA5511");
  check(chip != NULL && strcmp(plltune_chip_name(chip), "tsa5511") == 0, "a chip found by its name in capitals");
  check(plltune_chip_find("tsa9999") == NULL && plltune_last_errno() == ENOENT, "an unknown chip is NULL");
  struct plltune_tuning t;
  check(plltune_compute(chip, NULL, -1, 1600000000LL, &t) == 0 && t.divider == 25600 && t.count == 5 &&
            memcmp(t.bytes, "\xC2\x64\x00\xCE\x02", 5) == 0,
        "1.6 GHz on a TSA5511: divider 25600, C2 64 00 CE 02");
  check(plltune_compute(chip, NULL, -1, 10000000000LL, &t) == -ERANGE, "10 GHz is out of range");
  check(plltune_compute(chip, NULL, 0x10, 1600000000LL, &t) == -EINVAL, "an address it cannot have");

  /* Two buses at once, each with its own chips. */
  struct plltune_bus *a = plltune_open("sim:tsa5511@0xc2");
  struct plltune_bus *b = plltune_open("sim:tsa5511@0xc4");
  check(a != NULL && b != NULL, "two benches at once");
  struct plltune_status s;
  check(plltune_tune(a, chip, NULL, 0xC2, 1600000000LL, NULL) == 0, "tuned on the first");
  check(plltune_tune(b, chip, NULL, 0xC2, 1600000000LL, NULL) == -ENXIO, "nobody at 0xC2 on the second");
  check(plltune_tune(b, chip, NULL, 0xC4, 1600000000LL, &t) == 0 && t.address == 0xC4, "tuned on the second");
  check(plltune_read_status(a, chip, 0xC2, &s) == 0 && s.locked == ((s.byte & 0x40) != 0), "a status read");
  plltune_close(a);
  plltune_close(b);

  /* Two threads, a bus each, at the same time. */
  struct worker workers[2] = {{0xC2, 0, 0, ""}, {0xC4, 0, 0, ""}};
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, work, &workers[i]);
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
  for (int i = 0; i < 2; ++i) {
    check(workers[i].acknowledged == 200 && workers[i].strangers == 0 && workers[i].error[0] == '\0',
          "a bus on each of two threads talks to its own bench only");
  }

  /* A port that cannot be used: NULL and why. */
  check(plltune_open("sim:nosuchitem") == NULL && plltune_last_errno() == EINVAL, "a bad bench is EINVAL");
  check(plltune_open("/nonexistent/tty") == NULL && plltune_last_errno() == ENOENT, "no such device is ENOENT");
  check(plltune_close(NULL) == 0, "closing NULL does nothing");

  printf("%d passed, %d failed\n", passed, failures);
  return failures == 0 ? 0 : 1;
}
