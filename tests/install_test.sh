#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, then builds the example
# against it twice, through find_package and through pkg-config, and runs
# both on the bench.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "install test: failed at: $BASH_COMMAND" >&2' ERR

cmake --install "$build" --prefix "$work/prefix" >/dev/null
pcdirs=("$work"/prefix/lib*/pkgconfig)
libdir=${pcdirs[0]#"$work/prefix/"}

cmake -S "$source/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
IIC_PORT=sim:lock=0 "$work/cmake-build/tune"
echo "find_package: tuned and locked"

export PKG_CONFIG_PATH="$work/prefix/$libdir"
# shellcheck disable=SC2046
cc -o "$work/tune-pc" "$source/examples/tune.c" \
  $(pkg-config --cflags --libs plltune-pll5055 plltune-busser plltune-portio)
IIC_PORT=sim:lock=0 "$work/tune-pc"
echo "pkg-config: tuned and locked"

# The installed programs run too.
# Output goes to a file first: grep -q on a pipe may stop reading at its
# match and kill the program with SIGPIPE, which pipefail reports.
IIC_PORT=sim:lock=1 "$work/prefix/bin/tune5055" >"$work/tune5055.out"
grep -q '^Ret: 1 $' "$work/tune5055.out"
echo "installed tune5055: tuned"
