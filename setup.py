# SPDX-License-Identifier: MIT
"""The Python package plltune for pip: the extension _plltune with the
library's sources linked in (only what it uses), and the package around it.
pyproject.toml says how to call it; CMake builds the same module against
libplltune.so.1."""
import os
import re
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


def source_lists():
    """The libraries' source lists, as CMake builds them (cmake/sources.cmake): {name: [path, ...]}."""
    with open(os.path.join(HERE, "cmake", "sources.cmake"), encoding="utf-8") as f:
        text = "".join(line.split("#", 1)[0] for line in f)
    return {m.group(1): m.group(2).split() for m in re.finditer(r"set\((\w+_sources)\s([^)]*)\)", text)}


lists = source_lists()
library_sources = [
    path
    for name in ("libplltune", "iictransport", "iicbus", "pllchips", "plltuning", "plltuner", "portio",
                 "portio_ftdi" if ftdi else "portio_ftdi_none", "portio_usb" if usb else "portio_usb_none",
                 "iicbench", "plltunebase")
    for path in lists[name + "_sources"]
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
