"""The binding against the demo drives: what each drive receives, and what the caller gets back."""

from __future__ import annotations

import ctypes
import os
import subprocess
import sys
import threading
from pathlib import Path
from typing import Callable

import pytest

import kelmora
from conftest import BENQ, LG, NEC, PLAIN, PLEXTOR

Call = Callable[[kelmora.Drive], object]


def test_the_demo_drives_are_listed_with_their_identity(library: kelmora.Library) -> None:
    listed = [(d.vendor, d.product, d.revision, d.address) for d in library.drives]
    assert listed == [
        ("PLEXTOR", "DVDR   PX-SIM716", "1.09", (0, 0, 0)),
        ("LG", "DVD-RAM SIM4167", "DL13", (0, 1, 0)),
        ("NEC", "DVD_RW ND-S3550A", "1.05", (0, 2, 0)),
        ("BENQ", "DVD DD DW S1640", "BSLB", (1, 0, 0)),
        ("SIMDRIVE", "DVD-RW SD-1610", "1.00", (1, 1, 0)),
    ]
    assert repr(library.drives[PLEXTOR]) == "<kelmora.Drive 0:0:0 PLEXTOR DVDR   PX-SIM716 1.09>"
    # The simulated layer names no nodes.
    assert [d.node for d in library.drives] == [None] * 5


# (what the caller does, the CDB the drive receives, direction, transfer length)
COMMANDS: list[tuple[str, Call, str, str, int]] = [
    ("test_unit_ready", lambda d: d.test_unit_ready(), "00 00 00 00 00 00", "none", 0),
    ("read_10", lambda d: d.read_10(300, 1), "28 00 00 00 01 2C 00 00 01 00", "in", 2048),
    ("read_10 of 255 blocks", lambda d: d.read_10(0x10203, 255), "28 00 00 01 02 03 00 00 FF 00", "in", 255 * 2048),
    ("read_cd", lambda d: d.read_cd(16, 2, 0xF8), "BE 00 00 00 00 10 00 00 02 F8 00 00", "in", 6144),
    ("mode_sense changeable", lambda d: d.mode_sense(0x2A, 1, 40), "5A 00 6A 00 00 00 00 00 28 00", "in", 40),
    ("eject", lambda d: d.eject(), "1B 01 00 00 02 00", "in", 0),
    ("load", lambda d: d.load(), "1B 01 00 00 03 00", "in", 0),
    ("start_stop_unit spin up", lambda d: d.start_stop_unit(True, False), "1B 01 00 00 01 00", "in", 0),
    ("current_profile", lambda d: d.current_profile, "46 02 00 00 00 00 00 00 08 00", "in", 8),
    ("disc_status", lambda d: d.disc_status(), "51 00 00 00 00 00 00 00 22 00", "in", 34),
    ("capabilities", lambda d: d.capabilities(), "5A 00 2A 00 00 00 00 01 00 00", "in", 256),
    ("write_speeds", lambda d: d.write_speeds(), "AC 00 00 00 00 00 00 00 00 32 03 00", "in", 8 + 50 * 16),
]


@pytest.mark.parametrize("call,cdb,direction,length", [c[1:] for c in COMMANDS], ids=[c[0] for c in COMMANDS])
def test_each_call_sends_its_command(library: kelmora.Library, simulation: kelmora.Simulation, call: Call,
                                     cdb: str, direction: str, length: int) -> None:
    drive = library.drives[PLAIN]
    call(drive)
    sent = simulation.log()
    assert [(c.address, c.cdb.hex(" ").upper(), c.direction, c.length) for c in sent] == [
        ((1, 1, 0), cdb, direction, length)]


