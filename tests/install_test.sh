#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh prefix, then builds the example
# against it twice, through find_package and through pkg-config, and runs
# both on the bench; then a program with a port layer of its own.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "install test: failed at: $BASH_COMMAND" >&2' ERR

cmake --install "$build" --prefix "$work/prefix" >/dev/null
pcdir=$(find "$work/prefix" -type d -name pkgconfig | head -n 1)
libdir=${pcdir#"$work/prefix/"}

cmake -S "$source/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
IIC_PORT=sim:lock=0 "$work/cmake-build/tune"
echo "find_package: tuned and locked, linked with the driver and the bus library only"

export PKG_CONFIG_PATH="$work/prefix/$libdir"
# shellcheck disable=SC2046
cc -o "$work/tune-pc" "$source/examples/tune.c" $(pkg-config --cflags --libs plltune-pll5055 plltune-busser)
IIC_PORT=sim:lock=0 "$work/tune-pc"
echo "pkg-config: tuned and locked"

# libplltune through its pkg-config file: the library's own test, and the
# C example, run against the installed shared library.
# shellcheck disable=SC2046
cc -pthread -o "$work/libplltune-test" "$source/tests/libplltune_test.c" $(pkg-config --cflags --libs plltune)
# shellcheck disable=SC2046
cc -o "$work/plltune-c" "$source/examples/plltune_c.c" $(pkg-config --cflags --libs plltune)
mkdir "$work/scratch"
LD_LIBRARY_PATH="$work/prefix/$(dirname "$libdir")" "$work/libplltune-test" "$work/scratch" >"$work/libplltune.out"
tail -n 1 "$work/libplltune.out"
LD_LIBRARY_PATH="$work/prefix/$(dirname "$libdir")" "$work/plltune-c" sim:tsa5511@0xc2,lock=1 tsa5511 1600000000 \
  >"$work/plltune-c.out"
grep -q '^locked after ' "$work/plltune-c.out"
echo "pkg-config plltune: the library's test passed and the example tuned and locked"

# A program's own port layer takes the place of the default one.
# shellcheck disable=SC2046
cc -o "$work/own-port" "$source/tests/own_port_layer.c" $(pkg-config --cflags --libs plltune-busser)
IIC_PORT=sim "$work/own-port" >"$work/own-port.out"
cat >"$work/own-port.expected" <<'OUT'
own port layer asked for 0x2f8 (7 ports)
own port layer asked for 0x3f8 (7 ports)
OUT
cmp "$work/own-port.out" "$work/own-port.expected"
echo "own port layer: used in place of portio"

# The installed programs run too.
# Output goes to a file first: grep -q on a pipe may stop reading at its
# match and kill the program with SIGPIPE, which pipefail reports.
IIC_PORT=sim:lock=1 "$work/prefix/bin/tune5055" >"$work/tune5055.out"
grep -q '^Ret: 1 $' "$work/tune5055.out"
echo "installed tune5055: tuned"
