# SPDX-License-Identifier: MIT
"""Tune the PLL synthesizer chips of tuners, and send raw I2C messages.

plltune drives the {chips} on any
bus its command line drives: an adapter on a serial or parallel port, an
FTDI cable in synchronous bit-bang mode, an I2C bus of the kernel, or the
virtual bench ("sim").

    import plltune

    with plltune.open("sim:tsa5511@0xc2") as bus:
        bus.transfer([plltune.write(0x61, b"\\x32\\x00\\xce\\x02"),
                      plltune.read(0x61, 1)])          # [b'\\x00']
        chip = plltune.chip("tsa5511")
        tuned = bus.tune(chip, 1.6e9, wait_lock=2.0)
        print(tuned.divider, tuned.locked, bus.status(chip))

    plltune.chip("tsa5511").tuning(1.6e9, nearest=True).bytes  # no bus needed

Buses and threads: several buses can be open at once, each on its own
port. A bus takes one call at a time from any thread (the others wait),
and raises once it is closed. The GIL is let go during bus I/O.
The library installs no signal handler: Ctrl-C raises KeyboardInterrupt as
usual, and leaving a ``with`` block gives the bus back.

Errors: every error is a plltune.Error. PortError (an OSError, with its
errno) when a port cannot be opened or fails; Busy when another bus or
program holds it; NoAcknowledge when an address or a byte is not
acknowledged; OutOfRange (a ValueError) for a frequency a chip cannot tune;
SettingError (a ValueError) for a setting it cannot make.
Arguments are checked before the library sees them, with the command
line's limits: a wrong type is a TypeError, a value out of bounds (an
address, a length, a setting, a delay) a ValueError.

Settings a chip takes, as plltune's options: control (control byte), xtal
(crystal, Hz), band (band byte), reference (TSA6057's reference code: 0
1 kHz, 0x40 10 kHz, 0x20 25 kHz), if_ (intermediate frequency, Hz), even
(an even divider), nearest (the nearest step, not the one below); and on
the chips that have them, step (Hz or text: the nearest step the chip
makes; the TSA6057's 1k, 10k or 25k), prescaler (True or False; by
frequency when not given), charge_pump (its name, "1200uA", "high", or its
number), ports (the port outputs) and aux (the TUA603x's auxiliary byte).
"""

from __future__ import annotations

import ctypes
import errno as _errno
from dataclasses import dataclass, field
from typing import Iterable, List, Optional, Sequence, Tuple, Union

from . import _plltune

# The chips in the docstring are the library's own list.
_names = [name.upper() for name in _plltune.chips()]
__doc__ = __doc__.replace("{chips}", ", ".join(_names[:-1]) + " and " + _names[-1])

__all__ = [
    "Bus", "Busy", "Chip", "Error", "Message", "NoAcknowledge", "OutOfRange", "PortError", "SettingError", "Status",
    "Tuning", "chip", "chips", "hertz", "open", "read", "write", "__version__",
]

__version__ = _plltune.version()


class Error(Exception):
    """Every error of plltune; errno says which, where there is one."""

    def __init__(self, text: str, errno: int = 0):
        super().__init__(text)
        self.errno = errno


class PortError(Error, OSError):
    """A port that cannot be opened or that failed (errno as the kernel's)."""

    def __init__(self, text: str, errno: int = 0):
        OSError.__init__(self, errno, text)
        self.errno = errno

    def __str__(self) -> str:
        return str(self.strerror)


class Busy(PortError):
    """Another bus of this program, or another program, holds the port."""


class NoAcknowledge(Error):
    """An address or a byte was not acknowledged (errno ENXIO)."""


class OutOfRange(Error, ValueError):
    """A frequency outside a chip's range (errno ERANGE)."""


class SettingError(Error, ValueError):
    """A setting the chip cannot make (errno EINVAL): a step whose ratio no
    data sheet at hand confirms, or of no whole hertz, a prescaler or a
    charge pump it has not."""


