#!/bin/sh
# SPDX-License-Identifier: MIT
# pip builds the Python package from a copy of the source tree, in a
# virtual environment that sees the system's setuptools and pybind11, with
# no package index; the package then imports and tunes on the bench.
# Usage: pip_install_test.sh SOURCE_DIR
set -eu
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
(cd "$work/src" && "$work/venv/bin/pip" install --quiet --no-build-isolation --no-index .) >"$work/pip.log" 2>&1 || {
  cat "$work/pip.log"
  exit 1
}
cd "$work"
out=$("$work/venv/bin/python" -c '
import plltune
assert plltune.__file__.startswith("'"$work/venv"'"), plltune.__file__
with plltune.open("sim:tsa5511@0xc2") as bus:
    t = bus.tune("tsa5511", "1.28G", wait_lock=2.0)
print(t.divider, t.locked)
')
test "$out" = "20480 True" || {
  echo "the installed package tuned: $out"
  exit 1
}
