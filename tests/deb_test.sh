#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages into a fresh folder, has lintian check them
# (any error or warning fails; what is kept on purpose is overridden in
# packaging/*.lintian-overrides, with the reason), checks what they hold,
# unpacks them (dpkg -x) and runs the unpacked programs on the bench.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "package test: failed at: $BASH_COMMAND" >&2' ERR

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log"
programs=("$work"/out/plltune_*.deb)
dev=("$work"/out/libplltune-dev_*.deb)
lib=("$work"/out/libplltune1_*.deb)
programs=${programs[0]}
dev=${dev[0]}
lib=${lib[0]}
python=("$work"/out/python3-plltune_*.deb)
packages=("$programs" "$dev" "$lib")
[ -e "${python[0]}" ] && packages+=("${python[0]}")

if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --tag-display-limit 0 "${packages[@]}" >"$work/lintian.log" 2>&1 ||
    { grep -v '^N:' "$work/lintian.log" >&2; exit 1; }
  # The library never ends its host: lintian's own check of that, an info.
  if lintian -I --tag-display-limit 0 "$lib" 2>&1 | grep exit-in-shared-library >&2; then exit 1; fi
  echo "lintian: no error, no warning"
else
  echo "lintian is not installed (tests/install-deps.sh installs it): not checked"
fi

dpkg-deb --field "$programs" Package Version Depends Description >"$work/fields"
grep -q '^Depends: .*libc6' "$work/fields"
grep -q '^Description: program the PLL synthesizer chips of tuners over I2C' "$work/fields"
# Programs that drive FTDI cables: the libraries' users link libftdi1 too.
if grep -q '^Depends: .*libftdi1' "$work/fields"; then
  dpkg-deb --field "$dev" Depends | grep -q 'libftdi1-dev'
fi
dpkg-deb --field "$dev" Depends | grep -q 'libplltune1 (= '
# Through files, not a pipe: tar may stop reading before dpkg-deb has
# written all, and grep -q before tar has listed all; the writer's SIGPIPE
# is a failure to pipefail.
dpkg-deb --ctrl-tarfile "$lib" >"$work/lib-control.tar"
tar -tf "$work/lib-control.tar" >"$work/lib-control"
grep -qx './symbols' "$work/lib-control"
dpkg -c "$lib" | awk '{print $6}' >"$work/lib-contents"
grep -qx "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libplltune.so.1" "$work/lib-contents"
dpkg -c "$programs" | awk '{print $6}' >"$work/contents"
dpkg -c "$dev" | awk '{print $6}' >"$work/dev-contents"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for path in ./usr/bin/tune5055 ./usr/bin/tune3302 ./usr/bin/tune5055-lpt ./usr/bin/tune3302-lpt ./usr/bin/plltune \
    ./usr/share/man/man1/plltune.1.gz ./usr/share/man/man1/tune5055.1.gz ./usr/share/man/man1/tune3302.1.gz \
    ./usr/share/man/man1/tune5055-lpt.1.gz ./usr/share/man/man1/tune3302-lpt.1.gz \
    ./usr/share/bash-completion/completions/plltune ./usr/lib/udev/rules.d/70-plltune-usb.rules \
    ./usr/share/doc/plltune/copyright ./usr/share/doc/plltune/changelog.Debian.gz \
    ./usr/share/doc/plltune/README.md.gz; do
  grep -qx "$path" "$work/contents" || { echo "not in the plltune package: $path" >&2; exit 1; }
done
# The completion is recommended, not required: it works without it.
dpkg-deb -f "$programs" Recommends | grep -qw bash-completion
for path in ./usr/include/plltune/bus/iic.h ./usr/include/plltune/pll/tsa5055.h \
    "./usr/lib/$multiarch/libbusser.a" "./usr/lib/$multiarch/pkgconfig/plltune-busser.pc" \
    "./usr/lib/$multiarch/cmake/plltune/plltuneConfig.cmake" ./usr/share/doc/libplltune-dev/examples/tune.c \
    ./usr/include/plltune.h "./usr/lib/$multiarch/libplltune.so" "./usr/lib/$multiarch/pkgconfig/plltune.pc" \
    ./usr/share/doc/libplltune-dev/copyright; do
  grep -qx "$path" "$work/dev-contents" || { echo "not in the libplltune-dev package: $path" >&2; exit 1; }
done
! grep -q '\.a$\|/include/' "$work/contents"
! grep -q '/bin/' "$work/dev-contents"
echo "packages: $(basename "$programs") ($(wc -l <"$work/contents") entries), $(basename "$dev"), $(basename "$lib")"

dpkg -x "$programs" "$work/root"
IIC_PORT=sim:lock=1 "$work/root/usr/bin/tune5055" >"$work/tune5055.out"
grep -q '^Ret: 1 $' "$work/tune5055.out"
"$work/root/usr/bin/plltune" --version >"$work/version.out"
grep -qx 'plltune 1.2' "$work/version.out"
bash -n "$work/root/usr/share/bash-completion/completions/plltune"
echo "unpacked: tune5055 tuned on the bench, plltune --version, the completion script parses"

# The library and the Python module from their packages, unpacked together.
dpkg -x "$lib" "$work/root"
if [ -e "${python[0]}" ]; then
  dpkg-deb --field "${python[0]}" Depends | grep -q 'python3 (>= 3\.[0-9]*~), python3 (<< 3\.[0-9]*), libplltune1 (= '
  dpkg -x "${python[0]}" "$work/root"
  LD_LIBRARY_PATH="$work/root/usr/lib/$multiarch" PYTHONPATH="$work/root/usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c 'import plltune; print(plltune.open("sim:tsa5511@0xc2").scan())' >"$work/python.out"
  grep -qx '\[97\]' "$work/python.out"
  echo "unpacked: import plltune scanned the bench through libplltune.so.1"
fi