def _error(failure: _plltune.Failure, port: bool, settings: bool = False) -> Error:
    code, text = failure.args
    if code == _errno.ENXIO:
        return NoAcknowledge(text, code)
    if code == _errno.ERANGE:
        return OutOfRange(text, code)
    if code == _errno.EINVAL and (settings or not port):
        return SettingError(text, code)
    if code == _errno.EBUSY:
        return Busy(text, code)
    if port and not text.startswith(("no chip", "0x")):
        return PortError(text, code)
    return Error(text, code)


def _call(function, *args):
    """A call on a chip: its failures are Errors."""
    try:
        return function(*args)
    except _plltune.Failure as failure:
        raise _error(failure, False) from None


def _on_bus(function, *args):
    """A call on a bus: its port's failures are PortErrors."""
    try:
        return function(*args)
    except _plltune.Failure as failure:
        raise _error(failure, True) from None


def _with_settings_on_bus(function, *args):
    """A call on a bus that takes a chip's settings: a setting the chip
    cannot make is a SettingError there too, as off the bus."""
    try:
        return function(*args)
    except _plltune.Failure as failure:
        raise _error(failure, True, settings=True) from None


# Every value that crosses into the library is checked here first, with the
# command line's limits: a wrong type is a TypeError, a value out of bounds
# a ValueError (an OutOfRange for a frequency outside a chip's range).

def _int(value, what: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what}: an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} {value}: {low} to {high}")
    return value


def _text(value, what: str) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{what}: a str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{what}: a NUL character inside")
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"{what}: {value!r} is not text UTF-8 can carry") from None
    return value


def _hertz_of_text(text: str, what: str, plan: Optional[str] = None) -> int:
    """A frequency as people type it, read by the library as the command
    line reads it: 1.28G, 1280M, 401.95 MHz, 1.6e9, 1600000000 Hz; or a TV
    channel's vision carrier: E21, S11, R6, or a number with its plan. Bare
    digits below 1 MHz need their unit."""
    text = _text(text, what)
    try:
        return _plltune.frequency(text, plan)
    except _plltune.Failure as f:
        raise ValueError(f.args[1] if what == "a frequency" else f"{what}: {f.args[1]}") from None


def _hertz(frequency: Union[int, float, str], what: str = "a frequency", plan: Optional[str] = None) -> int:
    if isinstance(frequency, str):
        frequency = _hertz_of_text(frequency, what, plan)
    if isinstance(frequency, bool) or not isinstance(frequency, (int, float)):
        raise TypeError(f"{what} in Hz or as text with its unit, not {type(frequency).__name__}")
    if frequency != frequency or frequency in (float("inf"), float("-inf")):
        raise ValueError(f"{what} in Hz, not {frequency}")
    hz = int(round(frequency))
    if not -(2**63) <= hz < 2**63:
        raise OutOfRange(f"{hz} Hz: outside any chip's range", _errno.ERANGE)
    return hz


def hertz(frequency: Union[int, float, str], *, plan: Optional[str] = None) -> int:
    """A frequency in whole hertz: a number is hertz already; text carries
    its unit as people type it ("1.28G", "1280M", "401.95 MHz", "1.6e9",
    "1600000000 Hz"), and bare digits below 1 MHz ("1280") are refused:
    they were most likely meant in MHz. A TV channel's name ("E21", "S11",
    "R6") is its vision carrier; with plan ("ccir", "us", "japan", ...) a
    number is that plan's channel: hertz("14", plan="us")."""
    if plan is not None:
        plan = _text(plan, "plan")
    return _hertz(frequency, plan=plan)


def _bounded(value: int, what: str, low: int, high: int) -> int:
    if not low <= value <= high:
        raise ValueError(f"{what} {value}: {low} to {high}")
    return value


def _one_of(value: int, what: str, allowed: Tuple[int, ...]) -> int:
    if value not in allowed:
        raise ValueError(f"{what} {value}: one of {', '.join(hex(a) for a in allowed)}")
    return value


