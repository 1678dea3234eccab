#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""import plltune against libplltune from C on the bench: microseconds per
transfer of a 4-byte write, per tune, and per tuning computed without a bus
(what Python adds alone), and what Python adds to each.
    python_figures.py LIBRARY_FIGURES_PROGRAM"""
import re
import subprocess
import sys
import time

import plltune

CALLS = 2000


def per_call(function):
    start = time.perf_counter()
    for _ in range(CALLS):
        function()
    return (time.perf_counter() - start) / CALLS * 1e6


def main(program):
    c = dict(re.findall(r"C (\w+): ([\d.]+) us", subprocess.run([program], check=True, capture_output=True,
                                                                 text=True).stdout))
    message = [plltune.write(0x61, b"\x32\x00\xce\x02")]
    chip = plltune.chip("tsa5511")
    with plltune.open("sim:tsa5511@0xc2") as bus:
        python = {"transfer": per_call(lambda: bus.transfer(message)),
                  "tune": per_call(lambda: bus.tune(chip, 1_600_000_000)),
                  "compute": per_call(lambda: chip.tuning(1_600_000_000))}
    print("\nlibplltune on the bench, microseconds per call")
    print(f"{'call':<10} {'C':>8} {'Python':>8} {'added':>8}")
    for name in ("transfer", "tune", "compute"):
        added = python[name] - float(c[name])
        print(f"{name:<10} {float(c[name]):8.2f} {python[name]:8.2f} {added:8.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
