"""The library, its drives and what they answer, over the C interface."""

from __future__ import annotations

import ctypes
import enum
import functools
import os
import tempfile
import threading
from dataclasses import dataclass, field
from pathlib import Path
from types import TracebackType
from typing import Any, Iterator, Literal, NamedTuple, Optional, Union

from . import _native
from ._native import DriveStruct, GetDataStruct, LibraryNotFound, UnopenedDriveStruct

BLOCK = 2048
CD_BLOCK = 3072


def _c() -> ctypes.CDLL:
    return _native.load_library()[0]


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("latin-1") if raw is not None else ""


class DiscType(enum.IntEnum):
    """determine_disc_type's codes (DISC_TYPE_)."""

    UNKNOWN = 0
    DVD_R = 1
    DVD_RW = 2
    DVD_PLUS_R = 3
    DVD_PLUS_RW = 4
    DVD_PLUS_R_DL = 5
    DVD_ROM = 6
    DVD_RAM = 7
    CD_ROM = 16
    CD_R = 32
    CD_RW = 128


class DiscStatus(enum.IntEnum):
    """The disc status of READ DISC INFORMATION (DISC_STATUS_)."""

    EMPTY = 0
    INCOMPLETE = 1  # appendable: more can be written
    COMPLETE = 2
    OTHER = 3  # random-access media, none of the three


class Media(enum.IntFlag):
    """The media a drive reads or writes, as its capabilities page names them (MEDIA_); CD-ROM has no bit."""

    CD_R = 0x01
    CD_RW = 0x02
    DVD_ROM = 0x08
    DVD_R = 0x10
    DVD_RAM = 0x20


class BookType(enum.IntEnum):
    """DVD book type codes, and the markers that travel with them (BOOK_TYPE_)."""

    DVD_ROM = 0
    DVD_RAM = 1
    DVD_R = 2
    DVD_RW = 3
    DVD_PLUS_RW = 9
    DVD_PLUS_R = 10
    DVD_PLUS_RW_DL = 13
    DVD_PLUS_R_DL = 14
    UNCHANGED = 31
    DEFAULT = 255
    UNREADABLE = -1
    UNSUPPORTED = -2
    NO_TEMPORARY = -3


class SettingKind(enum.IntEnum):
    """The setting catalogues (SETTING_)."""

    GIGAREC_RATIO = 1
    SIGNED_STEP = 2
    LEVEL_0_6 = 3
    LEVEL_0_8 = 4
    CD_SPEED_PCAV = 5
    CD_SPEED_CAV = 6
    DVD_SPEED = 7


def _book_type(code: int) -> int:
    """A BookType member where the code has one, else the plain code."""
    try:
        return BookType(code)
    except ValueError:
        return code


class Sense(NamedTuple):
    """Sense key, additional sense code and its qualifier."""

    key: int
    asc: int
    ascq: int


class Address(NamedTuple):
    """Host adapter, target and unit."""

    ha: int
    target: int
    lun: int


class DriveError(Exception):
    """A command the drive or the layer did not complete.

    ``outcome`` is the class name (kelmora_outcome_name), ``text`` the outcome
    in words (drive_outcome_to_string), ``sense`` the sense of a CHECK
    CONDITION or None, ``command`` the export that failed, ``problem`` what the
    layer says went wrong in the system ("cannot open /dev/sr0: Permission
    denied"; kelmora_layer_problem) or None.
    """

    def __init__(self, command: str, outcome: str, text: str, sense: Optional[Sense],
                 problem: Optional[str] = None) -> None:
        super().__init__(f"{command}: {text} ({outcome})" + (f": {problem}" if problem else ""))
        self.command = command
        self.outcome = outcome
        self.text = text
        self.sense = sense
        self.problem = problem


class DriveBusy(RuntimeError):
    """The drive is in use by another thread; a drive takes one command at a time."""


@dataclass(frozen=True)
class UnitReady:
    """test_unit_ready's answer: ready, else the drive's sense (None when the request never reached it)
    and, for a request that failed in the system, what the layer says of it (kelmora_layer_problem)."""

    ready: bool
    sense: Optional[Sense]
    outcome: str
    problem: Optional[str] = None


@dataclass(frozen=True)
class DiscIdentity:
    """What identifies the loaded disc."""

    profile: Optional[int]  # the current profile of GET CONFIGURATION (0: no disc), None when the command failed
    profile_name: Optional[str]  # profile_to_string: "DVD+R", "No current profile"; None for a number without one
    disc_type: DiscType
    book_type: int
    layers: int
    capacity: Optional[int]  # blocks (get_capacity), None when READ CAPACITY failed


@dataclass(frozen=True)
class DiscState:
    """get_disc_status: the disc's status, whether it can be erased and written again, its sessions
    (an incomplete one included; 1 on an empty disc)."""

    status: DiscStatus
    erasable: bool
    sessions: int


