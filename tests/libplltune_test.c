/* SPDX-License-Identifier: MIT */
/* libplltune from a C program, as a user links it: buses on the bench,
 * what reaches the bench's bus (its transcript), the errors, the chips.
 * Usage: libplltune_test SCRATCH_DIR. Ends with "N passed, N failed". */
#include <errno.h>
#include <limits.h>
#include <plltune.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

/* Many buses at once: as many as the host opens, each given back. */
static void many_buses(void) {
  enum { count = 1000 };
  static struct plltune_bus *buses[count];
  int opened = 0;
  for (int i = 0; i < count; ++i) {
    buses[i] = plltune_open("sim");
    if (buses[i] != NULL) ++opened;
  }
  check(opened == count, "a thousand benches open at once");
  const struct plltune_chip *chip = plltune_chip_find("tsa5055");
  check(plltune_tune(buses[0], chip, NULL, 0xC2, 1600000000LL, NULL) == 0 &&
            plltune_tune(buses[count - 1], chip, NULL, 0xC2, 1600000000LL, NULL) == 0,
        "the first and the last of them tune");
  int closed = 0;
  for (int i = 0; i < count; ++i) closed += plltune_close(buses[i]) == 0;
  check(closed == count, "and close");
  int again = 0;
  for (int i = 0; i < count; ++i) {
    struct plltune_bus *bus = plltune_open("sim");
    again += bus != NULL && plltune_close(bus) == 0;
  }
  check(again == count, "a thousand opened and closed one after the other");
}

/* The size of a file, -1 when it cannot be asked. */
static long file_size(const char *path) {
  FILE *f = fopen(path, "r");
  if (f == NULL) return -1;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  return size;
}

/* Calls that fail say so to their caller only: nothing reaches the host's
 * standard output or error, not even a flush of what it had buffered. */
static void failures_are_quiet(const char *dir) {
  char out_path[512], err_path[512], trace[512];
  snprintf(out_path, sizeof out_path, "%s/stdout", dir);
  snprintf(err_path, sizeof err_path, "%s/stderr", dir);
  snprintf(trace, sizeof trace, "%s/no-such-folder/trace.txt", dir);
  fflush(stdout);
  int saved_out = dup(1), saved_err = dup(2);
  FILE *out = fopen(out_path, "w"), *err = fopen(err_path, "w");
  if (out == NULL || err == NULL || saved_out < 0 || saved_err < 0) {
    check(0, "the standard files redirected");
    return;
  }
  dup2(fileno(out), 1);
  dup2(fileno(err), 2);
  static char buffer[256];
  setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  fputs("held", stdout); /* in the host's buffer: a flush would write it */

  int refused = plltune_open("sim:nosuchitem") == NULL;
  refused += plltune_open("/nonexistent/tty") == NULL;
  refused += plltune_open("sim:none") == NULL;
  setenv("IIC_TRACE", trace, 1);
  refused += plltune_open("sim") == NULL;
  /* A transcript that cannot be written: the bus reports it. */
  setenv("IIC_TRACE", "/dev/full", 1);
  struct plltune_bus *full = plltune_open("sim");
  unsetenv("IIC_TRACE");
  int unfinished = full != NULL;
  if (full != NULL) {
    int tuned = plltune_tune(full, plltune_chip_find("tsa5055"), NULL, 0xC2, 1600000000LL, NULL);
    unfinished = (plltune_close(full) == -EIO) || tuned == -EIO;
  }
  struct plltune_bus *bus = plltune_open("sim:nochip");
  uint8_t byte = 0;
  struct plltune_msg m = {0x61, PLLTUNE_M_RD, 1, &byte};
  int silent = bus != NULL && plltune_transfer(bus, &m, 1) == -ENXIO;
  plltune_close(bus);

  long out_size = file_size(out_path), err_size = file_size(err_path);
  fflush(stdout); /* what the host held goes where it was meant to */
  setvbuf(stdout, NULL, _IOLBF, 0);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  fclose(out);
  fclose(err);
  check(refused == 4 && silent && unfinished, "the failures were failures");
  check(out_size == 0, "nothing written or flushed to standard output");
  check(err_size == 0, "nothing written to standard error");
}

/* Direct port I/O refused to a user who may not have it (run as nobody):
 * the errno of the cause, and a text that names no program's option. */
