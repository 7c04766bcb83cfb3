"""The binding through the SG_IO layer against qemu's emulated drives, in the
qemu guest (tests/qemu/guest_steps.sh, step python): a CD at 0:0:0, a DVD at
0:3:0 and an empty drive at 1:1:0, the images in KELMORA_QEMU_WORK."""

from __future__ import annotations

import ctypes
import json
import os
import statistics
import time
from pathlib import Path
from typing import Callable, Iterator

import pytest

import kelmora

WORK = Path(os.environ.get("KELMORA_QEMU_WORK", "/nonexistent"))
CD, DVD, EMPTY = (0, 0, 0), (0, 3, 0), (1, 1, 0)


@pytest.fixture(scope="module")
def library() -> Iterator[kelmora.Library]:
    with kelmora.open() as started:
        yield started


def drive_at(library: kelmora.Library, address: tuple[int, int, int]) -> kelmora.Drive:
    for drive in library.drives:
        if drive.address == address:
            return drive
    pytest.fail(f"no drive at {address}: {library.drives}")


def blocks(image: str, lba: int, count: int) -> bytes:
    with open(WORK / image, "rb") as disc:
        disc.seek(lba * 2048)
        return disc.read(count * 2048)


def test_the_three_qemu_drives_are_listed(library: kelmora.Library) -> None:
    assert sorted(d.address for d in library.drives) == [CD, DVD, EMPTY]
    assert {d.vendor for d in library.drives} == {"QEMU"}
    # The SG_IO layer names each drive's node.
    assert all(d.node is not None and d.node.startswith("/dev/sr") for d in library.drives), [d.node for d in library.drives]


@pytest.mark.parametrize("address,image,lba,count", [
    (CD, "cd.iso", 16, 1), (CD, "cd.iso", 20, 256), (DVD, "dvd.img", 100, 16), (DVD, "dvd.img", 3 * 2048 + 100, 5)],
    ids=["CD volume descriptor", "256 CD blocks", "DVD pattern", "DVD last pattern copy"])
def test_read_10_returns_the_images_blocks(library: kelmora.Library, address: tuple[int, int, int], image: str,
                                            lba: int, count: int) -> None:
    drive = drive_at(library, address)
    expected = blocks(image, lba, count)
    assert drive.read_10(lba, count) == expected
    buffer = bytearray(b"\xA5" * len(expected))
    drive.read_10_into(lba, count, buffer)
    assert buffer == expected


def test_an_empty_drive_and_an_ejected_one_say_medium_not_present(library: kelmora.Library) -> None:
    empty = drive_at(library, EMPTY).test_unit_ready()
    assert not empty.ready and empty.sense is not None and empty.sense[:2] == (0x02, 0x3A)
    cd = drive_at(library, CD)
    cd.eject()
    try:
        ejected = cd.test_unit_ready()
        assert not ejected.ready and ejected.sense is not None and ejected.sense[:2] == (0x02, 0x3A)
        with pytest.raises(kelmora.DriveError) as raised:
            cd.read_10(16, 1)
        assert raised.value.outcome == "check_condition" and raised.value.sense is not None
        assert raised.value.sense[:2] == (0x02, 0x3A)
    finally:
        cd.load()
    # The reloaded disc: a unit attention first, then ready.
    assert any(cd.test_unit_ready().ready for _ in range(10))


def per_call_us(call: Callable[[], object], calls: int) -> float:
    begin = time.perf_counter()
    for _ in range(calls):
        call()
    return (time.perf_counter() - begin) * 1e6 / calls


def cost_rounds(drive: kelmora.Drive, buffer: bytearray) -> list[tuple[float, float, float, float]]:
    """Five rounds of the cost per call, in us, of test_unit_ready and read_10_into of 16 blocks through the
    binding, then of the same two exports through ctypes alone, without the binding's checks."""
    c, record = drive._c, drive._record
    target = (ctypes.c_ubyte * len(buffer)).from_buffer(buffer)
    return [(per_call_us(drive.test_unit_ready, 3000), per_call_us(lambda: drive.read_10_into(0, 16, buffer), 1000),
             per_call_us(lambda: c.test_unit_ready(record), 3000),
             per_call_us(lambda: c.read_10(record, target, 0, 16), 1000))
            for _ in range(5)]


def test_cost_of_the_binding(library: kelmora.Library) -> None:
    """Prints the cost per call from Python beside the guest benchmark's C figure of this boot."""
    cd = drive_at(library, CD)
    rounds = cost_rounds(cd, bytearray(16 * 2048))
    tur, read, bare_tur, bare_read = (statistics.median(r[i] for r in rounds) for i in range(4))
    line = (f"BENCH python test_unit_ready: {tur:.1f} us, read_10_into 16 blocks: {read:.1f} us; through ctypes alone "
            f"{bare_tur:.1f} us and {bare_read:.1f} us (medians of 5 rounds)")
    c_runs = [json.loads(run.read_text())["benchmarks"] for run in sorted(Path("/out").glob("bench-[0-9].json"))]
    if c_runs:
        def c_us(name: str) -> float:
            return float(statistics.median(
                b["library_us"] for run in c_runs for b in run if b["name"].split("/")[0] == name))
        c_tur, c_read = c_us("BM_TestUnitReady"), c_us("BM_Read10_16Blocks")
        line += (f"\nBENCH C test_unit_ready: {c_tur:.1f} us, read_10 16 blocks: {c_read:.1f} us (this boot's benchmark)"
                 f"\nBENCH ratio python / C: test_unit_ready {tur / c_tur:.3f}, read_10 16 blocks {read / c_read:.3f}")
    print(line)
    Path("/out/bench-python.txt").write_text(line + "\n")
