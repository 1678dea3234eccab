#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""No two objects of a set need each other's symbols: reads each object's
defined and undefined symbols with nm and names every pair that does.
Usage: link_pairs.py NM OBJECT..."""
import subprocess
import sys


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
    objects = [o for arg in sys.argv[2:] for o in arg.split(";") if o]  # CMake passes a list as one word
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
    print(f"{len(objects)} objects, {len(pairs)} pairs that need each other")
    return 1 if pairs else 0


if __name__ == "__main__":
    sys.exit(main())