static int refused_direct_io(void) {
  if (geteuid() == 0) {
    printf("FAILED: run as an unprivileged user: as root this would drive the machine's ports\n");
    return 1;
  }
  struct plltune_bus *bus = plltune_open("io");
  check(bus == NULL, "io is refused");
  check(plltune_last_errno() == EACCES || plltune_last_errno() == ENOSYS, "as EACCES (or ENOSYS without port I/O)");
  const char *text = plltune_last_error();
  check(strstr(text, "direct port access refused") != NULL, "the text says what was refused");
  check(strstr(text, "--") == NULL, "and names no program's option");
  if (strstr(text, "--") != NULL || strstr(text, "direct port access refused") == NULL) printf("text: %s\n", text);
  printf("%d passed, %d failed\n", passed, failures);
  return failures == 0 ? 0 : 1;
}

/* Every chip on a bench of its own: tuned, acknowledged, locked, its status
 * read where it has one. */
static void every_chip_on_the_bench(void) {
  for (int i = 0; i < plltune_chip_count(); ++i) {
    const struct plltune_chip *c = plltune_chip_at(i);
    char port[64], what[128];
    snprintf(port, sizeof port, "sim:%s@0x%02x,lock=0", plltune_chip_name(c), plltune_chip_default_address(c));
    struct plltune_bus *bus = plltune_open(port);
    struct plltune_tuning t;
    struct plltune_status s = {0, 0, 0, 0};
    snprintf(what, sizeof what, "%s tunes to 100 MHz, and locks", plltune_chip_name(c));
    int tuned = bus != NULL && plltune_tune(bus, c, NULL, -1, 100000000LL, &t) == 0;
    int status = !plltune_chip_has_status(c) || (plltune_read_status(bus, c, -1, &s) == 0 && s.locked);
    check(tuned && status, what);
    plltune_close(bus);
  }
}

/* 1.2: a frequency or a channel read as plltune reads it, and a wait for
 * lock counted in the reads it makes. */