@dataclass(frozen=True)
class Capabilities:
    """get_capabilities: the media the drive reads and writes, and its speeds in kB/s as the drive fills them."""

    reads: Media
    writes: Media
    max_read_speed: int
    read_speed: int
    max_write_speed: int
    write_speed: int


@dataclass(frozen=True)
class UnopenedDrive:
    """A drive the layer found at start-up and could not open: its address, node and why."""

    address: Address
    node: str
    problem: str


@dataclass(frozen=True)
class Feature:
    """One feature of GET CONFIGURATION: its Current bit, the answer's bytes and the current profile."""

    current: bool
    data: bytes
    current_profile: Optional[int] = None


class BookTypes(NamedTuple):
    """Book type codes per media: DVD+R, DVD+R DL, DVD+RW (BookType members where named)."""

    plus_r: int
    plus_r_dl: int
    plus_rw: int


class CdErrors(NamedTuple):
    """One sample of a CD error scan."""

    c1: int
    cu: int
    c2: int


class PiSample(NamedTuple):
    """One sample of a PI error or PI failure scan."""

    pi: int


class JitterBeta(NamedTuple):
    """One sample of a jitter and beta scan."""

    jitter: int
    beta: int


Sample = Union[CdErrors, PiSample, JitterBeta]
ScanKind = Literal["cx", "pi", "pif", "jb-dvd", "jb-cd"]
BitsetReader = Literal["permanent", "temporary", "plextor", "lg", "nec", "nec_temporary", "nec_permanent", "benq"]
BitsetWriter = Literal["permanent", "temporary", "plextor", "lg", "nec_temporary", "nec_permanent", "benq"]

_BITSET_READERS = {
    "permanent": "get_bitset_permanent", "temporary": "get_bitset_temporary", "plextor": "plextor_get_bitset",
    "lg": "lg_get_bitset", "nec": "nec_get_bitset", "nec_temporary": "nec_get_bitset_temporary",
    "nec_permanent": "nec_get_bitset_permanent", "benq": "benq_get_bitset",
}
_BITSET_WRITERS = {
    "permanent": "set_bitset_permanent", "temporary": "set_bitset_temporary", "plextor": "plextor_set_bitset",
    "lg": "lg_set_bitset", "nec_temporary": "nec_set_bitset_temporary", "nec_permanent": "nec_set_bitset_permanent",
    "benq": "benq_set_bitset",
}


@dataclass
class ScanTotals:
    """The samples read and, per figure, the sum and the largest value."""

    samples: int = 0
    sums: dict[str, int] = field(default_factory=dict)
    maxima: dict[str, int] = field(default_factory=dict)

    def add(self, sample: Sample) -> None:
        self.samples += 1
        for name, value in sample._asdict().items():
            self.sums[name] = self.sums.get(name, 0) + value
            self.maxima[name] = max(self.maxima.get(name, value), value)


class Scan:
    """A Plextor quality scan: iterating reads one sample per step; the scan
    is ended (plextor_end_scan) when the loop ends, by ``break`` too; then
    ``totals`` holds the sums and maxima of what was read."""

    # kind: the start, the read and what one read gives
    _KINDS: dict[str, tuple[str, str, Any]] = {
        "cx": ("plextor_start_cx", "plextor_read_cd_error_info", CdErrors),
        "pi": ("plextor_start_pisum8", "plextor_read_pi_info", PiSample),
        "pif": ("plextor_start_pif", "plextor_read_pi_info", PiSample),
        "jb-dvd": ("plextor_start_jitterbeta_dvd", "plextor_read_jb_info", JitterBeta),
        "jb-cd": ("plextor_start_jitterbeta_cd", "plextor_read_jb_info", JitterBeta),
    }

    def __init__(self, drive: Drive, kind: ScanKind, samples: int) -> None:
        if kind not in self._KINDS:
            raise ValueError(f"no scan {kind!r}; one of {', '.join(self._KINDS)}")
        if samples < 1:
            raise ValueError("a scan reads at least one sample")
        self.drive = drive
        self.kind = kind
        self.samples = samples
        self.totals = ScanTotals()

    def __iter__(self) -> Iterator[Sample]:
        start, read, figures = self._KINDS[self.kind]
        self.drive._check(start)
        try:
            for _ in range(self.samples):
                sample: Sample = figures(*self.drive._ints(read, len(figures._fields)))
                self.totals.add(sample)
                yield sample
        finally:
            self.drive._check("plextor_end_scan")

    def __repr__(self) -> str:
        return f"<kelmora.Scan {self.kind} of {self.samples} samples on {self.drive.vendor} {self.drive.product}>"


_GOOD, _CHECK_CONDITION = 1, 2  # KELMORA_OUTCOME_GOOD, KELMORA_OUTCOME_CHECK_CONDITION
_READY = UnitReady(True, None, "good")


@functools.lru_cache(maxsize=None)
def _outcome_name(outcome: int) -> str:
    """kelmora_outcome_name, a library constant per class."""
    return _text(_c().kelmora_outcome_name(outcome))


