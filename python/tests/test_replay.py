"""The binding against drives that answer from a transcript."""

from __future__ import annotations

from pathlib import Path

import pytest

import kelmora

INQUIRY = bytes([0x05, 0x80, 0x05, 0x32, 0x5B, 0, 0, 0]) + b"PLEXTOR DVDR   PX-716A  1.11"
TUR = '"cdb":"00 00 00 00 00 00","length":0,"returned":"01","status":"01","ha_status":"00","target_status":"00"'


def transcript(folder: Path, *requests: str) -> Path:
    lines = [
        '{"kelmora_transcript":1,"layer":"libwnaspi32.so","support_info":"00000001"}',
        f'{{"device":"0:3:0","type":5,"inquiry":"{INQUIRY.hex(" ").upper()}"}}',
        '{"kind":"exec","address":"0:3:0","flags":"48","cdb":"12 00 00 00 FF 00","length":255,"returned":"01",'
        f'"status":"01","ha_status":"00","target_status":"00","data_in":"{INQUIRY.hex(" ").upper()}"}}',
        '{"kind":"timeouts","address":"0:3:0","flags":"10","timeout":20,"returned":"01","status":"01"}',
    ]
    path = folder / "t.jsonl"
    path.write_text("\n".join(lines + list(requests)) + "\n", encoding="ascii")
    return path


def test_a_replayed_drive_answers_as_recorded(tmp_path: Path) -> None:
    path = transcript(tmp_path, '{"kind":"exec","address":"0:3:0","flags":"40",' + TUR + "}")
    with kelmora.open(replay=path) as library:
        [drive] = library.drives
        assert (drive.vendor, drive.product, drive.address) == ("PLEXTOR", "DVDR   PX-716A", (0, 3, 0))
        assert drive.test_unit_ready().ready
        assert library.replay_mismatches() == (0, 0)


def test_another_request_than_recorded_raises_and_is_counted(tmp_path: Path) -> None:
    path = transcript(tmp_path, '{"kind":"exec","address":"0:3:0","flags":"40",' + TUR + "}")
    with kelmora.open(replay=path) as library:
        with pytest.raises(kelmora.DriveError) as raised:
            library.drives[0].read_10(0, 1)
        assert raised.value.sense == (0x05, 0x24, 0x00)
        assert library.replay_mismatches() == (1, 0)


def test_a_broken_transcript_is_refused_with_its_line(tmp_path: Path) -> None:
    path = transcript(tmp_path, '{"kind":"exec","address":"0:3:0"')
    with pytest.raises(ValueError, match="line 5: "):
        kelmora.open(replay=path)


def exec_in(cdb: str, length: int, data: str) -> str:
    return ('{"kind":"exec","address":"0:3:0","flags":"48",'
            f'"cdb":"{cdb}","length":{length},"returned":"01","status":"01","ha_status":"00",'
            f'"target_status":"00","data_in":"{data}"}}')


def test_answers_that_cannot_be_decoded_give_none(tmp_path: Path) -> None:
    path = transcript(
        tmp_path,
        # Disc information of data type 001b (track resources), not the standard kind.
        exec_in("51 00 00 00 00 00 00 00 22 00", 34, "00 0A 20 00 01 01 01 00 00 00 00 00"),
        # A capabilities page of two bytes, too short for the speeds.
        exec_in("5A 00 2A 00 00 00 00 01 00 00", 256, "00 0C 00 00 00 00 00 00 2A 02 3B 33"))
    with kelmora.open(replay=path) as library:
        drive = library.drives[0]
        assert drive.disc_status() is None
        assert drive.capabilities() is None
        assert library.replay_mismatches() == (0, 0)
