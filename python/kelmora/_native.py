"""Finding and loading the kelmora library, and the prototypes of its exports."""

from __future__ import annotations

import ctypes
import json
import os
import sys
from pathlib import Path
from typing import Any, Optional

__all__ = ["LibraryNotFound", "DriveStruct", "UnopenedDriveStruct", "load_library", "library_path",
           "simulation_modules"]

if sys.platform == "win32":
    SYSTEM_NAME = "kelmora.dll"
else:
    SYSTEM_NAME = "libkelmora.so.5"

# Written by the build beside its copy of this package: where the build put
# the library and the simulated layer's modules.
BUILD_TREE_FILE = Path(__file__).with_name("build_tree.json")


class LibraryNotFound(ImportError):
    """The kelmora library was found nowhere; the message names every place looked at."""


class DriveStruct(ctypes.Structure):
    """The caller's part of a DRIVE_STRUCT: identity, address and the last sense."""

    _pack_ = 1
    _fields_ = [
        ("vendor", ctypes.c_char * 9),
        ("product", ctypes.c_char * 17),
        ("revision", ctypes.c_char * 5),
        ("ha_id", ctypes.c_ubyte),
        ("target", ctypes.c_ubyte),
        ("lun", ctypes.c_ubyte),
        ("sense_area", ctypes.c_ubyte * 16),
    ]


class GetDataStruct(ctypes.Structure):
    """GET_DATA_STRUCT as a C caller holds it."""

    _fields_ = [
        ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("length", ctypes.c_int32),
        ("current_profile", ctypes.c_int32),
    ]


class UnopenedDriveStruct(ctypes.Structure):
    """KELMORA_UNOPENED_DRIVE: a drive the layer found and could not open. Bytes only, no padding."""

    _fields_ = [
        ("ha_id", ctypes.c_ubyte),
        ("target", ctypes.c_ubyte),
        ("lun", ctypes.c_ubyte),
        ("node", ctypes.c_char * 64),
        ("problem", ctypes.c_char * 512),
    ]


_D = ctypes.POINTER(DriveStruct)
_I = ctypes.c_int
_PI = ctypes.POINTER(ctypes.c_int)
_PB = ctypes.POINTER(ctypes.c_ubyte)
_U32 = ctypes.c_uint32
_S = ctypes.c_char_p