def test_read_10_into_fills_the_callers_buffer_with_what_read_10_returns(
        library: kelmora.Library, simulation: kelmora.Simulation) -> None:
    drive = library.drives[PLEXTOR]
    expected = drive.read_10(16, 4)
    assert len(expected) == 4 * 2048 and expected != bytes(len(expected))
    whole = bytearray(4 * 2048)
    drive.read_10_into(16, 4, whole)
    assert whole == expected
    # A window of a larger buffer: the bytes around it stay as they were.
    larger = bytearray(b"\xEE" * (6 * 2048))
    drive.read_10_into(16, 4, memoryview(larger)[2048:5 * 2048])
    assert larger[2048:5 * 2048] == expected
    assert larger[:2048] == b"\xEE" * 2048 and larger[5 * 2048:] == b"\xEE" * 2048
    assert [c.cdb.hex() for c in simulation.log()] == ["28000000001000000400"] * 3


@pytest.mark.parametrize("buffer,error", [(bytes(8192), TypeError), (bytearray(8191), ValueError)],
                         ids=["read-only", "one byte short"])
def test_read_10_into_a_buffer_it_cannot_fill_sends_nothing(
        library: kelmora.Library, simulation: kelmora.Simulation, buffer: bytearray, error: type[Exception]) -> None:
    with pytest.raises(error):
        library.drives[PLEXTOR].read_10_into(0, 4, buffer)
    assert simulation.log() == []


# drive: (disc type, book type, layers, profile)
DISCS = [
    (PLEXTOR, kelmora.DiscType.DVD_PLUS_R, kelmora.BookType.DVD_PLUS_R, 1, 0x1B),
    (LG, kelmora.DiscType.DVD_PLUS_R_DL, kelmora.BookType.DVD_PLUS_R_DL, 2, 0x2B),
    (NEC, kelmora.DiscType.DVD_PLUS_RW, kelmora.BookType.DVD_PLUS_RW, 1, 0x1A),
    (BENQ, kelmora.DiscType.DVD_R, kelmora.BookType.DVD_R, 1, 0x11),
    (PLAIN, kelmora.DiscType.CD_R, kelmora.BookType.DVD_ROM, 1, 0x09),
]


@pytest.mark.parametrize("index,disc_type,book_type,layers,profile", DISCS, ids=[str(d[1].name) for d in DISCS])
def test_identify_gives_the_loaded_disc(library: kelmora.Library, index: int, disc_type: kelmora.DiscType,
                                        book_type: kelmora.BookType, layers: int, profile: int) -> None:
    identity = library.drives[index].identify()
    assert (identity.disc_type, identity.book_type, identity.layers, identity.profile) == (
        disc_type, book_type, layers, profile)
    assert identity.profile_name == kelmora.profile_name(profile) and identity.profile_name is not None
    assert type(identity.disc_type) is kelmora.DiscType
    assert identity.capacity == library.drives[index].capacity and identity.capacity is not None


def test_an_empty_tray_raises_with_the_sense_and_test_unit_ready_answers(
        library: kelmora.Library, simulation: kelmora.Simulation) -> None:
    drive = library.drives[PLAIN]
    simulation.open_tray(PLAIN)
    with pytest.raises(kelmora.DriveError) as raised:
        drive.read_10(0, 1)
    assert (raised.value.command, raised.value.outcome, raised.value.sense) == (
        "read_10", "check_condition", (0x02, 0x3A, 0x02))
    assert raised.value.text == drive.sense_text == "Medium not present - tray open"
    assert drive.test_unit_ready() == kelmora.UnitReady(False, kelmora.Sense(0x02, 0x3A, 0x02), "check_condition")
    identity = drive.identify()
    assert (identity.capacity, identity.profile, identity.profile_name) == (None, 0, "No current profile")
    for read in (drive.disc_status, drive.write_speeds):
        with pytest.raises(kelmora.DriveError) as raised:
            read()
        assert raised.value.sense == (0x02, 0x3A, 0x02)


def test_an_unplugged_drive_raises_a_host_adapter_error_without_sense(
        library: kelmora.Library, simulation: kelmora.Simulation) -> None:
    simulation.unplug(NEC)
    with pytest.raises(kelmora.DriveError) as raised:
        library.drives[NEC].mode_sense(0x2A)
    assert (raised.value.outcome, raised.value.sense) == ("host_adapter", None)
    assert "selection time-out" in raised.value.text
    ready = library.drives[NEC].test_unit_ready()
    assert (ready.ready, ready.sense, ready.outcome) == (False, None, "host_adapter")


