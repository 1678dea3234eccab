#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""No two objects of a set need each other's symbols: reads each object's
defined and undefined symbols with nm and names every pair that does. With
--no-global NAME, no object defines a global variable NAME either (a bus is
an object its owner holds, not one of the process).
Usage: link_pairs.py NM [--no-global NAME]... OBJECT..."""
import subprocess
import sys


def globals_named(nm, path, names):
    """The global variables of an object among names, C++ names demangled."""
    out = subprocess.run([nm, "-C", "--format=posix", path], check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.rsplit(" ", 3)
        if len(parts) >= 2 and parts[0] in names and parts[1] in ("B", "D"):
            found.append(parts[0])
    return found


def symbols(nm, path):
    defined, needed = set(), set()
    out = subprocess.run([nm, "--format=posix", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            needed.add(name)
        elif kind in "TDBRVWGSiu" and kind not in "tdbr":
            defined.add(name)
    return defined, needed


def main():
    nm = sys.argv[1]
    args = sys.argv[2:]
    no_globals = set()
    while len(args) >= 2 and args[0] == "--no-global":
        no_globals.add(args[1])
        args = args[2:]
    objects = [o for arg in args for o in arg.split(";") if o]  # CMake passes a list as one word
    table = {path: symbols(nm, path) for path in objects}
    short = {path: path.rsplit("/", 1)[-1] for path in objects}
    pairs = []
    for i, a in enumerate(objects):
        for b in objects[i + 1:]:
            a_needs_b = table[a][1] & table[b][0]
            b_needs_a = table[b][1] & table[a][0]
            # Weak definitions (inline functions, templates) are in both and
            # bind nowhere in particular: not a need of one for the other.
            a_needs_b -= table[a][0]
            b_needs_a -= table[b][0]
            if a_needs_b and b_needs_a:
                pairs.append(f"{short[a]} <-> {short[b]}: {sorted(a_needs_b)[0]} / {sorted(b_needs_a)[0]}")
    for p in pairs:
        print(p)
    held = [f"{short[path]} defines the global {name}" for path in objects for name in globals_named(nm, path, no_globals)]
    for h in held:
        print(h)
    print(f"{len(objects)} objects, {len(pairs)} pairs that need each other")
    return 1 if pairs or held else 0


if __name__ == "__main__":
    sys.exit(main())