# Each setting a chip takes: how it is checked, with the command line's
# limits.
_SETTINGS = {
    "control": lambda v: _int(v, "control", 0, 0xFF),
    "xtal": lambda v: _bounded(_hertz(v, "xtal"), "xtal", 64, 2**31 - 1),
    "band": lambda v: _int(v, "band", 0, 0xFF),
    "reference": lambda v: _one_of(_int(v, "reference", 0, 0xFF), "reference", (0, 0x40, 0x80, 0x20)),
    "if_": lambda v: _bounded(_hertz(v, "if_"), "if_", 0, 2_000_000_000),
    "even": bool,
    "nearest": bool,
    "step": lambda v: _bounded(_hertz(v, "step"), "step", 1, 100_000_000),
    "prescaler": bool,
    "charge_pump": lambda v: v if isinstance(v, str) else _int(v, "charge_pump", 0, 0xFF),
    "ports": lambda v: _int(v, "ports", 0, 0xFF),
    "aux": lambda v: _int(v, "aux", 0, 0xFF),
}


_SETTINGS_HELP = """

        Settings, by keyword, each as the command line's option of that name
        takes it (plltune chips says which a chip has):
        control, band, ports, aux: a byte (0x00 to 0xFF);
        xtal, step, if_: a frequency in Hz, or text with its unit ("4M", "62.5k");
        reference: the reference-ratio bits (0x00, 0x20, 0x40 or 0x80);
        charge_pump: its name ("1200uA", "low") or its bits;
        prescaler: True or False (by frequency when not given);
        even: True for an even divider; nearest: the nearest step, not the one below.
        A setting the chip cannot make raises SettingError."""


def _takes_settings(function):
    """Names the settings in the docstring of a call that takes them."""
    function.__doc__ = (function.__doc__ or "").rstrip() + _SETTINGS_HELP
    return function


def _settings(settings: dict) -> dict:
    checked = {}
    for key, value in settings.items():
        if value is None:
            continue
        if key not in _SETTINGS:
            raise TypeError(f"unknown setting '{key}' ({', '.join(_SETTINGS)})")
        checked[key] = _SETTINGS[key](value)
    return checked


def _address(addr, what: str = "address") -> int:
    return _int(addr, what, 0, 0x7F)


@dataclass(frozen=True)
class Message:
    """One I2C message: a write of data, or a read of length bytes."""

    addr: int
    read: bool
    data: bytes = b""
    length: int = 0


def write(addr: int, data: Union[bytes, Iterable[int]]) -> Message:
    """A message that writes data to the 7-bit address addr."""
    data = bytes(data)
    _int(len(data), "a message's length", 0, 0xFFFF)
    return Message(_address(addr), False, data, len(data))


def read(addr: int, length: int) -> Message:
    """A message that reads length bytes (1 to 65535) from the 7-bit address
    addr. A read of no bytes is refused: the chip drives SDA once it has
    acknowledged, and the bus could not be stopped."""
    return Message(_address(addr), True, b"", _int(length, "a read's length", 1, 0xFFFF))


@dataclass(frozen=True)
class Tuning:
    """A chip tuned, or to tune: frequencies in Hz, the 8-bit write address,
    the bytes a write puts on the bus (the address byte first). After
    Bus.tune also: acknowledged, and with wait_lock the status byte, locked
    and lock_ms (None when no lock came). in_effect: the settings the bytes
    put in effect, where the chip has them (prescaler, ratio, charge_pump,
    ports); aux_bytes: the TUA603x's auxiliary write that follows (address,
    control, aux), else None."""

    chip: str
    asked: int
    divider: int
    step: int
    tuned: int
    address: int
    bytes: bytes
    acknowledged: Optional[bool] = None
    status: Optional[int] = None
    locked: Optional[bool] = None
    lock_ms: Optional[int] = None
    in_effect: dict = field(default_factory=dict, compare=False)
    aux_bytes: Optional[bytes] = None


@dataclass(frozen=True)
class Status:
    """A chip's status byte: FL (locked), POR (power-on reset), the ADC."""

    byte: int
    locked: bool
    power_on_reset: bool
    adc: int


