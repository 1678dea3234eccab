// SPDX-License-Identifier: MIT
// The serial adapter on an FTDI chip in synchronous bit-bang mode: each I2C
// message compiled into one stream of pin states, written in windows the
// chip's buffer holds, and the pins sampled back decoded one state behind
// (port/pin_stream.h). The C API's byte functions take one round trip each.
#ifndef PLLTUNE_BUS_FTDI_SYNC_H
#define PLLTUNE_BUS_FTDI_SYNC_H

#include <stdint.h>

#include "bus/transfer.h"
#include "port/pin_stream.h"

// The messages as bitbang_transfer sends them, each one compiled waveform:
// how many were acknowledged, or a negative errno when the stream failed.
int ftdi_transfer(const FtdiStream& stream, iic_msg* msgs, int count);

// Independent probes (a scan), packed into the chip's windows as one
// waveform: answers[i] is 1 where addresses[i] answered, 0 where not.
// 0, or a negative errno when the stream failed.
int ftdi_probe_many(const FtdiStream& stream, const int* addresses, const IicProbe* hows, int count, int* answers);

// Whether both lines, released, read high, as the bit-banged adapters' probe
// wants them: 1 they do, 0 a line is stuck low (or no adapter is there), or
// a negative errno.
int ftdi_lines_idle(const FtdiStream& stream);

// The transport over the stream the port layer offers.
extern const iic_transport_ops ftdi_transport;

// The bus functions of iic.h on a stream, with their results. A start is
// held back and sent with the byte that follows it; ftdi_settle sends what
// is held back, before the lines are touched any other way.
int32_t ftdi_start(const FtdiStream& stream);
int32_t ftdi_stop(const FtdiStream& stream);
int32_t ftdi_send_byte(const FtdiStream& stream, int32_t value);
int32_t ftdi_read_byte(const FtdiStream& stream, int32_t ack);
void ftdi_settle(const FtdiStream& stream);

#endif
