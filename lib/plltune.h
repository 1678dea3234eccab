/* SPDX-License-Identifier: MIT */
/*
 * libplltune: tune the PLL synthesizer chips of tuners (the TSA5055, the
 * SDA3302 and their kin: plltune_chip_at lists every chip the library
 * knows) and send raw I2C messages, on any bus plltune
 * drives: the serial or parallel adapter (through a tty, a ppdev port or
 * direct port I/O), an FTDI cable in synchronous bit-bang mode, an I2C bus
 * of the kernel (/dev/i2c-N), or the virtual bench ("sim").
 *
 * Buses and threads: a bus is a handle of its own. Several can be open at
 * once, on different ports; one thread uses a handle at a time, and
 * different handles may be used from different threads in parallel. The
 * chip functions touch no bus and may be called from any thread. Every
 * function that takes a bus takes it on that contract: a handle closed
 * while another thread uses it is undefined. Once closed, a handle is
 * refused: calls on it fail with -EBADF, and plltune_close on it again too.
 *
 * The library never ends its host and installs no signal handler. What
 * fails returns NULL or a negative errno, and plltune_last_error() says
 * what and why in one line (per thread).
 */
#ifndef PLLTUNE_H
#define PLLTUNE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLLTUNE_VERSION_MAJOR 1
#define PLLTUNE_VERSION_MINOR 1
#define PLLTUNE_VERSION_PATCH 0
#define PLLTUNE_VERSION_STRING "1.2.0"

/* The library's version at run time ("1.1.0"). */
const char *plltune_version(void);

/* The last failure of a call on this thread: one line, and the errno it
 * was reported with (0 when there is none). */
const char *plltune_last_error(void);
int plltune_last_errno(void);

/* ---- Buses ---------------------------------------------------------- */

struct plltune_bus;

/* Opens the bus a port value names, in the grammar of plltune -p and of
 * IIC_PORT: "sim", "sim:tsa5511@0xc2", "/dev/ttyUSB0", "/dev/parport0",
 * "/dev/i2c-1", "io", "io:0x3f8", "ftdi:", "ftdi:s:SERIAL", ... A NULL or
 * empty port takes IIC_PORT. The handle, or NULL with the reason in
 * plltune_last_error(): errno EBUSY when another bus or another program
 * holds the port, ENODEV when no adapter answers there, ENOENT when there
 * is no such device, EACCES when it may not be opened, EINVAL for a value
 * that cannot be used. Each "sim" value is a bench of its own. */
struct plltune_bus *plltune_open(const char *port);

/* The same, with the bit-banged adapter asked for ("serial", "parallel" or
 * NULL for either) and its delay count (0 to 255; -1: the default; EINVAL
 * outside). */
struct plltune_bus *plltune_open_adapter(const char *port, const char *adapter, int delay);

/* Gives the bus back: the adapter's lines and the device as they were
 * found, the transcript and waveform (IIC_TRACE, IIC_VCD) finished. 0, or
 * -EIO when a transcript or waveform could not be finished. NULL does
 * nothing; a bus closed already gives -EBADF. No other thread may be using
 * the bus: after the close, calls on it fail with -EBADF. */
int plltune_close(struct plltune_bus *bus);

/* What the bus is, for messages: "serial adapter at 0x2f8 (bench)"; ""
 * for NULL or a bus closed. */
const char *plltune_bus_description(const struct plltune_bus *bus);

/* A message, shaped as the kernel's struct i2c_msg. */
#define PLLTUNE_M_RD 0x0001 /* a read message (I2C_M_RD) */
struct plltune_msg {
  uint16_t addr; /* 7-bit address */
  uint16_t flags;
  uint16_t len;
  uint8_t *buf;
};

/* Sends up to 42 messages as one transfer, as I2C_RDWR does: a start, a
 * repeated start between messages, a stop at the end; a read's bytes land
 * in its buffer. Returns count when every message was acknowledged;
 * -ENXIO when one was not (plltune_last_error() names it), the messages
 * after it not sent; -EINVAL for messages that cannot be sent;
 * -EOPNOTSUPP, nothing sent, for a set the adapter cannot send (a CP2112
 * takes one write, one read, or a write then a read from one address); another
 * negative errno when the bus itself failed (a device unplugged). A read
 * of no bytes is -EINVAL, nothing sent: once it has acknowledged, the chip
 * drives SDA, and the bus could not be stopped (a write of none, a quick
 * write, is sent). On one thread at a time; -EBADF after plltune_close. */
int plltune_transfer(struct plltune_bus *bus, struct plltune_msg *msgs, int count);

