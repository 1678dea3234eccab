# SPDX-License-Identifier: MIT
from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

__version__: str

class Error(Exception):
    errno: int
    def __init__(self, text: str, errno: int = ...) -> None: ...

class PortError(Error, OSError):
    def __init__(self, text: str, errno: int = ...) -> None: ...

class Busy(PortError): ...
class NoAcknowledge(Error): ...
class OutOfRange(Error, ValueError): ...
class SettingError(Error, ValueError): ...

@dataclass(frozen=True)
class Message:
    addr: int
    read: bool
    data: bytes = ...
    length: int = ...

def write(addr: int, data: Union[bytes, Iterable[int]]) -> Message: ...
def read(addr: int, length: int) -> Message: ...

@dataclass(frozen=True)
class Tuning:
    chip: str
    asked: int
    divider: int
    step: int
    tuned: int
    address: int
    bytes: bytes
    acknowledged: Optional[bool] = ...
    status: Optional[int] = ...
    locked: Optional[bool] = ...
    lock_ms: Optional[int] = ...
    in_effect: Dict[str, Any] = ...
    aux_bytes: Optional[bytes] = ...

@dataclass(frozen=True)
class Status:
    byte: int
    locked: bool
    power_on_reset: bool
    adc: int

class Chip:
    name: str
    label: str
    addresses: Tuple[int, ...]
    default_address: int
    has_status: bool
    datasheet_range: Optional[Tuple[int, int]]
    charge_pumps: Tuple[str, ...]
    def __init__(self, name: str) -> None: ...
    def range(
        self,
        *,
        control: Optional[int] = ...,
        xtal: Optional[int] = ...,
        band: Optional[int] = ...,
        reference: Optional[int] = ...,
        if_: Optional[int] = ...,
        even: bool = ...,
        step: Union[int, float, str, None] = ...,
        prescaler: Optional[bool] = ...,
        charge_pump: Union[int, str, None] = ...,
        ports: Optional[int] = ...,
        aux: Optional[int] = ...,
        nearest: bool = ...,
    ) -> Tuple[int, int]: ...
    def tuning(
        self,
        frequency: Union[int, float, str],
        *,
        address: Optional[int] = ...,
        nearest: bool = ...,
        control: Optional[int] = ...,
        xtal: Optional[int] = ...,
        band: Optional[int] = ...,
        reference: Optional[int] = ...,
        if_: Optional[int] = ...,
        even: bool = ...,
        step: Union[int, float, str, None] = ...,
        prescaler: Optional[bool] = ...,
        charge_pump: Union[int, str, None] = ...,
        ports: Optional[int] = ...,
        aux: Optional[int] = ...,
    ) -> Tuning: ...

def hertz(frequency: Union[int, float, str], *, plan: Optional[str] = ...) -> int: ...
def chip(name: str) -> Chip: ...
def chips() -> List[Chip]: ...

class Bus:
    @property
    def description(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def __enter__(self) -> Bus: ...
    def __exit__(self, *exc: object) -> None: ...
    def close(self) -> None: ...
    def transfer(self, messages: Sequence[object]) -> List[bytes]: ...
    def probe(self, addr: int) -> bool: ...
    def scan(self, first: int = ..., last: int = ...) -> List[int]: ...
    def tune(
        self,
        chip: Union[Chip, str],
        frequency: Union[int, float, str],
        *,
        address: Optional[int] = ...,
        wait_lock: float = ...,
        nearest: bool = ...,
        control: Optional[int] = ...,
        xtal: Optional[int] = ...,
        band: Optional[int] = ...,
        reference: Optional[int] = ...,
        if_: Optional[int] = ...,
        even: bool = ...,
        step: Union[int, float, str, None] = ...,
        prescaler: Optional[bool] = ...,
        charge_pump: Union[int, str, None] = ...,
        ports: Optional[int] = ...,
        aux: Optional[int] = ...,
    ) -> Tuning: ...
    def status(self, chip: Union[Chip, str], *, address: Optional[int] = ...) -> Status: ...

def open(port: Optional[str] = ..., *, adapter: Optional[str] = ..., delay: Optional[int] = ...) -> Bus: ...