static void frequencies_and_lock_of_1_2(void) {
  static const struct {
    const char *text, *plan;
    long long hz;
    int result;
    const char *error;
  } cases[] = {
      {"1.28G", NULL, 1280000000LL, 0, ""},
      {" 401.95 MHz ", NULL, 401950000LL, 0, ""},
      {"1.6e9", NULL, 1600000000LL, 0, ""},
      {"E21", NULL, 471250000LL, 0, ""},
      {"14", "us", 471250000LL, 0, ""},
      {"1280", NULL, 0, -EINVAL, "1280: a frequency needs a unit: 1280M?"},
      {"1.6 XHz", NULL, 0, -EINVAL, "'1.6 XHz' is not a frequency: unknown unit 'XHz'"},
      {"nonsense", NULL, 0, -EINVAL, "'nonsense' is not a frequency (1280M, 1.28G, 401.95 MHz, 1.6e9) nor a channel"},
      {"E99", NULL, 0, -ENOENT, "no channel or frequency 'E99'"},
      {"21", "mars", 0, -EINVAL, "no channel plan 'mars' (ccir"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    long long hz = -1;
    int result = plltune_frequency(cases[i].text, cases[i].plan, &hz);
    check(result == cases[i].result && (result != 0 || hz == cases[i].hz) &&
              strstr(plltune_last_error(), cases[i].error) == plltune_last_error(),
          cases[i].text);
  }
  check(plltune_frequency(NULL, NULL, NULL) == -EINVAL, "no text is -EINVAL");

  /* The settings in effect, and the TUA6034's auxiliary write. */
  struct plltune_in_effect e;
  memset(&e, 0, sizeof e);
  e.size = sizeof e;
  struct plltune_chip_settings cs;
  plltune_chip_settings_init(&cs);
  cs.prescaler = 1;
  check(plltune_compute_in_effect(plltune_chip_find("tsa5059"), &cs, -1, 1600000000LL, &e) == 0 && e.prescaler == 1 &&
            e.ratio == 64 && strcmp(plltune_chip_charge_pump(plltune_chip_find("tsa5059"), e.charge_pump), "1200uA") == 0 &&
            e.ports == 0 && e.aux_count == 0,
        "a TSA5059 with its prescaler on: ratio 64, 1200uA, ports 0");
  plltune_chip_settings_init(&cs);
  cs.aux = 0x20;
  check(plltune_compute_in_effect(plltune_chip_find("tua6034"), &cs, -1, 500000000LL, &e) == 0 && e.prescaler == -1 &&
            e.ratio == 512 && e.ports == 4 && e.aux_count == 3 && memcmp(e.aux, "\xC0\xDE\x20", 3) == 0,
        "a TUA6034's auxiliary write: C0 DE 20");
  check(plltune_compute_in_effect(plltune_chip_find("tsa5511"), NULL, -1, 1000000000LL, &e) == 0 && e.prescaler == -1 &&
            e.ratio == 0 && e.charge_pump == -1 && e.ports == -1 && e.aux_count == 0,
        "a TSA5511 has none of them");
  e.size = 4;
  check(plltune_compute_in_effect(plltune_chip_find("tsa5511"), NULL, -1, 1000000000LL, &e) == -EINVAL,
        "a size it does not know is -EINVAL");

  const struct plltune_chip *tsa5511 = plltune_chip_find("tsa5511");
  struct plltune_status s;
  struct plltune_bus *bus = plltune_open("sim:tsa5511@0xc2,lock=2");
  check(plltune_tune(bus, tsa5511, NULL, -1, 1280000000LL, NULL) == 0, "tuned, to wait for lock");
  check(plltune_wait_lock(bus, tsa5511, -1, 100, &s) == 20 && s.locked && s.byte == 0x40,
        "locked on the third read: 20 ms");
  check(plltune_wait_lock(bus, tsa5511, 0xC2, 0, &s) == 0, "locked already: one read, 0 ms");
  plltune_close(bus);
  bus = plltune_open("sim:tsa5511@0xc2,lock=never");
  check(plltune_wait_lock(bus, tsa5511, -1, 30, &s) == -ETIMEDOUT && !s.locked &&
            strcmp(plltune_last_error(), "serial adapter at 0x2f8 (bench): the TSA5511 at 0xC2 did not lock within 30 ms") == 0,
        "no lock in 30 ms is -ETIMEDOUT, and said");
  check(plltune_wait_lock(bus, tsa5511, 0xC6, 30, &s) == -ENXIO, "nobody at 0xC6 is -ENXIO");
  check(plltune_wait_lock(bus, plltune_chip_find("sda3302"), -1, 30, &s) == -EOPNOTSUPP, "no status read to wait on");
  check(plltune_wait_lock(bus, tsa5511, -1, -1, &s) == -EINVAL, "a wait below 0 is -EINVAL");
  plltune_close(bus);
}

/* The settings of 1.1: a step, the prescaler, the charge pump, the ports,
 * the auxiliary byte; the data-sheet range; and a tune downwards, control
 * and band bytes first. */
static void settings_of_1_1(const char *trace) {
  const struct plltune_chip *tsa5059 = plltune_chip_find("tsa5059");
  struct plltune_chip_settings s;
  plltune_chip_settings_init(&s);
  check(s.size == sizeof s && s.step_hz == -1 && s.base.control == -1, "the settings' size and defaults");
  struct plltune_tuning t;
  check(plltune_compute_with(tsa5059, NULL, -1, 1600000000LL, &t) == 0 && t.divider == 12800 && t.count == 5 &&
            memcmp(t.bytes, "\xC2\x32\x00\x84\xC0", 5) == 0,
        "1.6 GHz on a TSA5059: divider 12800 at 125 kHz, C2 32 00 84 C0");
  s.charge_pump = 2;
  s.ports = 5;
  check(plltune_compute_with(tsa5059, &s, -1, 2400000000LL, &t) == 0 && t.step_hz == 125000 &&
            memcmp(t.bytes, "\xC2\x4B\x00\x95\x85", 5) == 0,
        "2.4 GHz: the prescaler on, code 5, 555 uA, ports 5");
  check(strcmp(plltune_chip_charge_pump(tsa5059, 2), "555uA") == 0 && plltune_chip_charge_pump(tsa5059, 4) == NULL,
        "the charge pump's settings by name");
  plltune_chip_settings_init(&s);
  s.step_hz = 31250;
  check(plltune_compute_with(tsa5059, &s, -1, 1000000000LL, &t) == -EINVAL &&
            strstr(plltune_last_error(), "not confirmed") != NULL,
        "an unconfirmed ratio is refused, and says so");
  plltune_chip_settings_init(&s);
  s.prescaler = 1;
  check(plltune_compute_with(plltune_chip_find("tsa5522"), &s, -1, 100000000LL, &t) == -EINVAL,
        "a prescaler the chip has not is -EINVAL");
  /* A caller built against a smaller structure: the fields it has. */
  plltune_chip_settings_init(&s);
  s.size = offsetof(struct plltune_chip_settings, prescaler);
  s.step_hz = 62500;
  s.prescaler = 7; /* past its size: not read */
  check(plltune_compute_with(plltune_chip_find("tsa5522"), &s, -1, 100000000LL, &t) == 0 && t.step_hz == 62500,
        "fields past the caller's size are not read");
  s.size = 4;
  check(plltune_compute_with(tsa5059, &s, -1, 1000000000LL, &t) == -EINVAL, "a size too small is -EINVAL");
  long long low = 0, high = 0;
  check(plltune_chip_datasheet_range(plltune_chip_find("tsa5522"), &low, &high) == 0 && low == 64000000LL &&
            high == 1400000000LL,
        "the TSA5522's data-sheet range");
  check(plltune_chip_datasheet_range(plltune_chip_find("sda3302"), &low, &high) == -ENODATA,
        "no data-sheet range at hand is -ENODATA");

  /* Up, then down: the second write control and band first; the
   * auxiliary byte a write of its own. */
  const struct plltune_chip *tua = plltune_chip_find("tua6034");
  setenv("IIC_TRACE", trace, 1);
  struct plltune_bus *bus = plltune_open("sim:tua6034@0xc0");
  unsetenv("IIC_TRACE");
  plltune_chip_settings_init(&s);
  s.aux = 0x20;
  check(plltune_tune_with(bus, tua, &s, -1, 203000000LL, &t) == 0 && memcmp(t.bytes, "\xC0\x0F\x04\xCE\x02", 5) == 0,
        "203 MHz: divider first");
  check(plltune_tune(bus, tua, NULL, -1, 96600000LL, &t) == 0 && memcmp(t.bytes, "\xC0\xCE\x01\x08\x5E", 5) == 0,
        "down to 96.6 MHz: control and band first");
  uint8_t status = 0;
  struct plltune_msg read = {0x60, PLLTUNE_M_RD, 1, &status};
  check(plltune_transfer(bus, &read, 1) == 1 && (status & 0x80) != 0, "the first status read says power-on reset");
  plltune_close(bus);
  char text[4096];
  read_file(trace, text, sizeof text);
  const char *tune = strstr(text, "S C0+ 0F+ 04+ CE+ 02+ P\n");
  const char *aux = tune ? strstr(tune, "S C0+ DE+ 20+ P\n") : NULL;
  const char *down = aux ? strstr(aux, "S C0+ CE+ 01+ 08+ 5E+ P\n") : NULL;
  check(down != NULL && strstr(down, "control first, divider 2142") != NULL,
        "on the bus: the tune, its auxiliary byte, then control first, as the chip reads it");
  if (down == NULL) printf("transcript:\n%s", text);
}

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--refused-io") == 0) return refused_direct_io();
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

  /* A read of no bytes is refused before anything is sent, and the bus
   * goes on; a write of none (a quick write) is sent. A closed bus is
   * refused, never reached. */
  {
    struct plltune_bus *z = plltune_open("sim:tsa5511@0xc2");
    uint8_t one = 0xEE;
    struct plltune_msg none[] = {{0x61, PLLTUNE_M_RD, 0, &one}};
    struct plltune_msg quick = {0x61, 0, 0, NULL};
    struct plltune_msg read_one = {0x61, PLLTUNE_M_RD, 1, &one};
    check(z != NULL && plltune_transfer(z, none, 1) == -EINVAL && strstr(plltune_last_error(), "message 1: a read of 0 bytes"),
          "a read of no bytes is -EINVAL, and says why");
    check(plltune_transfer(z, &quick, 1) == 1, "a write of no bytes is a quick write");
    check(plltune_transfer(z, &read_one, 1) == 1, "the bus reads after it");
    check(plltune_close(z) == 0, "and closes");
    check(plltune_tune(z, plltune_chip_find("tsa5511"), NULL, 0xC2, 1600000000LL, NULL) == -EBADF &&
              plltune_last_errno() == EBADF,
          "a tune on a closed bus is -EBADF");
    check(plltune_transfer(z, &read_one, 1) == -EBADF && plltune_probe(z, 0x61) == -EBADF, "so are its transfers");
    check(plltune_close(z) == -EBADF, "and a second close");
    check(strcmp(plltune_bus_description(z), "") == 0, "a closed bus says nothing of itself");
  }

  /* The chips: by name in any case, a tuning without a bus, a tune. */
  const struct plltune_chip *chip = plltune_chip_find("TSA5511");
  check(chip != NULL && strcmp(plltune_chip_name(chip), "tsa5511") == 0, "a chip found by its name in capitals");
  check(plltune_chip_find("tsa9999") == NULL && plltune_last_errno() == ENOENT, "an unknown chip is NULL");
  /* Each failure says its own cause, never the one before it. */
  check(plltune_chip_find(NULL) == NULL && plltune_last_errno() == EINVAL && strstr(plltune_last_error(), "NULL"),
        "no name is EINVAL, and says so");
  check(plltune_chip_at(-1) == NULL && plltune_last_errno() == EINVAL && strstr(plltune_last_error(), "no chip at -1"),
        "an index out of the table is EINVAL, and says so");
  check(plltune_chip_at(0) != NULL && plltune_last_errno() == 0, "a chip found clears the error");
  struct plltune_tuning t;
  check(plltune_compute(chip, NULL, -1, 1600000000LL, &t) == 0 && t.divider == 25600 && t.count == 5 &&
            memcmp(t.bytes, "\xC2\x64\x00\xCE\x02", 5) == 0,
        "1.6 GHz on a TSA5511: divider 25600, C2 64 00 CE 02");
  check(plltune_compute(chip, NULL, -1, 10000000000LL, &t) == -ERANGE, "10 GHz is out of range");
  check(plltune_compute(chip, NULL, 0x10, 1600000000LL, &t) == -EINVAL, "an address it cannot have");
  /* Settings outside the command line's limits are refused, not computed
   * with (a crystal under 64 Hz made a step of 0 Hz). */
  {
    struct plltune_settings bad[6];
    for (int i = 0; i < 6; ++i) plltune_settings_init(&bad[i]);
    bad[0].xtal_hz = 63;
    bad[1].xtal_hz = 1LL << 40;
    bad[2].control = 256;
    bad[3].band = -2;
    bad[4].reference_code = 7;
    bad[5].if_hz = 1LL << 62;
    const struct plltune_chip *tsa6057 = plltune_chip_find("tsa6057");
    int refused = 0;
    long long low, high;
    for (int i = 0; i < 6; ++i) {
      const struct plltune_chip *c = i == 4 ? tsa6057 : i == 5 ? plltune_chip_find("sda3302") : chip;
      refused += plltune_chip_range(c, &bad[i], &low, &high) == -EINVAL;
      refused += plltune_compute(c, &bad[i], -1, 100000000LL, &t) == -EINVAL;
    }
    check(refused == 12, "settings out of bounds are -EINVAL for the range and the tuning");
    check(plltune_open_adapter("sim", "parallel", 256) == NULL && plltune_last_errno() == EINVAL, "a delay over 255");
    check(plltune_open_adapter("sim", "parallel", INT_MAX) == NULL, "and a huge one");
  }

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

  /* A clock held low is -ETIMEDOUT and says SCL, not a missing acknowledge. */
  struct plltune_bus *stuck = plltune_open("sim:stuck=scl");
  check(stuck != NULL && plltune_tune(stuck, chip, NULL, 0xC2, 1600000000LL, NULL) == -ETIMEDOUT &&
            strstr(plltune_last_error(), "SCL stays low") != NULL,
        "a stuck clock is -ETIMEDOUT, and named");
  plltune_close(stuck);

  every_chip_on_the_bench();
  settings_of_1_1(trace);
  frequencies_and_lock_of_1_2();
  many_buses();
  failures_are_quiet(argv[1]);

  printf("%d passed, %d failed\n", passed, failures);
  return failures == 0 ? 0 : 1;
}