def _raise_unless_completed(failure: Optional[DriveError]) -> None:
    """After a query that found nothing: raises unless the command itself completed."""
    if failure is not None and failure.outcome != "good":
        raise failure


class Drive:
    """One CD/DVD drive of the library's list."""

    def __init__(self, library: Library, record: Any) -> None:
        self._library = library
        self._record = record
        self._c = _c()
        self._lock = threading.Lock()
        struct: DriveStruct = record.contents
        # The record's sense bytes in place, read without a copy of the record.
        self._sense_area = (ctypes.c_ubyte * 16).from_address(ctypes.addressof(struct) + DriveStruct.sense_area.offset)
        self.vendor = _text(struct.vendor).rstrip()
        self.product = _text(struct.product).rstrip()
        self.revision = _text(struct.revision).rstrip()
        self.address = Address(struct.ha_id, struct.target, struct.lun)
        node = ctypes.create_string_buffer(64)
        # The node through which the layer reaches the drive ("/dev/sr0"); None
        # where the layer names none, as the simulated one.
        self.node: Optional[str] = _text(node.value) if self._c.kelmora_drive_node(record, node, 64) else None
        # The largest transfer in bytes the drive's host adapter takes in one
        # command, as start-up learned it; None where the layer does not say.
        self.max_transfer: Optional[int] = self._c.kelmora_max_transfer(record) or None

    def __repr__(self) -> str:
        ha, target, lun = self.address
        return f"<kelmora.Drive {ha}:{target}:{lun} {self.vendor} {self.product} {self.revision}>"

    # ---- how a command is sent and judged ----

    def _enter(self) -> None:
        if not self._library.is_open:
            raise RuntimeError("the library was released; open it again for new drives")
        if not self._lock.acquire(blocking=False):
            raise DriveBusy(f"{self!r} is sending a command for another thread")

    def _send(self, name: str, *arguments: Any) -> tuple[Any, Optional[DriveError]]:
        """The export's result and, when it is 0, how the command ended, read
        before another thread's command on this drive can change it."""
        self._enter()
        try:
            result = getattr(self._c, name)(self._record, *arguments)
            return result, None if result else self._outcome_error(name)
        finally:
            self._lock.release()

    def _outcome_error(self, command: str) -> DriveError:
        outcome = self._c.drive_outcome_class(self._record)
        return DriveError(command, _outcome_name(outcome), _text(self._c.drive_outcome_to_string(self._record)),
                          self._sense() if outcome == _CHECK_CONDITION else None, self._layer_problem())

    def _layer_problem(self) -> Optional[str]:
        """The layer's word on this thread's last request, read before the thread sends another."""
        problem = self._c.kelmora_layer_problem()
        return _text(problem) if problem is not None else None

    def _call(self, name: str, *arguments: Any) -> Any:
        return self._send(name, *arguments)[0]

    def _check(self, name: str, *arguments: Any) -> None:
        failure = self._send(name, *arguments)[1]
        if failure is not None:
            raise failure

    def _sense(self) -> Optional[Sense]:
        area = bytes(self._sense_area)
        if not any(area):
            return None
        return Sense(area[2] & 0x0F, area[12], area[13])

    def _read(self, name: str, length: int, *before: Any, after: tuple[Any, ...] = ()) -> bytes:
        buffer = (ctypes.c_ubyte * length)()
        self._check(name, *before, buffer, *after)
        return bytes(buffer)

    def _ints(self, name: str, count: int, *before: Any, after: tuple[Any, ...] = ()) -> list[int]:
        values = [ctypes.c_int() for _ in range(count)]
        self._check(name, *before, *[ctypes.byref(v) for v in values], *after)
        return [v.value for v in values]

    def _text_out(self, name: str, size: int) -> str:
        text = ctypes.create_string_buffer(size)
        self._check(name, text)
        return _text(text.value)

    # ---- unit ----

    def test_unit_ready(self) -> UnitReady:
        """TEST UNIT READY; not ready is an answer (with its sense), not an error."""
        self._enter()
        try:
            self._c.test_unit_ready(self._record)
            outcome = self._c.drive_outcome_class(self._record)
            if outcome == _GOOD:
                return _READY
            return UnitReady(False, self._sense(), _outcome_name(outcome), self._layer_problem())
        finally:
            self._lock.release()

    @property
    def sense_text(self) -> str:
        """The text of the last command's sense, such as "Medium not present"."""
        return _text(_c().drive_sense_area_to_string(self._record))

    def start_stop_unit(self, start: bool, load_eject: bool) -> None:
        """START STOP UNIT with Immed."""
        self._check("start_stop_unit", int(start), int(load_eject))

    def eject(self) -> None:
        """Opens the tray."""
        self.start_stop_unit(False, True)

    def load(self) -> None:
        """Closes the tray and loads the disc."""
        self.start_stop_unit(True, True)

    # ---- transfers ----

    def read_10(self, lba: int, count: int) -> bytes:
        """READ(10) of count blocks of 2048 bytes from lba."""
        return self._read("read_10", count * BLOCK, after=(lba, count))

    def read_10_into(self, lba: int, count: int, buffer: Union[bytearray, memoryview]) -> None:
        """READ(10) into a caller's writable buffer of at least count * 2048 bytes, without a copy."""
        # A read-only buffer raises TypeError here, a short one ValueError.
        target = (ctypes.c_ubyte * (count * BLOCK)).from_buffer(buffer)
        # _check's steps written out: this is the call a reading loop makes.
        self._enter()
        try:
            if self._c.read_10(self._record, target, lba, count):
                return
            failure = self._outcome_error("read_10")
        finally:
            self._lock.release()
        raise failure

    def read_cd(self, lba: int, count: int, selection: int = 0x10) -> bytes:
        """READ CD of count blocks from lba; selection is CDB byte 9 (0x10: user data)."""
        return self._read("read_cd", count * CD_BLOCK, after=(lba, count, selection))

    def mode_sense(self, page: int, control: int = 0, length: int = 256) -> bytes:
        """MODE SENSE(10) of a page: header, block descriptors, page; cut to the mode data length."""
        answer = self._read("mode_sense", length, page, control, after=(length,))
        return answer[: min(length, int.from_bytes(answer[0:2], "big") + 2)]

    # ---- disc identification ----

    def feature(self, number: int, length: int = 2048) -> Optional[Feature]:
        """GET CONFIGURATION for one feature; None when the drive does not report it."""
        buffer = (ctypes.c_ubyte * length)()
        current = ctypes.c_int()
        found, failure = self._send("get_feature", number, buffer, length, ctypes.byref(current))
        if found:
            data = bytes(buffer)
            return Feature(bool(current.value), data[: min(length, int.from_bytes(data[0:4], "big") + 4)])
        _raise_unless_completed(failure)
        return None

    def feature_ex(self, number: int) -> Optional[Feature]:
        """GET CONFIGURATION for one feature, the whole answer in a block sized by the drive's."""
        holder = GetDataStruct()
        try:
            found, failure = self._send("get_feature_ex", number, ctypes.byref(holder))
            data = ctypes.string_at(holder.data, holder.length) if holder.data else b""
        finally:
            self._c.kelmora_free(ctypes.cast(holder.data, ctypes.c_void_p))
        if found:
            return Feature(True, data, holder.current_profile)
        _raise_unless_completed(failure)
        return None

    def identify(self) -> DiscIdentity:
        """Disc type, book type and layers (determine_disc_type), the current profile and its name, the capacity."""
        disc_type, book_type, layers = (ctypes.c_int(), ctypes.c_int(), ctypes.c_int())
        self._call("determine_disc_type", ctypes.byref(disc_type), ctypes.byref(book_type), ctypes.byref(layers))
        capacity = ctypes.c_int()
        has_capacity = self._call("get_capacity", ctypes.byref(capacity))
        current = ctypes.c_int()
        profile = current.value if self._call("get_current_profile", ctypes.byref(current)) else None
        try:
            kind = DiscType(disc_type.value)
        except ValueError:
            kind = DiscType.UNKNOWN
        return DiscIdentity(profile, profile_name(profile) if profile is not None else None, kind,
                            _book_type(book_type.value), layers.value, capacity.value if has_capacity else None)

    @property
    def current_profile(self) -> int:
        """The MMC profile of the loaded disc (GET CONFIGURATION's Current Profile), 0 when there is none."""
        return self._ints("get_current_profile", 1)[0]

    def disc_status(self) -> Optional[DiscState]:
        """READ DISC INFORMATION, decoded; None when the drive answered with other than standard disc information."""
        values = [ctypes.c_int() for _ in range(3)]
        decoded, failure = self._send("get_disc_status", *[ctypes.byref(v) for v in values])
        if not decoded:
            _raise_unless_completed(failure)
            return None
        status, erasable, sessions = (v.value for v in values)
        return DiscState(DiscStatus(status), bool(erasable), sessions)

    @property
    def capacity(self) -> int:
        """The disc's size in blocks (get_capacity)."""
        return self._ints("get_capacity", 1)[0]

    def read_dvd_structure(self, format: int, layer: int = 0, address: int = 0, length: int = 2056) -> bytes:
        """READ DVD STRUCTURE of a format for a layer, unparsed."""
        if address == 0 and length == 2056:
            return self._read("read_dvd_structure", 2056, format, layer)
        return self._read("read_dvd_structure_ex", length, format, layer, address, after=(length,))

    def read_disc_information(self, length: int = 34) -> bytes:
        """READ DISC INFORMATION, standard disc information, unparsed."""
        return self._read("read_disc_information", length, after=(length,))

    def read_format_capacity(self, length: int = 252) -> bytes:
        """READ FORMAT CAPACITIES, unparsed."""
        return self._read("read_format_capacity", length, after=(length,))

    # ---- speed and performance (kB/s) ----

    @property
    def read_speed(self) -> int:
        """The current read speed of the capabilities page, 0 when the drive did not answer."""
        speed = ctypes.c_int()
        self._call("get_read_speed", ctypes.byref(speed))
        return speed.value

    def set_read_speed(self, speed: int) -> None:
        """SET STREAMING with speed for reading."""
        self._check("set_read_speed", speed)

    def set_write_speed(self, speed: int) -> None:
        """SET STREAMING with speed for writing."""
        self._check("set_write_speed", speed)

    def set_streaming(self, read_speed: int, write_speed: int, exact: bool = False) -> None:
        """SET STREAMING with both speeds."""
        self._check("set_streaming", read_speed, write_speed, int(exact))

    def set_cd_speed(self, read_speed: int, write_speed: int = 0xFFFF) -> None:
        """SET CD SPEED; 0xFFFF asks for the fastest."""
        self._check("set_cd_speed", read_speed, write_speed)

    def nominal_performance(self, read: bool = True, type: int = 0) -> bytes:
        """GET PERFORMANCE (get_nominal_performance), 1024 bytes unparsed."""
        return self._read("get_nominal_performance", 1024, int(read), type)

    def performance(self, data_type: int, type: int, length: int = 1024) -> bytes:
        """GET PERFORMANCE with data_type and type as given, unparsed."""
        return self._read("get_performance", length, 0, data_type, type, after=(length,))

    def capabilities(self) -> Optional[Capabilities]:
        """The capabilities page (MODE SENSE 2A), decoded; None when the answer holds no page long enough."""
        values = [ctypes.c_int() for _ in range(6)]
        decoded, failure = self._send("get_capabilities", *[ctypes.byref(v) for v in values])
        if not decoded:
            _raise_unless_completed(failure)
            return None
        reads, writes, *speeds = (v.value for v in values)
        return Capabilities(Media(reads), Media(writes), *speeds)

    def write_speeds(self) -> list[int]:
        """The write speeds (kB/s) the drive offers for the loaded disc, in its order; empty for a disc it
        cannot write."""
        # GET PERFORMANCE gives at most 50 write speed descriptors.
        speeds = (ctypes.c_int * 50)()
        count = ctypes.c_int()
        self._check("get_write_speeds", speeds, len(speeds), ctypes.byref(count))
        return list(speeds[:count.value])

    # ---- media and drive identity ----

    @property
    def media_maker(self) -> str:
        """The DVD's media maker identifier, empty when the drive gave none."""
        text = ctypes.create_string_buffer(16)
        self._call("get_manufacturer_id", text)
        return _text(text.value)

    @property
    def serial_number(self) -> str:
        """The drive's serial number, empty when it gave none."""
        text = ctypes.create_string_buffer(128)
        self._call("get_drive_serial_number", text)
        return _text(text.value)

    def recording_drive(self) -> str:
        """The drive that recorded the DVD, from its Recording Management Area (get_writer_info)."""
        return self._text_out("get_writer_info", 64)

    def atip(self) -> bytes:
        """READ TOC/PMA/ATIP, format ATIP: the header and the ATIP."""
        block = ctypes.POINTER(ctypes.c_ubyte)()
        length = ctypes.c_int()
        try:
            done, failure = self._send("read_atip", ctypes.byref(block), ctypes.byref(length))
            data = ctypes.string_at(block, length.value + 4) if done and block else b""
        finally:
            self._c.kelmora_free(ctypes.cast(block, ctypes.c_void_p))
        if failure is not None:
            raise failure
        return data

    # ---- book types ----

    def book_types(self, reader: BitsetReader = "permanent") -> BookTypes:
        """The book types of DVD+R, DVD+R DL and DVD+RW: through a dispatcher ("permanent",
        "temporary") or one maker's commands."""
        codes = self._ints(_BITSET_READERS[reader], 3)
        return BookTypes(*(_book_type(code) for code in codes))

    def set_book_types(self, plus_r: int = BookType.UNCHANGED, plus_r_dl: int = BookType.UNCHANGED,
                       plus_rw: int = BookType.UNCHANGED, writer: BitsetWriter = "permanent") -> None:
        """Sets the book types; BookType.UNCHANGED keeps one, BookType.DEFAULT restores the media's own."""
        self._check(_BITSET_WRITERS[writer], int(plus_r), int(plus_r_dl), int(plus_rw))

    # ---- Plextor ----

    def plextor_testwrite(self) -> bool:
        """Whether test write is on."""
        return bool(self._ints("plextor_get_testwrite", 1)[0])

    def set_plextor_testwrite(self, on: bool) -> None:
        """Switches test write on or off."""
        self._check("plextor_set_testwrite", int(on))

    def plextor_gigarec(self, disc: bool = False) -> int:
        """The GigaRec ratio set in the drive, or with disc=True the one the disc was written with."""
        return self._ints("plextor_get_disc_gigarec_setting" if disc else "plextor_get_current_gigarec_setting", 1)[0]

    def set_plextor_gigarec(self, value: int) -> None:
        """Sets the GigaRec ratio to a value of catalogue(SettingKind.GIGAREC_RATIO); 0 is off."""
        self._check("plextor_set_gigarec", value)

    def plextor_powerrec(self) -> tuple[bool, int]:
        """PoweRec: on, and the drive's signed value."""
        on, value = self._ints("plextor_get_powerrec", 2)
        return bool(on), value

    def set_plextor_powerrec(self, on: bool) -> int:
        """Switches PoweRec; returns the answer's 32-bit field."""
        return self._ints("plextor_set_powerrec", 1, int(on))[0]

    def plextor_hidecdr_singlesession(self) -> tuple[bool, bool]:
        """Hide CD-R media and single-session mode."""
        hide, single = self._ints("plextor_get_hidecdr_singlesession", 2)
        return bool(hide), bool(single)

    def set_plextor_hidecdr_singlesession(self, hide: Optional[bool] = None, single: Optional[bool] = None) -> None:
        """Sets hide CD-R media, single-session mode or both; None keeps one as the drive has it."""
        if hide is None and single is None:
            raise ValueError("give hide, single or both")
        if hide is not None and single is not None:
            self._check("plextor_set_hidecdr_singlesession", int(hide), int(single))
        elif hide is not None:
            self._check("plextor_set_hidecdr", int(hide))
        elif single is not None:
            self._check("plextor_set_singlesession", int(single))

    def plextor_speedread(self) -> bool:
        """Whether SpeedRead is on."""
        return bool(self._ints("plextor_get_speedread", 1)[0])

    def set_plextor_speedread(self, on: bool) -> None:
        """Switches SpeedRead on or off."""
        self._check("plextor_set_speedread", int(on))

    def plextor_silent_mode_state(self) -> bytes:
        """The drive's 8 bytes of SilentMode state."""
        return self._read("plextor_get_silent_mode_state", 8)

    def set_plextor_silent_mode_tray_speed(self, a: int, b: int, mode: int, flag: bool) -> None:
        """SilentMode tray speeds."""
        self._check("plextor_set_silent_mode_tray_speed", a, b, mode, int(flag))

    def set_plextor_silent_mode_disc_speed(self, a: int, b: int, c: int, mode: int, flag: bool) -> None:
        """SilentMode disc speeds."""
        self._check("plextor_set_silent_mode_disc_speed", a, b, c, mode, int(flag))

    def disable_plextor_silent_mode(self, flag: bool = False) -> None:
        """SilentMode off: the disc command, then the tray command."""
        self._check("plextor_set_silent_mode_disable", int(flag))

    def plextor_varirec(self, selector: int) -> tuple[bool, int, int]:
        """VariRec for a selector: on, laser power step, strategy."""
        on, value1, value2 = self._ints("plextor_get_varirec", 3, after=(selector,))
        return bool(on), value1, value2

    def set_plextor_varirec(self, on: bool, value1: int, value2: int, selector: int) -> None:
        """Sets VariRec for a selector."""
        self._check("plextor_set_varirec", int(on), value1, value2, selector)

    def plextor_autostrategy(self) -> int:
        """The AutoStrategy mode, 0 to 15."""
        return self._ints("plextor_get_autostrategy", 1)[0]

    def set_plextor_autostrategy(self, mode: int) -> int:
        """Sets the AutoStrategy mode; returns the mode the drive then reports."""
        return self._ints("plextor_set_autostrategy", 1, mode)[0]

    def plextor_autostrategy_db(self) -> list[bytes]:
        """The AutoStrategy database: its entries of 32 bytes each."""
        count = ctypes.c_int(self._ints("plextor_get_autostrategy_db_entry_count", 1)[0])
        answer = self._read("plextor_get_autostrategy_db", count.value * 32 + 8, ctypes.byref(count))
        return [answer[8 + 32 * i: 40 + 32 * i] for i in range(count.value)]

    def modify_plextor_autostrategy_db(self, value1: int, value2: int) -> None:
        """Changes one database entry."""
        self._check("plextor_modify_autostrategy_db", value1, value2)

    def plextor_tla(self) -> str:
        """The drive's TLA code, four characters."""
        return self._text_out("plextor_get_TLA", 5)

    def plextor_ta_test(self, p: int, q: int, r: int, s: int) -> bytes:
        """The TA test's 65534-byte answer, unread."""
        return self._read("plextor_run_TA_test", 65534, after=(p, q, r, s))

    def scan(self, kind: ScanKind, samples: int) -> Scan:
        """A Plextor quality scan of `samples` reads: "cx", "pi", "pif", "jb-dvd" or "jb-cd"."""
        return Scan(self, kind, samples)

    # ---- BenQ ----

    def benq_speedlimit(self) -> bool:
        """Whether the speed limit is on."""
        return bool(self._ints("benq_get_speedlimit", 1)[0])

    def set_benq_speedlimit(self, on: bool) -> None:
        """Switches the speed limit on or off."""
        self._check("benq_set_speedlimit", int(on))

    def benq_testwrite(self) -> bool:
        """Whether test write is on."""
        return bool(self._ints("benq_get_testwrite", 1)[0])

    def set_benq_testwrite(self, on: bool) -> None:
        """Switches test write on or off."""
        self._check("benq_set_testwrite", int(on))

    def benq_wopc(self) -> bool:
        """Whether walking optimum power control is on."""
        return bool(self._ints("benq_get_wopc", 1)[0])

    def set_benq_wopc(self, on: bool) -> None:
        """Switches WOPC on or off."""
        self._check("benq_set_wopc", int(on))