/* Whether a 7-bit address answers: 1 yes, 0 no, 2 a kernel driver holds
 * it (an I2C bus of the kernel only), or a negative errno. A bus of the
 * kernel is probed as i2cdetect does (byte reads at 0x30-0x37 and
 * 0x50-0x5f, quick writes elsewhere; byte reads everywhere on a bus with no
 * quick write, such as a CP2112); the others with a write of no bytes. */
int plltune_probe(struct plltune_bus *bus, int address);

/* Probes every 7-bit address from first to last (0x08 and 0x77 for the
 * usual range), answers[address] set as plltune_probe gives it (answers
 * has 128 entries). The count of addresses that answered, or a negative
 * errno. */
int plltune_scan(struct plltune_bus *bus, int first, int last, unsigned char answers[128]);

/* ---- Chips ---------------------------------------------------------- */

struct plltune_chip;

/* The chips, in plltune's order, and one by its name in any case
 * ("tsa5511", "TSA5511"); NULL when there is none. */
int plltune_chip_count(void);
const struct plltune_chip *plltune_chip_at(int index);
const struct plltune_chip *plltune_chip_find(const char *name);

const char *plltune_chip_name(const struct plltune_chip *chip);  /* "tsa5511" */
const char *plltune_chip_label(const struct plltune_chip *chip); /* "TSA5511" */
/* The 8-bit write addresses the chip can be strapped to, into addresses
 * (up to max); their count. */
int plltune_chip_addresses(const struct plltune_chip *chip, int *addresses, int max);
int plltune_chip_default_address(const struct plltune_chip *chip);
/* Whether the chip answers a status read (at the write address + 1). */
int plltune_chip_has_status(const struct plltune_chip *chip);

/* A chip's settings, as plltune's options, with their limits: a crystal of
 * 64 Hz to 2^31 - 1, control and band bytes of 0 to 0xFF, a reference code
 * of 0, 0x40, 0x80 or 0x20, an IF of 0 to 2 GHz; -1 takes the chip's
 * default. A setting outside its limits is -EINVAL wherever settings are
 * taken. plltune_settings_init fills in the defaults. */
struct plltune_settings {
  int control;          /* control byte */
  long long xtal_hz;    /* crystal (TSA5055, TSA5511) */
  int band;             /* band byte (TSA5055, TSA5511) */
  int reference_code;   /* TSA6057: 0 1 kHz, 0x40 10 kHz, 0x80 (or 0x20) 25 kHz */
  long long if_hz;      /* intermediate frequency (SDA3302, TSA5523) */
  int even;             /* an even divider */
  int nearest;          /* the nearest step, not the one below */
};
void plltune_settings_init(struct plltune_settings *settings);

/* The frequencies a chip tunes to with these settings (NULL: the
 * defaults), low to high, in Hz. 0, or -EINVAL. */
int plltune_chip_range(const struct plltune_chip *chip, const struct plltune_settings *settings, long long *low_hz,
                       long long *high_hz);

/* A tuning: the frequency asked, rounded down to the step (to the nearest
 * with settings->nearest), and the bytes a write of it puts on the bus,
 * the 8-bit write address first. */
struct plltune_tuning {
  long long asked_hz;
  long long divider;
  long long step_hz;
  long long tuned_hz;
  int address; /* 8-bit write address */
  uint8_t bytes[8];
  int count;
};

/* Computes a tuning, no bus needed. address is an 8-bit write address the
 * chip can be strapped to, or -1 for its default. 0; -ERANGE outside the
 * chip's range; -EINVAL for an address the chip cannot have. */
int plltune_compute(const struct plltune_chip *chip, const struct plltune_settings *settings, int address,
                   long long hz, struct plltune_tuning *out);

/* Computes the tuning and sends it. 0 when the chip acknowledged it;
 * -ENXIO when not; other negative errnos as plltune_compute and
 * plltune_transfer. out, when given, holds the tuning either way once it
 * was computed, its bytes in the order sent: a divider lower than the last
 * one this bus sent to that address goes out control and band bytes first
 * (address, control, band, divider), as the data sheets advise; not on the
 * TSA6057, whose bytes have no such order. */
int plltune_tune(struct plltune_bus *bus, const struct plltune_chip *chip, const struct plltune_settings *settings,
                 int address, long long hz, struct plltune_tuning *out);

/* A chip's status byte, decoded. */
struct plltune_status {
  int byte;
  int locked;         /* FL, bit 6 */
  int power_on_reset; /* POR, bit 7 */
  int adc;            /* bits 0-2 */
};
/* Reads the status of the chip at an 8-bit write address (-1: its
 * default). 0; -ENXIO when it does not answer; -EOPNOTSUPP for a chip
 * without a status read. */
int plltune_read_status(struct plltune_bus *bus, const struct plltune_chip *chip, int address,
                   struct plltune_status *out);

/* ---- Since 1.1: the settings of the newer chips -------------------- */