# name: (result, arguments)
PROTOTYPES: dict[str, tuple[Any, list[Any]]] = {
    "init_kelmora": (ctypes.c_bool, [ctypes.POINTER(ctypes.POINTER(_D)), _PI]),
    "release_kelmora": (None, []),
    "kelmora_free": (None, [ctypes.c_void_p]),
    "kelmora_get_version_info": (_I, [_U32, _U32]),
    "kelmora_enable_debug_mode": (_I, [_I]),
    "kelmora_enable_silent_mode": (_I, [_I]),
    "test_unit_ready": (_I, [_D]),
    "drive_sense_area_to_string": (_S, [_D]),
    "drive_outcome_class": (_I, [_D]),
    "kelmora_outcome_name": (_S, [_I]),
    "drive_outcome_to_string": (_S, [_D]),
    "kelmora_layer_problem": (_S, []),
    "kelmora_layer_file": (_I, [ctypes.c_char_p, _I]),
    "kelmora_unopened_drives": (_I, [ctypes.POINTER(UnopenedDriveStruct), _I]),
    "kelmora_max_transfer": (_U32, [_D]),
    "kelmora_drive_node": (_I, [_D, ctypes.c_char_p, _I]),
    "get_feature": (_I, [_D, _I, _PB, _I, _PI]),
    "get_feature_ex": (_I, [_D, _I, ctypes.POINTER(GetDataStruct)]),
    "determine_disc_type": (_I, [_D, _PI, _PI, _PI]),
    "read_dvd_structure": (_I, [_D, _I, _I, _PB]),
    "read_dvd_structure_ex": (_I, [_D, _I, _I, _U32, _PB, _I]),
    "read_disc_information": (_I, [_D, _PB, _I]),
    "read_format_capacity": (_I, [_D, _PB, _I]),
    "get_current_profile": (_I, [_D, _PI]),
    "profile_to_string": (_S, [_I]),
    "get_disc_status": (_I, [_D, _PI, _PI, _PI]),
    "get_capacity": (_I, [_D, _PI]),
    "set_read_speed": (_I, [_D, _I]),
    "set_write_speed": (_I, [_D, _I]),
    "set_streaming": (_I, [_D, _I, _I, _I]),
    "set_cd_speed": (_I, [_D, _I, _I]),
    "get_nominal_performance": (ctypes.c_bool, [_D, _I, _I, _PB]),
    "get_performance": (ctypes.c_bool, [_D, _I, _I, _I, _PB, _I]),
    "get_read_speed": (_I, [_D, _PI]),
    "get_capabilities": (_I, [_D, _PI, _PI, _PI, _PI, _PI, _PI]),
    "get_write_speeds": (_I, [_D, _PI, _I, _PI]),
    "get_manufacturer_id": (_I, [_D, ctypes.c_char_p]),
    "get_drive_serial_number": (_I, [_D, ctypes.c_char_p]),
    "get_writer_info": (_I, [_D, ctypes.c_char_p]),
    "read_writer_info": (_I, [_D, ctypes.c_char_p]),
    "read_atip": (_I, [_D, ctypes.POINTER(_PB), _PI]),
    "read_cd": (_I, [_D, _PB, _U32, _I, _I]),
    "read_10": (_I, [_D, _PB, _U32, _I]),
    "mode_sense": (_I, [_D, _I, _I, _PB, _I]),
    "start_stop_unit": (_I, [_D, _I, _I]),
    "book_type_to_string": (_S, [_I]),
    "get_number_of_settings": (_I, [_I]),
    "index_to_setting": (_I, [_I, _I]),
    "setting_to_string": (_S, [_I, _I]),
    "index_to_string": (_S, [_I, _I]),
    "plextor_get_silent_mode_state": (_I, [_D, _PB]),
    "plextor_set_silent_mode_tray_speed": (_I, [_D, _I, _I, _I, _I]),
    "plextor_set_silent_mode_disc_speed": (_I, [_D, _I, _I, _I, _I, _I]),
    "plextor_set_varirec": (_I, [_D, _I, _I, _I, _I]),
    "plextor_get_varirec": (_I, [_D, _PI, _PI, _PI, _I]),
    "plextor_set_powerrec": (_I, [_D, _I, _PI]),
    "plextor_get_powerrec": (_I, [_D, _PI, _PI]),
    "plextor_get_hidecdr_singlesession": (_I, [_D, _PI, _PI]),
    "plextor_set_hidecdr_singlesession": (_I, [_D, _I, _I]),
    "plextor_set_autostrategy": (_I, [_D, _I, _PI]),
    "plextor_get_autostrategy_db": (_I, [_D, _PI, _PB]),
    "plextor_modify_autostrategy_db": (_I, [_D, _I, _I]),
    "plextor_get_TLA": (_I, [_D, ctypes.c_char_p]),
    "plextor_read_cd_error_info": (_I, [_D, _PI, _PI, _PI]),
    "plextor_read_jb_info": (_I, [_D, _PI, _PI]),
    "plextor_run_TA_test": (_I, [_D, _PB, _I, _I, _I, _I]),
}
# The book type readers and writers: three outputs, or three values.
for _name in ("plextor_get_bitset", "lg_get_bitset", "nec_get_bitset_temporary", "nec_get_bitset_permanent",
              "nec_get_bitset", "benq_get_bitset", "get_bitset_temporary", "get_bitset_permanent"):
    PROTOTYPES[_name] = (_I, [_D, _PI, _PI, _PI])
for _name in ("plextor_set_bitset", "lg_set_bitset", "nec_set_bitset_temporary", "nec_set_bitset_permanent",
              "benq_set_bitset", "set_bitset_temporary", "set_bitset_permanent"):
    PROTOTYPES[_name] = (_I, [_D, _I, _I, _I])
