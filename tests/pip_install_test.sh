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
# The README's line as written, with a python3 of another installation
# first in PATH (pyenv's, say), and no package index.
line=$(awk '/^```sh$/ { inside = 1; next } /^```$/ { inside = 0 } inside && /pip install/ { print; exit }' \
  "$source/README.md")
test -n "$line"
mkdir "$work/bin"
printf '#!/bin/sh\necho "not the python3 the README means" >&2\nexit 1\n' >"$work/bin/python3"
chmod +x "$work/bin/python3"
(cd "$work/src" && PATH="$work/bin:$PATH" PIP_NO_INDEX=1 sh -eu -c "$line") >"$work/pip.log" 2>&1 || {
  echo "$line"
  cat "$work/pip.log"
  exit 1
}
cd "$work"
out=$("$work/src/venv/bin/python" -c '
import plltune
assert plltune.__file__.startswith("'"$work/src/venv"'"), plltune.__file__
with plltune.open("sim:tsa5511@0xc2") as bus:
    t = bus.tune("tsa5511", "1.28G", wait_lock=2.0)
print(t.divider, t.locked)
')
test "$out" = "20480 True" || {
  echo "the installed package tuned: $out"
  exit 1
}