class Chip:
    """A synthesizer chip: its addresses, its range, its tunings."""

    def __init__(self, name: str):
        info = _call(_plltune.chip_info, _text(name, "a chip's name"))
        self.name: str = info["name"]
        self.label: str = info["label"]
        self.addresses: Tuple[int, ...] = tuple(info["addresses"])
        self.default_address: int = info["default_address"]
        self.has_status: bool = info["has_status"]
        # The RF input range its data sheet gives, (low, high) in Hz (low 0
        # where none is given), or None where no figure is at hand.
        self.datasheet_range: Optional[Tuple[int, int]] = info["datasheet_range"]
        # Its charge pump's settings by name, lowest first ("120uA", ...).
        self.charge_pumps: Tuple[str, ...] = tuple(info["charge_pumps"])

    def __repr__(self) -> str:
        return f"plltune.chip({self.name!r})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Chip) and other.name == self.name

    def __hash__(self) -> int:
        return hash(self.name)

    @_takes_settings
    def range(self, **settings) -> Tuple[int, int]:
        """The frequencies the chip tunes to with these settings, in Hz."""
        return tuple(_call(_plltune.chip_range, self.name, _settings(settings)))

    @_takes_settings
    def tuning(self, frequency: Union[int, float, str], *, address: Optional[int] = None, nearest: bool = False,
               **settings) -> Tuning:
        """The tuning of a frequency (a number in Hz, or text with its unit:
        "1.28G"), without a bus: rounded down to the step, or to the nearest
        step with nearest=True."""
        t = _call(_plltune.compute, self.name, _hertz(frequency), -1 if address is None else _int(address, "address", 0, 0xFF),
                  _settings(dict(settings, nearest=nearest)))
        return Tuning(self.name, **t)


def chip(name: str) -> Chip:
    """The chip called name, in any case ("tsa5511", "TSA5511")."""
    return Chip(name)


def chips() -> List[Chip]:
    """Every chip plltune knows."""
    return [Chip(name) for name in _plltune.chips()]


def _message_parts(message) -> Tuple[int, bool, object]:
    if isinstance(message, Message):
        return (_address(message.addr), message.read, message.length if message.read else message.data)
    # smbus2's i2c_msg: addr, flags, len, buf (a ctypes pointer, which a
    # read fills: memory of ctypes' own, never a bytes object or NULL).
    if all(hasattr(message, name) for name in ("addr", "flags", "len", "buf")):
        flags = _int(message.flags, "flags", 0, 0xFFFF)
        if flags & ~0x0001:
            raise ValueError(f"flags 0x{flags:04x}: only I2C_M_RD is supported")
        length = _int(message.len, "a message's length", 0, 0xFFFF)
        if not isinstance(message.buf, (ctypes._Pointer, ctypes.Array)) or (length and not message.buf):
            raise TypeError(f"a message's buf: a ctypes buffer of {length} bytes, not {type(message.buf).__name__}")
        if flags & 0x0001:
            return (_address(message.addr), True, _int(length, "a read's length", 1, 0xFFFF))
        return (_address(message.addr), False, ctypes.string_at(message.buf, length))
    raise TypeError(f"a plltune.Message or an smbus2 i2c_msg, not {type(message).__name__}")