def test_a_scan_stopped_by_break_is_ended_and_totals_what_was_read(
        library: kelmora.Library, simulation: kelmora.Simulation) -> None:
    simulation.load_disc(PLEXTOR, "CD-R")
    simulation.clear_log()
    scan = library.drives[PLEXTOR].scan("cx", 100)
    read = []
    for sample in scan:
        read.append(sample)
        if len(read) == 3:
            break
    assert all(isinstance(s, kelmora.CdErrors) for s in read)
    assert scan.totals.samples == 3
    assert scan.totals.sums == {name: sum(getattr(s, name) for s in read) for name in ("c1", "cu", "c2")}
    assert scan.totals.maxima["c1"] == max(s[0] for s in read)
    cdbs = [c.cdb[:2].hex() for c in simulation.log()]
    assert cdbs == ["ea15", "ea16", "ea16", "ea16", "ea17"]


def test_a_failed_scan_read_raises_and_the_scan_is_still_ended(
        library: kelmora.Library, simulation: kelmora.Simulation) -> None:
    simulation.fail_scan_read(2)
    samples = []
    with pytest.raises(kelmora.DriveError) as raised:
        for sample in library.drives[PLEXTOR].scan("pi", 10):
            samples.append(sample)
    assert (raised.value.command, raised.value.sense) == ("plextor_read_pi_info", (0x03, 0x11, 0x00))
    assert len(samples) == 1
    assert simulation.log()[-1].cdb[:2] == b"\xEA\x17"


def test_book_types_written_on_a_plextor_read_back(library: kelmora.Library, simulation: kelmora.Simulation) -> None:
    drive = library.drives[PLEXTOR]
    assert drive.book_types() == (kelmora.BookType.DVD_PLUS_R, kelmora.BookType.DVD_PLUS_R_DL,
                                  kelmora.BookType.UNSUPPORTED)
    simulation.clear_log()
    drive.set_book_types(plus_r=kelmora.BookType.DVD_ROM, writer="plextor")
    # DVD+R as DVD-ROM; DVD+R DL sent again as it was, its own type.
    assert [c.cdb.hex(" ").upper() for c in simulation.log() if c.cdb[:2] == b"\xE9\x10"] == [
        "E9 10 22 0A 00 01 00 00 00 08 00 00", "E9 10 22 0E 00 00 00 00 00 08 00 00"]
    assert drive.book_types("plextor").plus_r == kelmora.BookType.DVD_ROM
    assert kelmora.book_type_name(kelmora.BookType.DVD_PLUS_R_DL) == "DVD+R DL"
    assert kelmora.book_type_name(kelmora.BookType.UNCHANGED) is None


def test_a_maker_command_on_another_makers_drive_raises(library: kelmora.Library) -> None:
    with pytest.raises(kelmora.DriveError) as raised:
        library.drives[PLAIN].plextor_tla()
    assert raised.value.command == "plextor_get_TLA"


def test_catalogues_are_value_and_text_pairs() -> None:
    gigarec = kelmora.catalogue(kelmora.SettingKind.GIGAREC_RATIO)
    assert gigarec[0] == (131, "0.6x") and (0, "off") in gigarec
    assert all(kelmora.setting_text(kelmora.SettingKind.GIGAREC_RATIO, v) == t for v, t in gigarec)
    with pytest.raises(ValueError):
        kelmora.catalogue(99)  # type: ignore[arg-type]


