#!/usr/bin/env bash
# Builds the Debian package into a fresh folder, checks what it holds,
# unpacks it (dpkg -x) and runs the unpacked tune5055 on the bench.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "package test: failed at: $BASH_COMMAND" >&2' ERR

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log"
debs=("$work"/out/plltune_*.deb)
deb=${debs[0]}
dpkg-deb --field "$deb" Package Version Depends Description >"$work/fields"
grep -q '^Depends: .*libc6' "$work/fields"
grep -q '^Description: program the PLL synthesizer chips of tuners over I2C' "$work/fields"
dpkg -c "$deb" | awk '{print $6}' >"$work/contents"
for path in ./usr/bin/tune5055 ./usr/bin/tune3302 ./usr/bin/tune5055-lpt ./usr/bin/tune3302-lpt ./usr/bin/plltune \
    ./usr/include/plltune/bus/iic.h ./usr/include/plltune/pll/tsa5055.h ./usr/share/man/man1/plltune.1 \
    ./usr/share/man/man1/tune5055.1 ./usr/share/man/man1/tune3302.1; do
  grep -qx "$path" "$work/contents" || { echo "not in the package: $path" >&2; exit 1; }
done
grep -q '/libbusser\.a$' "$work/contents"
grep -q '/pkgconfig/plltune-busser\.pc$' "$work/contents"
grep -q '/cmake/plltune/plltuneConfig\.cmake$' "$work/contents"
echo "package: $(basename "$deb"), $(wc -l <"$work/contents") entries"

dpkg -x "$deb" "$work/root"
IIC_PORT=sim:lock=1 "$work/root/usr/bin/tune5055" >"$work/tune5055.out"
grep -q '^Ret: 1 $' "$work/tune5055.out"
echo "unpacked tune5055: tuned on the bench"
