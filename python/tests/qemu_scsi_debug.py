"""The binding's cost per call on a scsi_debug device (KDEBUG BINDING-CD) in the
qemu guest (tests/qemu/scsi_debug_steps.sh, step python_binding), beside the
C figures the step's runs of kelmora_guest_bench left in /out."""

from __future__ import annotations

import json
import statistics
from pathlib import Path
from typing import Iterator

import pytest

import kelmora
from qemu_drives import cost_rounds


@pytest.fixture(scope="module")
def drive() -> Iterator[kelmora.Drive]:
    with kelmora.open() as library:
        found = [d for d in library.drives if (d.vendor, d.product) == ("KDEBUG", "BINDING-CD")]
        assert len(found) == 1, library.drives
        yield found[0]


def c_us(name: str) -> float:
    runs = [json.loads(run.read_text())["benchmarks"] for run in sorted(Path("/out").glob("sd-bench-[0-9].json"))]
    figures = [b["library_us"] for run in runs for b in run if b["name"].split("/")[0] == name]
    assert len(figures) == len(runs) == 5, (name, runs)
    return float(statistics.median(figures))


def test_cost_of_the_binding(drive: kelmora.Drive) -> None:
    """Prints the cost per call from Python and from C on the same device, medians of 5 rounds each."""
    assert drive.test_unit_ready().ready
    buffer = bytearray(b"\xA5" * (16 * 2048))
    drive.read_10_into(0, 16, buffer)
    # The device's store starts zeroed.
    assert buffer == bytes(len(buffer))
    rounds = cost_rounds(drive, buffer)
    tur, read, bare_tur, bare_read = (statistics.median(r[i] for r in rounds) for i in range(4))
    c_tur, c_read = c_us("BM_TestUnitReady"), c_us("BM_Read10_16Blocks")
    spread = (f"{min(r[0] for r in rounds):.1f} to {max(r[0] for r in rounds):.1f} us and "
              f"{min(r[1] for r in rounds):.1f} to {max(r[1] for r in rounds):.1f} us")
    line = (f"BENCH scsi_debug python test_unit_ready: {tur:.1f} us, read_10_into 16 blocks: {read:.1f} us ({spread}); "
            f"through ctypes alone {bare_tur:.1f} us and {bare_read:.1f} us (medians of 5 rounds)"
            f"\nBENCH scsi_debug C test_unit_ready: {c_tur:.1f} us, read_10 16 blocks: {c_read:.1f} us (this boot)"
            f"\nBENCH scsi_debug ratio python / C: test_unit_ready {tur / c_tur:.3f}, read_10 16 blocks "
            f"{read / c_read:.3f} (target 1.2)")
    print(line)
    Path("/out/bench-python-scsi_debug.txt").write_text(line + "\n")