class Bus:
    """An open bus. Use it in a with block, or close() it."""

    def __init__(self, bus: _plltune.Bus):
        self._bus = bus

    def __enter__(self) -> "Bus":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<plltune.Bus closed>" if self._bus.closed else f"<plltune.Bus {self.description}>"

    @property
    def description(self) -> str:
        """What the bus is: "serial adapter at 0x2f8 (bench)"."""
        return _on_bus(lambda: self._bus.description)

    @property
    def closed(self) -> bool:
        return self._bus.closed

    def close(self) -> None:
        """Gives the bus back: lines and device as found, files finished."""
        if not self._bus.closed:
            _on_bus(self._bus.close)

    def transfer(self, messages: Sequence[object]) -> List[bytes]:
        """Sends the messages as one transfer (a repeated start between them,
        a stop at the end), as I2C_RDWR does. Takes plltune.write/read
        messages and smbus2's i2c_msg objects (whose read buffers are filled
        as smbus2 fills them). Returns the bytes read, one bytes object per
        read message. Raises NoAcknowledge when a message is not
        acknowledged; the messages after it are not sent."""
        parts = [_message_parts(m) for m in messages]
        if not 1 <= len(parts) <= 42:
            raise ValueError(f"1 to 42 messages, not {len(parts)}")
        results = _on_bus(self._bus.transfer, parts)
        data = []
        for message, result in zip(messages, results):
            if result is None:
                continue
            data.append(result)
            if not isinstance(message, Message):
                ctypes.memmove(message.buf, result, len(result))
        return data

    def probe(self, addr: int) -> bool:
        """Whether the 7-bit address answers (a kernel driver's address, too)."""
        return _on_bus(self._bus.probe, _address(addr)) != 0

    def scan(self, first: int = 0x08, last: int = 0x77) -> List[int]:
        """The 7-bit addresses from first to last that answer."""
        if _address(first, "first") > _address(last, "last"):
            raise ValueError(f"first 0x{first:02x} is above last 0x{last:02x}")
        answers = _on_bus(self._bus.scan, first, last)
        return [address for address in range(first, last + 1) if answers[address] == 1]

    @_takes_settings
    def tune(self, chip: Union[Chip, str], frequency: Union[int, float, str], *, address: Optional[int] = None,
             wait_lock: float = 0.0, nearest: bool = False, **settings) -> Tuning:
        """Tunes the chip (at its default address, or an 8-bit write address)
        to a frequency (a number in Hz, or text with its unit: "1.28G"); with wait_lock, polls its status until it locks
        or wait_lock seconds have passed. Raises NoAcknowledge when the chip
        does not acknowledge."""
        c = chip if isinstance(chip, Chip) else Chip(chip)
        t, unanswered = _with_settings_on_bus(self._bus.tune, c.name, _hertz(frequency),
                                              -1 if address is None else _int(address, "address", 0, 0xFF),
                                              _settings(dict(settings, nearest=nearest)))
        if unanswered:
            raise NoAcknowledge(unanswered, _errno.ENXIO)
        tuning = Tuning(c.name, acknowledged=True, **t)
        if wait_lock <= 0 or not c.has_status:
            return tuning
        if wait_lock != wait_lock or wait_lock > 3600:
            raise ValueError(f"wait_lock {wait_lock}: 0 to 3600 seconds")
        lock_ms, (byte, locked, _por, _adc) = _on_bus(self._bus.wait_lock, c.name, t["address"],
                                                      int(round(wait_lock * 1000)))
        return Tuning(c.name, acknowledged=True, status=byte, locked=locked, lock_ms=lock_ms, **t)

    def status(self, chip: Union[Chip, str], *, address: Optional[int] = None) -> Status:
        """Reads the chip's status byte (at its write address + 1)."""
        c = chip if isinstance(chip, Chip) else Chip(chip)
        byte, locked, por, adc = _on_bus(self._bus.status, c.name,
                                         -1 if address is None else _int(address, "address", 0, 0xFF))
        return Status(byte, locked, por, adc)


def open(port: Optional[str] = None, *, adapter: Optional[str] = None, delay: Optional[int] = None) -> Bus:
    """Opens the bus a port value names, as plltune -p takes it: "sim",
    "sim:tsa5511@0xc2", "/dev/ttyUSB0", "/dev/parport0", "/dev/i2c-1", "io",
    "ftdi:", "ftdi:s:SERIAL", ... (None: IIC_PORT). adapter is "serial" or
    "parallel" to search only that one; delay the bit-banged adapters'
    delay count."""
    return Bus(_on_bus(_plltune.open, None if port is None else _text(port, "port"),
                       None if adapter is None else _text(adapter, "adapter"),
                       -1 if delay is None else _int(delay, "delay", 0, 255)))
