#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's section on library use from C and Python, its shell blocks
# run as written, in a copy of the source tree whose build folder is this
# one, with a python3 of another installation first in PATH (as pyenv's
# would be): what the README says works, works on such a machine too. The
# installed blocks run against a fresh prefix, with the variables the
# README names for one. pip's line is run by pip_install_test.sh.
# Usage: readme_library_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin" "$work/src"
printf '#!/bin/sh\necho "not the python3 the README means" >&2\nexit 1\n' >"$work/bin/python3"
chmod +x "$work/bin/python3"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
ln -s "$build" "$work/src/build"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
multiarch=$(gcc -print-multiarch)

section=$(sed -n '/^## Library use from C and Python$/,/^## [^#]/p' "$source/README.md")
blocks=$(printf '%s\n' "$section" | awk '/^```sh$/ { inside = 1; n++; next } /^```$/ { inside = 0; next }
                                          inside { print n "\t" $0 }')
count=$(printf '%s\n' "$blocks" | cut -f1 | sort -u | wc -l)
ran=0
said=""
for n in $(seq 1 "$count"); do
  block=$(printf '%s\n' "$blocks" | awk -F '\t' -v n="$n" '$1 == n { sub(/^[^\t]*\t/, ""); print }')
  case $block in
    *"pip install"*) continue ;;
  esac
  out=$(cd "$work/src" &&
        PATH="$work/bin:$PATH" \
        LD_LIBRARY_PATH="$work/prefix/lib/$multiarch" \
        PKG_CONFIG_PATH="$work/prefix/lib/$multiarch/pkgconfig" \
        bash -euo pipefail -c "$block" 2>&1) || {
    printf 'README block %s failed:\n%s\n%s\n' "$n" "$block" "$out" >&2
    exit 1
  }
  said="$said$out
"
  ran=$((ran + 1))
done
# Five blocks, pip's left to its own test; the C example locked from the
# build folder and installed, the plot drawn, the classic example in lock.
test "$count" -eq 5 && test "$ran" -eq 4
test "$(printf '%s' "$said" | grep -c '^locked after ')" -eq 2
test -s "$work/src/sweep.png"
test "$(printf '%s' "$said" | tail -n 1)" = 0
echo "README: $ran blocks ran as written, another python3 first in PATH"