/* The settings of 1.0 and those of chips with a table of steps (TSA5059,
 * TSA5522, TUA6034 and their kin), a prescaler, a charge pump, port
 * outputs or an auxiliary byte. size is sizeof (struct
 * plltune_chip_settings) as the caller was built: a later library that
 * adds fields reads only what the caller has. plltune_chip_settings_init
 * sets it and the defaults (-1 each). A setting a chip does not have is
 * -EINVAL where it is given; so is a step whose reference ratio no data
 * sheet at hand confirms, or that is no whole number of hertz, and a
 * control byte whose bit 7 is 0 (the chips read it as a divider's). As
 * plltune_tune, plltune_tune_with sends a lower divider control first. */
struct plltune_chip_settings {
  size_t size;
  struct plltune_settings base;
  long long step_hz; /* the nearest step the chip makes; TSA6057: 1k, 10k or 25k */
  int prescaler;     /* the divide-by-2 prescaler: 0 off, 1 on, -1 by frequency */
  int charge_pump;   /* 0 the lowest current, as plltune_chip_charge_pump names them */
  int ports;         /* the port outputs, within the chip's port bits */
  int aux;           /* the TUA603x's auxiliary byte, written after the tuning */
};
void plltune_chip_settings_init(struct plltune_chip_settings *settings);

/* The name of a chip's charge pump setting index ("1200uA", "high"), or
 * NULL past its last (or a chip without one). */
const char *plltune_chip_charge_pump(const struct plltune_chip *chip, int index);

/* The range of the chip's RF input its data sheet gives, in Hz, into low
 * and high: 0, or -ENODATA where no figure is at hand (then the divider's
 * range is all there is). A tuning outside it is still computed and sent. */
int plltune_chip_datasheet_range(const struct plltune_chip *chip, long long *low_hz, long long *high_hz);

/* plltune_chip_range, plltune_compute and plltune_tune with these
 * settings (NULL: the defaults). With an auxiliary byte, plltune_tune_with
 * writes it after the tuning, in a write of its own. */
int plltune_chip_range_with(const struct plltune_chip *chip, const struct plltune_chip_settings *settings,
                            long long *low_hz, long long *high_hz);
int plltune_compute_with(const struct plltune_chip *chip, const struct plltune_chip_settings *settings, int address,
                         long long hz, struct plltune_tuning *out);
int plltune_tune_with(struct plltune_bus *bus, const struct plltune_chip *chip,
                      const struct plltune_chip_settings *settings, int address, long long hz,
                      struct plltune_tuning *out);

/* ---- Since 1.2: frequencies as people type them, and a wait for lock - */

/* A frequency as the command line reads it, into hz: "1.28G", "1280M",
 * "401.95 MHz", "1.6e9", "1600000000 Hz"; bare digits below 1 MHz ("1280")
 * are refused, as most likely meant in MHz. A TV channel's name ("E21",
 * "S11", "R6") is its vision carrier; with plan ("ccir", "us", "japan",
 * ...; NULL: the plan where the name is one) a number is that plan's
 * channel. 0; -EINVAL for text that is neither, or an unknown plan;
 * -ENOENT for a channel no plan has. */
int plltune_frequency(const char *text, const char *plan, long long *hz);

/* Reads the status of the chip at an 8-bit write address (-1: its
 * default) every 10 ms until it reports lock, for at most ms milliseconds
 * (0: once). The milliseconds, counted in those 10 ms, to the read that
 * found lock (0: the first); -ETIMEDOUT when it did not lock in time; or
 * plltune_read_status's errors. out (or NULL) receives the last status
 * read. */
int plltune_wait_lock(struct plltune_bus *bus, const struct plltune_chip *chip, int address, int ms,
                      struct plltune_status *out);

/* The settings a tuning of hz puts in effect, as its bytes make them, and
 * the write that follows it. size is sizeof (struct plltune_in_effect) as
 * the caller was built; the caller sets it, and a later library fills only
 * what the caller has. */
struct plltune_in_effect {
  size_t size;
  int prescaler;   /* the switchable prescaler: 0 off, 1 on; -1 the chip has none */
  int ratio;       /* the reference ratio of the chip's table; 0 it has none */
  int charge_pump; /* as plltune_chip_charge_pump names it; -1 the chip has none */
  int ports;       /* the port outputs' bits; -1 the chip has none */
  uint8_t aux[4];  /* the TUA603x's auxiliary write after the tuning: address, control, aux */
  int aux_count;   /* 0: no such write */
};
/* 0, or plltune_compute_with's errors; -EINVAL for a size it does not know. */
int plltune_compute_in_effect(const struct plltune_chip *chip, const struct plltune_chip_settings *settings,
                              int address, long long hz, struct plltune_in_effect *out);

#ifdef __cplusplus
}
#endif

#endif
