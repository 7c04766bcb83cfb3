"""The binding against a layer that holds every drive command (the never_completes
variant) or answers each 0.7 s late (completes_late), with the library built to
give up after 300 ms: a command that gets no answer raises, a late answer never
reaches the caller's buffer, and a drive busy in one thread refuses another.

Run in a process of its own: KELMORA_LIBRARY names the short-wait library,
KELMORA_TEST_LAYER the variant."""

from __future__ import annotations

import ctypes
import os
import threading
import time
from typing import Iterator

import pytest

import kelmora
from kelmora import _native


@pytest.fixture
def library() -> Iterator[kelmora.Library]:
    # The variant is the layer init_kelmora finds by its name; the demo drives stand behind it.
    ctypes.CDLL(os.environ["KELMORA_TEST_LAYER"], mode=os.RTLD_GLOBAL | os.RTLD_NOW)
    ctypes.CDLL(str(_native.simulation_modules()["demo"])).kelmora_demo_add_drives()
    with kelmora.open() as started:
        assert len(started.drives) == 5
        yield started


def test_a_command_never_answered_raises_and_the_drive_takes_no_more(library: kelmora.Library) -> None:
    drive = library.drives[0]
    buffer = bytearray(b"\x11" * 2048)
    began = time.monotonic()
    with pytest.raises(kelmora.DriveError) as raised:
        drive.read_10_into(0, 1, buffer)
    assert time.monotonic() - began < 5
    assert (raised.value.outcome, raised.value.command, raised.value.sense) == ("no_answer", "read_10", None)
    assert buffer == b"\x11" * 2048, "the held request never had the caller's buffer"
    with pytest.raises(kelmora.DriveError) as again:
        drive.mode_sense(0x2A)
    assert again.value.outcome == "not_sent"
    assert drive.test_unit_ready().outcome == "not_sent"


def test_a_late_answer_never_reaches_the_callers_buffer(library: kelmora.Library) -> None:
    buffer = bytearray(b"\x11" * 4 * 2048)
    with pytest.raises(kelmora.DriveError) as raised:
        library.drives[2].read_10_into(0, 4, memoryview(buffer))
    assert raised.value.outcome == "no_answer"
    time.sleep(1.0)  # past the late variant's answer
    assert buffer == b"\x11" * 4 * 2048


def test_one_drive_from_two_threads_at_once_raises_drive_busy(library: kelmora.Library) -> None:
    drive = library.drives[1]
    inside = threading.Event()
    failures: list[BaseException] = []

    def hold() -> None:
        inside.set()
        try:
            drive.read_10(0, 1)
        except kelmora.DriveError as error:
            failures.append(error)

    holder = threading.Thread(target=hold)
    holder.start()
    inside.wait()
    time.sleep(0.1)  # well inside the 300 ms the library waits for the layer
    with pytest.raises(kelmora.DriveBusy):
        drive.test_unit_ready()
    holder.join()
    assert [type(f) for f in failures] == [kelmora.DriveError]
