# SPDX-License-Identifier: MIT
"""The Python package plltune for pip: the extension _plltune with the
library's sources linked in (only what it uses), and the package around it.
pyproject.toml says how to call it; CMake builds the same module against
libplltune.so.1."""
import os
import shutil
import subprocess

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))


def pybind11_include():
    try:
        import pybind11

        return pybind11.get_include()
    except ImportError:
        return "/usr/include"  # Debian's pybind11-dev


def flags_of(package):
    """A library's compile and link flags, or None when it is not there (what needs it is then left out)."""
    if shutil.which("pkg-config") is None:
        return None
    try:
        cflags = subprocess.run(["pkg-config", "--cflags", package], check=True, capture_output=True, text=True)
        libs = subprocess.run(["pkg-config", "--libs", package], check=True, capture_output=True, text=True)
    except subprocess.CalledProcessError:
        return None
    return cflags.stdout.split(), libs.stdout.split()


ftdi = flags_of("libftdi1")  # the FTDI cable
usb = flags_of("libusb-1.0")  # the CH341A
library_sources = [
    "lib/plltune.cpp",
    "bus/transport.cpp", "bus/i2c_dev.cpp", "bus/adapter.cpp", "bus/serial_adapter.cpp", "bus/parallel_adapter.cpp",
    "bus/iic_seq.cpp", "bus/bitbang.cpp", "bus/ftdi_sync.cpp", "bus/adapter_check.cpp", "bus/bridge_stream.cpp", "bus/ch341.cpp",
    "bus/mpsse.cpp",
    "pll/pll_chips.cpp", "pll/pll_compute.cpp", "pll/pll_tuning.cpp",
    "tuner/tuner.cpp",
    "port/port_io.cpp", "port/port_value.cpp", "port/port_wiring.cpp", "port/pin_stream.cpp", "port/port_direct.cpp",
    "port/port_device.cpp", "port/port_tty.cpp", "port/port_ppdev.cpp", "port/line_tap.cpp",
    "port/usb_bridge.cpp",
    "port/port_ftdi.cpp" if ftdi else "port/port_ftdi_none.cpp",
    "port/port_ch341.cpp" if usb else "port/port_ch341_none.cpp",
    "sim/bench.cpp", "sim/bench_config.cpp", "sim/chip_model.cpp",
    "trace/bus_trace.cpp",
    "util/text.cpp", "util/number.cpp", "util/shutdown.cpp", "util/notice.cpp", "util/privilege.cpp",
    "util/context.cpp", "util/channel_plan.cpp", "util/small_file.cpp",
]
compile_flags = ["-std=c++17", "-fvisibility=hidden"] + (ftdi[0] if ftdi else []) + (usb[0] if usb else [])

setup(
    options={"build": {"build_base": "build-pip"}},  # beside CMake's build folder, not in it
    package_dir={"plltune": "python/plltune"},
    packages=["plltune"],
    package_data={"plltune": ["py.typed", "__init__.pyi"]},
    # The library's objects in an archive: the extension takes only those it
    # needs, as a program linking libplltune's archives would.
    libraries=[("plltunecore", {"sources": library_sources, "include_dirs": [HERE, os.path.join(HERE, "lib")],
                                "cflags": compile_flags})],
    ext_modules=[
        Extension(
            "plltune._plltune",
            sources=["python/_plltune.cpp"],
            include_dirs=[HERE, os.path.join(HERE, "lib"), pybind11_include()],
            extra_compile_args=compile_flags,
            extra_link_args=(ftdi[1] if ftdi else []) + (usb[1] if usb else []),
            language="c++",
        )
    ],
)
