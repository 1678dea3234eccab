# SPDX-License-Identifier: MIT
# The sources of the libraries, a list each. CMakeLists.txt builds from
# them, and setup.py reads them for the Python package: keep each list a
# plain set() of paths.

# util/ and trace/, what a library may link; and what only a program runs
# (its end of the run, its lines on standard error, a set-uid start).
set(plltunebase_sources util/text.cpp util/number.cpp util/shutdown.cpp util/notice.cpp util/privilege.cpp
    util/context.cpp util/channel_plan.cpp util/small_file.cpp trace/bus_trace.cpp)
set(program_base_sources util/shutdown_program.cpp util/say.cpp util/privilege_start.cpp)
# The bench.
set(iicbench_sources sim/bench.cpp sim/bench_config.cpp sim/chip_model.cpp)
# The port layer; the FTDI cable with libftdi1 or without it, the CH341A
# with libusb-1.0 or without it.
set(portio_sources port/port_io.cpp port/port_failure.cpp port/sysfs.cpp port/port_value.cpp port/port_wiring.cpp port/pin_stream.cpp
    port/port_direct.cpp port/port_device.cpp port/port_tty.cpp port/port_ppdev.cpp port/line_tap.cpp
    port/usb_bridge.cpp)
set(portio_ftdi_sources port/port_ftdi.cpp)
set(portio_ftdi_none_sources port/port_ftdi_none.cpp)
set(portio_usb_sources port/port_ch341.cpp)
set(portio_usb_none_sources port/port_ch341_none.cpp)
# The bus: the adapters' tables and sequences; the transports.
set(iicbus_sources bus/adapter.cpp bus/serial_adapter.cpp bus/parallel_adapter.cpp bus/iic_seq.cpp bus/bitbang.cpp
    bus/ftdi_sync.cpp bus/adapter_check.cpp)
set(iictransport_sources bus/transport.cpp bus/i2c_dev.cpp bus/bridge_stream.cpp bus/ch341.cpp bus/mpsse.cpp)
# The chips, their tunings, the tuner.
set(pllchips_sources pll/pll_chips.cpp pll/pll_compute.cpp)
set(plltuning_sources pll/pll_tuning.cpp)
set(plltuner_sources tuner/tuner.cpp)
# The C library's own.
set(libplltune_sources lib/plltune.cpp)
