#!/bin/sh
# SPDX-License-Identifier: MIT
# The library's ABI against the one released: abidw reads the library as
# the baseline was read (the public headers' types, the exported
# functions), and abidiff compares the two. A function or variable
# removed or changed fails, even a change abidiff deems possibly
# compatible; functions added pass.
# abi_test.sh BASELINE LIBRARY HEADERS [--moved-member]
# --moved-member compares against a baseline whose plltune_settings had
# xtal_hz elsewhere: the check must then fail.
set -u
baseline=$1 library=$2 headers=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "${4:-}" = "--moved-member" ]; then
  perl -0pe "s/layout-offset-in-bits='64'>(\s*<var-decl name='xtal_hz')/layout-offset-in-bits='96'>\$1/" \
    "$baseline" >"$work/baseline.abi"
  cmp -s "$baseline" "$work/baseline.abi" && { echo "the baseline has no xtal_hz at bit 64 to move"; exit 2; }
  baseline=$work/baseline.abi
fi
# Without debug information abidw sees the symbols alone, and a structure
# changed would pass: that is no check.
if ! readelf -S "$library" | grep -q '\.debug_info'; then
  echo "$library has no debug information: its ABI cannot be compared"
  exit 1
fi
abidw --exported-interfaces-only --headers-dir "$headers" --drop-private-types --no-corpus-path \
  --no-comp-dir-path --no-show-locs "$library" >"$work/library.abi" || { echo "abidw failed"; exit 1; }
abidiff "$baseline" "$work/library.abi" >"$work/diff"
status=$?
cat "$work/diff"
# abidiff's status: bit 0 an error, bit 1 a usage error, bit 2 a change,
# bit 3 an incompatible change.
if [ $((status & 3)) -ne 0 ]; then
  echo "abidiff could not compare ($status)"
  exit 1
fi
if [ $((status & 8)) -ne 0 ] || grep -Eq 'summary: ([1-9][0-9]* Removed|[0-9]+ Removed, [1-9][0-9]* Changed)' "$work/diff"; then
  echo "the ABI of $(basename "$1") is not kept"
  exit 1
fi
echo "compatible with $(basename "$1")"