def test_different_drives_from_different_threads_at_once(library: kelmora.Library) -> None:
    results: dict[int, bytes] = {}
    errors: list[BaseException] = []

    def read(index: int) -> None:
        try:
            for _ in range(50):
                results[index] = library.drives[index].read_10(0, 1)
        except BaseException as error:  # reported to the test's thread
            errors.append(error)

    threads = [threading.Thread(target=read, args=(i,)) for i in (PLEXTOR, LG, NEC, BENQ)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == [] and len(results) == 4


def test_a_second_open_and_a_drive_after_release_raise() -> None:
    with kelmora.open(simulate=True) as library:
        with pytest.raises(RuntimeError, match="already open"):
            kelmora.open(simulate=True)
        drive = library.drives[0]
    with pytest.raises(RuntimeError, match="released"):
        drive.test_unit_ready()
    assert repr(library) == "<kelmora.Library released, 5 drives, simulated>"


def test_a_library_that_is_not_there_is_named_in_the_error(tmp_path: Path) -> None:
    missing = tmp_path / "libkelmora.so.5"
    program = "import kelmora\ntry:\n    kelmora.version()\nexcept kelmora.LibraryNotFound as e:\n    print(e)\n"
    shown = subprocess.run([sys.executable, "-c", program], env={**os.environ, "KELMORA_LIBRARY": str(missing)},
                           capture_output=True, text=True, check=True).stdout
    assert shown.startswith(f"the kelmora library was not found in KELMORA_LIBRARY; looked at: {missing} (")


# (drive, reader, writer) of the on/off options: what is written reads back.
SWITCHES: list[tuple[str, int, Callable[[kelmora.Drive], bool], Callable[[kelmora.Drive, bool], None]]] = [
    ("plextor testwrite", PLEXTOR, lambda d: d.plextor_testwrite(), lambda d, on: d.set_plextor_testwrite(on)),
    ("plextor speedread", PLEXTOR, lambda d: d.plextor_speedread(), lambda d, on: d.set_plextor_speedread(on)),
    ("benq speedlimit", BENQ, lambda d: d.benq_speedlimit(), lambda d, on: d.set_benq_speedlimit(on)),
    ("benq testwrite", BENQ, lambda d: d.benq_testwrite(), lambda d, on: d.set_benq_testwrite(on)),
    ("benq wopc", BENQ, lambda d: d.benq_wopc(), lambda d, on: d.set_benq_wopc(on)),
]


@pytest.mark.parametrize("index,read,write", [s[1:] for s in SWITCHES], ids=[s[0] for s in SWITCHES])
def test_an_option_written_reads_back(library: kelmora.Library, index: int, read: Callable[[kelmora.Drive], bool],
                                      write: Callable[[kelmora.Drive, bool], None]) -> None:
    drive = library.drives[index]
    for on in (True, False, True):
        write(drive, on)
        assert read(drive) is on


def test_hide_cdr_and_single_session_are_set_alone_or_together(library: kelmora.Library) -> None:
    drive = library.drives[PLEXTOR]
    drive.set_plextor_hidecdr_singlesession(hide=True, single=False)
    assert drive.plextor_hidecdr_singlesession() == (True, False)
    drive.set_plextor_hidecdr_singlesession(single=True)
    assert drive.plextor_hidecdr_singlesession() == (True, True)
    drive.set_plextor_hidecdr_singlesession(hide=False)
    assert drive.plextor_hidecdr_singlesession() == (False, True)
    with pytest.raises(ValueError):
        drive.set_plextor_hidecdr_singlesession()


# disc loaded into the plain drive: its profile and name, its disc status, the write speeds offered
LOADED = [
    ("CD-R", 0x09, "CD-R", kelmora.DiscState(kelmora.DiscStatus.COMPLETE, False, 1), [7056, 5645, 4234]),
    ("CD-RW", 0x0A, "CD-RW", kelmora.DiscState(kelmora.DiscStatus.COMPLETE, True, 1), [7056, 5645, 4234]),
    ("CD-ROM", 0x08, "CD-ROM", kelmora.DiscState(kelmora.DiscStatus.COMPLETE, False, 1), []),
    ("DVD-RW", 0x14, "DVD-RW Sequential Recording", kelmora.DiscState(kelmora.DiscStatus.COMPLETE, True, 1),
     [22160, 11080, 5540]),
    # A profile the library has no disc type for still has its name.
    ("DVD+RW DL", 0x2A, "DVD+RW Dual Layer", kelmora.DiscState(kelmora.DiscStatus.COMPLETE, True, 1),
     [22160, 11080, 5540]),
]


@pytest.mark.parametrize("kind,profile,name,state,speeds", LOADED, ids=[d[0] for d in LOADED])
def test_the_loaded_disc_is_decoded(library: kelmora.Library, simulation: kelmora.Simulation, kind: str,
                                    profile: int, name: str, state: kelmora.DiscState, speeds: list[int]) -> None:
    drive = library.drives[PLAIN]
    simulation.load_disc(PLAIN, kind)
    assert drive.current_profile == profile
    assert (drive.identify().profile, drive.identify().profile_name) == (profile, name)
    decoded = drive.disc_status()
    assert decoded == state and decoded is not None and type(decoded.status) is kelmora.DiscStatus
    assert drive.write_speeds() == speeds


def test_profile_names_and_a_number_without_one() -> None:
    assert [kelmora.profile_name(p) for p in (0x00, 0x1A, 0x2B, 0x7777, -1)] == [
        "No current profile", "DVD+RW", "DVD+R Dual Layer", None, None]


@pytest.mark.parametrize("index,speed", [(PLEXTOR, 22160), (PLAIN, 7056)], ids=["dvd", "cd"])
def test_capabilities_give_the_media_bits_and_speeds(library: kelmora.Library, index: int, speed: int) -> None:
    media = kelmora.Media
    assert library.drives[index].capabilities() == kelmora.Capabilities(
        media.CD_R | media.CD_RW | media.DVD_ROM | media.DVD_R | media.DVD_RAM,
        media.CD_R | media.CD_RW | media.DVD_R | media.DVD_RAM, speed, speed, speed, speed)


def test_the_layers_word_on_drives_it_could_not_open_and_on_a_failed_request(
        library: kelmora.Library, simulation: kelmora.Simulation, layer_knowledge: ctypes.CDLL) -> None:
    assert library.unopened_drives() == [] and library.layer_problem is None
    layer_knowledge.kelmora_test_add_unopened(0, 3, 0, b"/dev/sr3", b"cannot open /dev/sr3: Permission denied")
    layer_knowledge.kelmora_test_add_unopened(1, 2, 1, b"/dev/sg9", b"cannot open /dev/sg9: No such device")
    assert library.unopened_drives() == [
        kelmora.UnopenedDrive(kelmora.Address(0, 3, 0), "/dev/sr3", "cannot open /dev/sr3: Permission denied"),
        kelmora.UnopenedDrive(kelmora.Address(1, 2, 1), "/dev/sg9", "cannot open /dev/sg9: No such device"),
    ]
    simulation.unplug(NEC)
    with pytest.raises(kelmora.DriveError) as raised:
        library.drives[NEC].read_10(0, 1)
    assert raised.value.problem is None
    layer_knowledge.kelmora_test_set_problem(b"cannot open /dev/sr2: Permission denied")
    with pytest.raises(kelmora.DriveError) as raised:
        library.drives[NEC].read_10(0, 1)
    assert raised.value.problem == library.layer_problem == "cannot open /dev/sr2: Permission denied"
    assert str(raised.value).endswith(": cannot open /dev/sr2: Permission denied")
    assert library.drives[NEC].test_unit_ready().problem == "cannot open /dev/sr2: Permission denied"


def test_the_layer_file_is_the_simulated_layer_while_the_library_is_open(library: kelmora.Library) -> None:
    layer = library.layer_file
    assert layer is not None and layer.is_file()
    assert layer.resolve() == kelmora._native.simulation_modules()["layer"].resolve()
    library.close()
    assert library.layer_file is None


def test_the_largest_transfer_is_the_one_start_up_learned(layer_knowledge: ctypes.CDLL) -> None:
    with kelmora.open(simulate=True) as library:
        assert [d.max_transfer for d in library.drives] == [None] * 5
    # The simulated layer stays loaded with its drives, and start-up finds it again by its name.
    layer_knowledge.kelmora_test_set_max_transfer(1, 32768)
    with kelmora.open() as library:
        assert [(d.address, d.max_transfer) for d in library.drives] == [
            ((0, 0, 0), None), ((0, 1, 0), None), ((0, 2, 0), None), ((1, 0, 0), 32768), ((1, 1, 0), 32768)]
