#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sweeps a synthesizer across a band and plots lock against frequency.

The defaults sweep a TSA5511 on the bench, whose oscillator locks from 900
to 1800 MHz only, from 800 to 1900 MHz in 10 MHz steps. Frequencies take
their unit (800M, 1.9G, 62.5k). The picture is written only where -o says.
Needs the plltune package and python3-matplotlib.
"""
import argparse
import sys

import plltune

BENCH = "sim:tsa5511@0xc2,lock=0,vco=900M-1800M"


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
    import matplotlib

    matplotlib.use("Agg")  # a file, no display
    import matplotlib.pyplot as plt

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


def frequency(text):
    try:
        return plltune.hertz(text)
    except (TypeError, ValueError) as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("port", nargs="?", default=BENCH, help=f"the bus, as plltune -p takes it (default {BENCH})")
    parser.add_argument("chip", nargs="?", default="tsa5511", help="the chip (default tsa5511)")
    parser.add_argument("start", nargs="?", type=frequency, default=800_000_000, help="from (default 800M)")
    parser.add_argument("stop", nargs="?", type=frequency, default=1_900_000_000, help="to (default 1.9G)")
    parser.add_argument("step", nargs="?", type=frequency, default=10_000_000, help="step (default 10M)")
    parser.add_argument("-o", "--output", metavar="PICTURE", help="write the plot there (PNG, SVG, PDF)")
    args = parser.parse_args(argv[1:])
    if args.step <= 0 or args.stop < args.start:
        parser.error("the sweep needs a step above 0 and a stop not below its start")
    if args.output:
        try:  # before the sweep, not after it
            import matplotlib  # noqa: F401
        except ImportError:
            print("sweep_plot: -o needs matplotlib (Debian: apt install python3-matplotlib)", file=sys.stderr)
            return 2
    try:
        chip, rows = sweep(args.port, args.chip, args.start, args.stop, args.step)
    except plltune.Error as e:
        print(f"sweep_plot: {e}", file=sys.stderr)
        return 1
    locked = [tuned for _, tuned, lock in rows if lock]
    if locked:
        print(f"{len(locked)} of {len(rows)} steps locked, {min(locked) / 1e6:g} to {max(locked) / 1e6:g} MHz")
    else:
        print(f"no step of {len(rows)} locked")
    if args.output:
        plot(chip, rows, args.output, args.port)
        print(f"picture: {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
