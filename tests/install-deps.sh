#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, on Debian, what building and testing plltune needs and is not
# there yet; with --fuzz also clang and libFuzzer. Uses sudo when not root.
set -euo pipefail
missing=()
need() { # need PACKAGE TEST...
  local package=$1
  shift
  "$@" >/dev/null 2>&1 || missing+=("$package")
}
need cmake command -v cmake
need g++ command -v g++
need make command -v make
need pkgconf command -v pkg-config
need libgtest-dev test -f /usr/include/gtest/gtest.h
need libgmock-dev test -f /usr/include/gmock/gmock.h
need nlohmann-json3-dev test -f /usr/include/nlohmann/json.hpp
need libftdi1-dev test -f /usr/include/libftdi1/ftdi.h
need libusb-1.0-0-dev test -f /usr/include/libusb-1.0/libusb.h
need umockdev command -v umockdev-wrapper
need libumockdev-dev test -f /usr/include/umockdev-1.0/umockdev.h
need util-linux command -v setpriv
need i2c-tools command -v i2cdetect
need sigrok-cli command -v sigrok-cli
need valgrind command -v valgrind
need dpkg-dev command -v dpkg-shlibdeps
need man-db command -v man
need lintian command -v lintian
# abidiff: the library's ABI against the one released.
need abigail-tools command -v abidiff
# The Python package: built on Debian's Python, tested with pytest, against
# smbus2, and its example plots with matplotlib.
need python3-dev compgen -G '/usr/include/python3*/Python.h'
need pybind11-dev test -f /usr/include/pybind11/pybind11.h
need python3-pytest /usr/bin/python3 -c 'import pytest'
need python3-smbus2 /usr/bin/python3 -c 'import smbus2'
need python3-matplotlib /usr/bin/python3 -c 'import matplotlib'
# plltune serve: Boost.Beast; its tests' WebSocket client, hamlib's rigctl and
# rigctld, and the page in headless chromium under chromedriver.
need libboost-dev test -f /usr/include/boost/beast/websocket.hpp
need python3-websocket /usr/bin/python3 -c 'import websocket'
need libhamlib-utils command -v rigctld
need chromium command -v chromium
need chromium-driver command -v chromedriver
need python3-selenium /usr/bin/python3 -c 'import selenium'
# pip install . in a virtual environment, with the system's setuptools.
need python3-venv /usr/bin/python3 -c 'import ensurepip'
need python3-setuptools /usr/bin/python3 -c 'import setuptools'
if [ "${1:-}" = "--fuzz" ]; then
  need clang command -v clang++
  need libclang-rt-dev compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"
fi
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