@dataclass(frozen=True)
class LoggedCommand:
    """One command as a simulated drive received it."""

    address: Address
    direction: str  # "in", "out" or "none"
    length: int
    cdb: bytes
    data_out: bytes


class Simulation:
    """The demo drives of ``kelmora --simulate``, and what they were sent."""

    def __init__(self, demo: ctypes.CDLL) -> None:
        self._demo = demo

    def __repr__(self) -> str:
        return "<kelmora.Simulation: the demo drives of kelmora --simulate>"

    def _drive_call(self, name: str, *arguments: Any) -> None:
        if getattr(self._demo, name)(*arguments) == 0:
            raise ValueError(f"{name}: no such drive or disc kind: {arguments!r}")

    def open_tray(self, index: int) -> None:
        """As if the eject button of drive `index` were pressed."""
        self._drive_call("kelmora_demo_open_tray", index)

    def load_disc(self, index: int, kind: str) -> None:
        """Drive `index` holds a disc of the kind named, such as "CD-R" or "DVD+R DL"."""
        self._drive_call("kelmora_demo_load_disc", index, kind.encode())

    def unplug(self, index: int) -> None:
        """As if drive `index` were unplugged: every command ends in a selection time-out."""
        self._drive_call("kelmora_demo_unplug", index)

    def fail_scan_read(self, read: int) -> None:
        """The n-th scan read (from 1) of the Plextor drive fails with MEDIUM ERROR."""
        self._demo.kelmora_demo_fail_scan_read(read)

    def clear_log(self) -> None:
        """Forgets the commands sent so far."""
        self._demo.kelmora_demo_clear_log()

    def log(self) -> list[LoggedCommand]:
        """Every command the drives received since the last clear_log, in order."""
        descriptor, name = tempfile.mkstemp(prefix="kelmora-log-")
        os.close(descriptor)
        try:
            if self._demo.kelmora_demo_write_log(name.encode()) == 0:
                raise OSError(f"the simulated layer could not write its log to {name}")
            lines = Path(name).read_text(encoding="ascii").splitlines()
        finally:
            os.unlink(name)
        commands = []
        for line in lines:
            # "0:0:0 in 2048: 28 00 ... | data-out bytes"
            where, direction, rest = line.split(" ", 2)
            length, _, rest = rest.partition(":")
            cdb, _, data_out = rest.partition("|")
            ha, target, lun = (int(part) for part in where.split(":"))
            commands.append(LoggedCommand(Address(ha, target, lun), direction, int(length),
                                          bytes.fromhex(cdb), bytes.fromhex(data_out)))
        return commands


