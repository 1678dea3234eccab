#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sweeps a synthesizer across a band and plots lock against frequency.

    examples/sweep_plot.py [PORT [CHIP FROM TO STEP [PICTURE]]]

The defaults sweep a TSA5511 on the bench, whose oscillator locks from 900
to 1800 MHz only, from 800 to 1900 MHz in 10 MHz steps, into sweep.png.
Frequencies in Hz. Needs the plltune package and python3-matplotlib.
"""
import sys

import matplotlib

matplotlib.use("Agg")  # a file, no display
import matplotlib.pyplot as plt  # noqa: E402

import plltune  # noqa: E402


def sweep(port, chip_name, start, stop, step):
    chip = plltune.chip(chip_name)
    rows = []
    with plltune.open(port) as bus:
        frequency = start
        while frequency <= stop:
            t = bus.tune(chip, frequency, wait_lock=0.05)
            rows.append((frequency, t.tuned, bool(t.locked)))
            frequency += step
    return chip, rows


def plot(chip, rows, picture, port):
    frequencies = [tuned / 1e6 for _, tuned, _ in rows]
    locked = [1 if lock else 0 for _, _, lock in rows]
    fig, ax = plt.subplots(figsize=(8, 2.6), dpi=100)
    ax.step(frequencies, locked, where="mid", color="tab:blue")
    ax.fill_between(frequencies, locked, step="mid", alpha=0.3, color="tab:blue")
    ax.set_yticks([0, 1], ["no lock", "locked"])
    ax.set_xlabel("frequency tuned (MHz)")
    ax.set_title(f"{chip.label} swept on {port}")
    ax.grid(axis="x", alpha=0.4)
    fig.tight_layout()
    fig.savefig(picture)


def main(argv):
    port = argv[1] if len(argv) > 1 else "sim:tsa5511@0xc2,lock=0,vco=900M-1800M"
    chip_name, start, stop, step = (argv[2], int(argv[3]), int(argv[4]), int(argv[5])) if len(argv) > 5 else (
        "tsa5511", 800_000_000, 1_900_000_000, 10_000_000)
    picture = argv[6] if len(argv) > 6 else "sweep.png"
    chip, rows = sweep(port, chip_name, start, stop, step)
    plot(chip, rows, picture, port)
    locked = [tuned for _, tuned, lock in rows if lock]
    if locked:
        print(f"{len(locked)} of {len(rows)} steps locked, {min(locked)} to {max(locked)} Hz; picture: {picture}")
    else:
        print(f"no step of {len(rows)} locked; picture: {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