# A drive and one value in, or one value out.
for _name in ("plextor_set_testwrite", "plextor_set_gigarec", "plextor_set_hidecdr", "plextor_set_singlesession",
              "plextor_set_speedread", "plextor_set_silent_mode_disable", "benq_set_speedlimit", "benq_set_testwrite",
              "benq_set_wopc"):
    PROTOTYPES[_name] = (_I, [_D, _I])
for _name in ("plextor_get_testwrite", "plextor_get_current_gigarec_setting", "plextor_get_disc_gigarec_setting",
              "plextor_get_speedread", "plextor_get_autostrategy", "plextor_get_autostrategy_db_entry_count",
              "plextor_read_pi_info", "benq_get_speedlimit", "benq_get_testwrite", "benq_get_wopc"):
    PROTOTYPES[_name] = (_I, [_D, _PI])
for _name in ("plextor_start_cx", "plextor_start_pisum8", "plextor_start_pif", "plextor_start_jitterbeta_dvd",
              "plextor_start_jitterbeta_cd", "plextor_end_scan"):
    PROTOTYPES[_name] = (_I, [_D])


def _build_tree() -> Optional[dict[str, str]]:
    if not BUILD_TREE_FILE.is_file():
        return None
    places: dict[str, str] = json.loads(BUILD_TREE_FILE.read_text(encoding="utf-8"))
    return places


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


def _loaded_path(library: ctypes.CDLL) -> Path:
    """The file the system loaded for a library opened by its name."""
    if sys.platform == "win32":
        buffer = ctypes.create_unicode_buffer(32768)
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.GetModuleFileNameW(ctypes.c_void_p(library._handle), buffer, len(buffer))
        return Path(buffer.value)
    # The loader's own record of where each mapped file came from.
    with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
        for line in maps:
            path = line.rstrip("\n").split(maxsplit=5)[-1]
            if Path(path).name.startswith("libkelmora.so"):
                return Path(path)
    return Path(SYSTEM_NAME)


_loaded: Optional[tuple[ctypes.CDLL, Path]] = None


def load_library() -> tuple[ctypes.CDLL, Path]:
    """The library and its file: KELMORA_LIBRARY, else the system's, else the build tree's."""
    global _loaded
    if _loaded is not None:
        return _loaded
    looked: list[str] = []
    chosen = os.environ.get("KELMORA_LIBRARY")
    candidates: list[str] = []
    if chosen:
        candidates.append(chosen)
    else:
        candidates.append(SYSTEM_NAME)
        tree = _build_tree()
        if tree is not None:
            candidates.append(tree["library"])
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            looked.append(f"{candidate} ({error})")
            continue
        path = Path(candidate) if os.sep in candidate or "/" in candidate else _loaded_path(library)
        _loaded = (_declare(library), path)
        return _loaded
    where = "KELMORA_LIBRARY" if chosen else "the system's library path and the build tree"
    raise LibraryNotFound(f"the kelmora library was not found in {where}; looked at: " + "; ".join(looked))


def library_path() -> Path:
    """The file of the loaded kelmora library."""
    return load_library()[1]


def simulation_modules() -> dict[str, Path]:
    """The simulated ASPI layer ("layer"), the demo drives ("demo") and the
    simulated drives' library ("drives"): beside an installed library in its
    private folder, else where the build put them."""
    if sys.platform == "win32":
        raise LibraryNotFound("the simulated drives are not yet reachable from Python on Windows")
    names = {"layer": "libfrogaspi.so", "demo": "libkelmora_demo.so", "drives": "libkelmora_sim.so"}
    private = library_path().resolve().parent / "kelmora"
    installed = {key: private / name for key, name in names.items()}
    if all(path.is_file() for path in installed.values()):
        return installed
    tree = _build_tree()
    if tree is not None:
        return {key: Path(tree[key]) for key in names}
    raise LibraryNotFound(
        f"the simulated drives were not found: not in {private}, and this copy of the package is not the build tree's")