_open_library: Optional[Library] = None
_open_lock = threading.Lock()


class Library:
    """The started library: its drives, and the simulation when there is one. Use as a context manager."""

    def __init__(self, simulate: bool = False, replay: Optional[Union[str, os.PathLike[str]]] = None) -> None:
        global _open_library
        c = _c()
        self.simulation: Optional[Simulation] = None
        self._replay: Optional[ctypes.CDLL] = None
        self.drives: list[Drive] = []
        self.is_open = False
        with _open_lock:
            if _open_library is not None:
                raise RuntimeError("the library is already open in this process; close it first")
            if simulate or replay is not None:
                self._start_simulation(replay)
            records = ctypes.POINTER(ctypes.POINTER(DriveStruct))()
            count = ctypes.c_int()
            started = c.init_kelmora(ctypes.byref(records), ctypes.byref(count))
            if not started:
                c.release_kelmora()
                raise RuntimeError("init_kelmora found no usable ASPI layer")
            _open_library = self
            self.is_open = True
        self.drives = [Drive(self, records[i]) for i in range(count.value)]

    def _start_simulation(self, replay: Optional[Union[str, os.PathLike[str]]]) -> None:
        modules = _native.simulation_modules()
        # Loaded for every module, so that the library's lookup of the layer by its name finds it.
        ctypes.CDLL(str(modules["layer"]), mode=os.RTLD_GLOBAL | os.RTLD_NOW)
        if replay is None:
            demo = ctypes.CDLL(str(modules["demo"]))
            demo.kelmora_demo_add_drives()
            demo.kelmora_demo_load_disc.argtypes = [ctypes.c_int, ctypes.c_char_p]
            demo.kelmora_demo_write_log.argtypes = [ctypes.c_char_p]
            self.simulation = Simulation(demo)
            return
        drives = ctypes.CDLL(str(modules["drives"]))
        drives.kelmora_sim_replay.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
        drives.kelmora_sim_replay_unsent.restype = ctypes.c_size_t
        drives.kelmora_sim_replay_mismatches.restype = ctypes.c_size_t
        error = ctypes.create_string_buffer(1024)
        if drives.kelmora_sim_replay(os.fsencode(replay), error, len(error)) == 0:
            raise ValueError(_text(error.value))
        self._replay = drives

    @property
    def layer_file(self) -> Optional[Path]:
        """The file of the ASPI layer that start-up kept; None once released, or where the system does not say."""
        path = ctypes.create_string_buffer(4096)
        return Path(os.fsdecode(path.value)) if _c().kelmora_layer_file(path, len(path)) else None

    @property
    def layer_problem(self) -> Optional[str]:
        """Why this thread's last request failed in the system rather than in the drive, as the layer words it;
        None after a request that reached the drive. DriveError.problem carries it for a failed command."""
        problem = _c().kelmora_layer_problem()
        return _text(problem) if problem is not None else None

    def unopened_drives(self) -> list[UnopenedDrive]:
        """The drives the layer found at start-up and could not open, with node and reason."""
        c = _c()
        count = c.kelmora_unopened_drives(None, 0)
        if count <= 0:
            return []
        found = (UnopenedDriveStruct * count)()
        count = min(count, c.kelmora_unopened_drives(found, count))
        return [UnopenedDrive(Address(d.ha_id, d.target, d.lun), _text(d.node), _text(d.problem))
                for d in found[:count]]

    def replay_mismatches(self) -> tuple[int, int]:
        """For a replay: the requests answered otherwise than recorded, and the records no request reached."""
        if self._replay is None:
            raise RuntimeError("not a replay")
        return int(self._replay.kelmora_sim_replay_mismatches()), int(self._replay.kelmora_sim_replay_unsent())

    def close(self) -> None:
        """release_kelmora: the drives take no more commands."""
        global _open_library
        with _open_lock:
            if not self.is_open:
                return
            self.is_open = False
            _c().release_kelmora()
            _open_library = None

    def __enter__(self) -> Library:
        return self

    def __exit__(self, kind: Optional[type[BaseException]], error: Optional[BaseException],
                 trace: Optional[TracebackType]) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self.is_open else "released"
        return f"<kelmora.Library {state}, {len(self.drives)} drives{', simulated' if self.simulation else ''}>"


def open(simulate: bool = False, replay: Optional[Union[str, os.PathLike[str]]] = None) -> Library:
    """Starts the library (init_kelmora): the real ASPI layer, the demo drives of
    ``kelmora --simulate`` (simulate=True), or drives answering from a transcript (replay=PATH)."""
    return Library(simulate, replay)


def version() -> str:
    """The library's version, such as "5.0.1"."""
    word = int(_c().kelmora_get_version_info(0, 0))
    return f"{word >> 16}.{(word >> 8) & 0xFF}.{word & 0xFF}"


def set_debug(on: bool) -> None:
    """Traces every command on standard error and standard output."""
    _c().kelmora_enable_debug_mode(int(on))


def set_silent(on: bool) -> None:
    """Keeps the start-up banner and layer messages off standard output (the default)."""
    _c().kelmora_enable_silent_mode(int(on))


def book_type_name(code: int) -> Optional[str]:
    """The name of a book type code 0 to 15, such as "DVD+R"; None for a marker."""
    name = _c().book_type_to_string(int(code))
    return _text(name) if name is not None else None


def profile_name(profile: int) -> Optional[str]:
    """The name T10 gives an MMC profile number, such as "DVD+R Dual Layer" for 0x2B; None for one without."""
    name = _c().profile_to_string(int(profile))
    return _text(name) if name is not None else None


def catalogue(kind: SettingKind) -> list[tuple[int, str]]:
    """A setting catalogue as (value, text) pairs, in display order."""
    c = _c()
    count = c.get_number_of_settings(int(kind))
    if count < 0:
        raise ValueError(f"no setting catalogue {kind!r}")
    return [(c.index_to_setting(int(kind), i), _text(c.index_to_string(int(kind), i))) for i in range(count)]


def setting_text(kind: SettingKind, value: int) -> Optional[str]:
    """The text of one setting value, such as "1.2x"; None when the catalogue has none."""
    text = _c().setting_to_string(int(kind), value)
    return _text(text) if text is not None else None


__all__ = [
    "Address", "BookType", "BookTypes", "Capabilities", "CdErrors", "DiscIdentity", "DiscState", "DiscStatus",
    "DiscType", "Drive", "DriveBusy", "DriveError", "Feature", "JitterBeta", "Library", "LibraryNotFound",
    "LoggedCommand", "Media", "PiSample", "Sample", "Scan", "ScanTotals", "Sense", "SettingKind", "Simulation",
    "UnitReady", "UnopenedDrive", "book_type_name", "catalogue", "open", "profile_name", "set_debug", "set_silent",
    "setting_text", "version",
]
