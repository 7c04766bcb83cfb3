#!/usr/bin/env python3
"""Writes the seed corpus: for each operation of the fuzz target, an input in
which the drive answers as a sound drive does, so that the fuzzer starts from
the paths that read real answers. The input format is described in
hostile_drive.h and drive_answers_fuzzer.cpp; the operation numbers are read
from the operation table there."""
import pathlib
import re

here = pathlib.Path(__file__).resolve().parent
source = (here / "drive_answers_fuzzer.cpp").read_text()
table = source[source.index("const Operation operations[]"):]
table = table[:table.index("};")]
operation = {name: number for number, name in enumerate(re.findall(r'\{"(\w+)"', table))}

PLEXTOR, BENQ, NEC, LG = 0, 1, 2, 3


def good(data):
    data = bytes(data)
    if len(data) < 256:
        return bytes([0, len(data)]) + data
    return bytes([2, len(data) >> 8, len(data) & 0xFF]) + data


def filled(byte):
    return bytes([3, byte])


def check_condition(key, asc, ascq):
    sense = bytearray(14)
    sense[0], sense[2], sense[7], sense[12], sense[13] = 0x70, key, 6, asc, ascq
    return bytes([4]) + bytes(sense)


nothing = bytes([7])
invalid_opcode = check_condition(0x05, 0x20, 0x00)


def call(name, *parts, null_outputs=False):
    return bytes([operation[name] | (0x80 if null_outputs else 0)]) + b"".join(parts)


def at(length, fields):
    """An answer of length bytes with the given {offset: bytes} written in."""
    answer = bytearray(length)
    for offset, value in fields.items():
        answer[offset:offset + len(value)] = value
    return answer


# GET CONFIGURATION for the profile list of a DVD+R: header and one descriptor.
profile_list = at(16, {3: [12], 6: [0x00, 0x1B], 10: [0x03, 0x04], 12: [0x00, 0x1B, 0x01]})
dvd_plus_r = good(profile_list) + good(profile_list) + good(at(24, {1: [0x16], 4: [0xA1, 0x0F]}))

seeds = {
    "determine_disc_type": [PLEXTOR, call("determine_disc_type", dvd_plus_r)],
    "get_capacity": [PLEXTOR, call("get_capacity", dvd_plus_r, good([0x00, 0x22, 0x1F, 0xFF, 0, 0, 8, 0]))],
    "get_feature": [PLEXTOR, call("get_feature", bytes([0x01, 0x08, 0x00, 0x40, 0]),
                                  good(at(28, {3: [24], 9: [0x08, 0x03, 0x10], 12: b"SERIAL0123456789"})))],
    "get_feature_ex": [PLEXTOR, call("get_feature_ex", bytes([0, 0, 0]), good(profile_list), good(profile_list)),
                       call("get_feature_ex", bytes([0, 0, 0]), good(profile_list))],
    "get_manufacturer_id": [PLEXTOR, call("get_manufacturer_id", dvd_plus_r,
                                          good(at(40, {23: b"RICOHJPN", 31: b"R02", 34: [0x01]})))],
    "get_drive_serial_number": [PLEXTOR, call("get_drive_serial_number",
                                              good(at(20, {3: [16], 9: [0x08, 0x03, 0x08], 12: b"SN000042"})))],
    "get_writer_info": [PLEXTOR, call("get_writer_info", bytes([0]), good(at(71, {8: b"PLEXTOR DVDR   PX-716A  1.11"}))),
                        call("get_writer_info", bytes([1]), good(at(71, {})), good(at(71, {8: b"BENQ  DW1650"})))],
    "read_atip": [PLEXTOR, call("read_atip", good([0x00, 0x1A, 0, 0]),
                                good(at(26, {0: [0x00, 0x1A], 4: [0x80, 0x00, 0xC0], 8: [0x61, 0x1A, 0x41]})))],
    "get_read_speed": [PLEXTOR, call("get_read_speed", good(at(36, {1: [34], 8: [0x2A, 26], 22: [0x56, 0x90]})))],
    "plextor_get_bitset": [PLEXTOR, call("plextor_get_bitset", good(at(8, {2: [0x02]})), good(at(8, {2: [0x00]})))],
    "lg_get_bitset": [LG, call("lg_get_bitset", good([0xA0, 0xE0, 0, 0]))],
    "nec_get_bitset_temporary": [NEC, call("nec_get_bitset_temporary", good([0x02, 0xE0]), good([0x00, 0xA0]),
                                           good([0x01, 0x90]), good([0x02, 0xE0]))],
    "nec_get_bitset_permanent": [NEC, call("nec_get_bitset_permanent", good([0x00, 0x00]), good([0x01, 0x90]),
                                           good([0x02, 0x00]))],
    "nec_get_bitset": [NEC, call("nec_get_bitset", good([0x02, 0xE0]), good([0x00, 0xA0]), invalid_opcode,
                                 good([0x02, 0xE0]), good([0x01, 0x90]))],
    "benq_get_bitset": [BENQ, call("benq_get_bitset", nothing, nothing,
                                   nothing, good([0xA1]), nothing,
                                   nothing, good([0x92]), nothing,
                                   nothing, good([0xE1]), nothing)],
    "get_bitset_temporary": [NEC, call("get_bitset_temporary", invalid_opcode, good([0x02, 0xE0]),
                                       good([0x00, 0xA0]), good([0x01, 0x90]), good([0x02, 0xE0]))],
    "get_bitset_permanent": [PLEXTOR, call("get_bitset_permanent", good(at(8, {2: [0x03]})), good(at(8, {2: [0x03]})))],
    "plextor_set_bitset": [PLEXTOR, call("plextor_set_bitset", bytes([0, 255, 31]), good(at(8, {})), good(at(8, {})),
                                         good(at(8, {})), good(at(8, {})))],
    "lg_set_bitset": [LG, call("lg_set_bitset", bytes([2, 100, 31]), good([0xA0, 0xE1, 0, 0]), nothing)],
    "nec_set_bitset_temporary": [NEC, call("nec_set_bitset_temporary", bytes([0, 0, 100]), good([0x02, 0xE0]),
                                           good([0x00, 0xA0]), good([0x01, 0x90]), good([0x02, 0xE0]),
                                           good([0x02, 0xE0]), nothing, nothing)],
    "nec_set_bitset_permanent": [NEC, call("nec_set_bitset_permanent", bytes([10, 14, 9]), good([0x00, 0x00]),
                                           good([0x01, 0x90]), good([0x02, 0x00]), nothing, nothing)],
    "benq_set_bitset": [BENQ, call("benq_set_bitset", bytes([0, 255, 100]), nothing, nothing, nothing, nothing)],
    "set_bitset_temporary": [LG, call("set_bitset_temporary", bytes([10, 14, 100]), good([0x00, 0x00, 0, 0]), nothing)],
    "set_bitset_permanent": [BENQ, call("set_bitset_permanent", bytes([100, 100, 100]), invalid_opcode,
                                        nothing, nothing)],
    "benq_options": [BENQ, call("benq_get_speedlimit", nothing, good([1, 0, 0, 0]), nothing),
                     call("benq_get_testwrite", nothing, good([0, 1, 0, 0]), nothing),
                     call("benq_get_wopc", nothing, good([0, 0, 1, 0]), nothing)],
    "plextor_options": [PLEXTOR,
                        call("plextor_get_testwrite", good(at(8, {2: [1]}))),
                        call("plextor_get_current_gigarec_setting", good(at(8, {2: [3], 3: [0x02, 0x84]}))),
                        call("plextor_get_disc_gigarec_setting", good(at(8, {2: [3], 3: [0x02, 0x84]}))),
                        call("plextor_get_powerrec", good(at(8, {2: [1], 4: [0x1C, 0x20]})), bytes([1]),
                             good(at(8, {2: [1], 4: [0x1C, 0x20]}))),
                        call("plextor_get_hidecdr_singlesession", good(at(8, {2: [2]})), bytes([4]),
                             good(at(8, {2: [1]})), good(at(8, {2: [1]})), good(at(8, {}))),
                        call("plextor_get_speedread", good(at(8, {2: [1]}))),
                        call("plextor_get_silent_mode_state", good(at(8, {2: [1], 3: [4]}))),
                        call("plextor_get_varirec", bytes([1]), good(at(8, {2: [1], 3: [0x82], 5: [0x03]}))),
                        call("plextor_get_autostrategy", good(at(8, {2: [0x02]})), bytes([0x23]),
                             good(at(8, {2: [0x03]})))],
    "plextor_get_autostrategy_db": [PLEXTOR, call("plextor_get_autostrategy_db", good(at(8, {6: [3]})),
                                                  good(at(104, {6: [3], 8: [0x41] * 32})))],
    "plextor_get_TLA": [PLEXTOR, call("plextor_get_TLA", good(at(45, {41: b"0308"})))],
    "plextor_get_TLA_second_form": [PLEXTOR, call("plextor_get_TLA", good(at(45, {})), good(at(45, {41: b"1 "})))],
    "plextor_scans": [PLEXTOR,
                      call("plextor_read_cd_error_info", nothing,
                           good(at(26, {12: [0x01, 0x02, 0x00, 0x01, 0xFF, 0xFF], 20: [0, 3, 0, 4]})), nothing),
                      call("plextor_read_pi_info", bytes([1]), good(at(56, {})), nothing,
                           good(at(52, {36: [0, 1, 0, 0]})), nothing),
                      call("plextor_read_jb_info", bytes([1]), nothing, good(at(16, {10: [0x03, 0x20, 0xFF, 0xF6]})),
                           nothing)],
    "plextor_run_TA_test": [PLEXTOR, call("plextor_run_TA_test", bytes([1, 2, 3, 4]), filled(0x33))],
    "set_read_speed": [PLEXTOR,
                       call("set_read_speed", bytes([0x0A, 0xD2, 0]), dvd_plus_r,
                            good([0x00, 0x22, 0x1F, 0xFF, 0, 0, 8, 0]), nothing),
                       call("set_read_speed", bytes([0x0A, 0xD2, 2, 0x05, 0x69, 1]), dvd_plus_r,
                            invalid_opcode, nothing)],
    "drive_sense_area_to_string": [PLEXTOR,
                                   call("get_read_speed", check_condition(0x02, 0x04, 0x01)),
                                   call("drive_sense_area_to_string")],
    "read_dvd_structure": [PLEXTOR, call("read_dvd_structure", bytes([0x0E, 0]),
                                         good(at(12, {1: [10], 4: [0x0E, 0x42, 0x0A]})))],
    "get_capabilities": [PLEXTOR, call("get_capabilities",
                                       good(at(40, {1: [38], 8: [0x2A, 0x1E, 0x3F, 0x37], 16: [0x56, 0x90],
                                                    22: [0x56, 0x90], 26: [0x56, 0x90], 36: [0x2B, 0x48]})))],
    "get_write_speeds": [PLEXTOR, call("get_write_speeds", bytes([4]),
                                       good(at(40, {3: [36], 20: [0, 0, 0x56, 0x90], 36: [0, 0, 0x2B, 0x48]})))],
    "get_disc_status": [PLEXTOR, call("get_disc_status", good(at(34, {1: [32], 2: [0x1E], 4: [2]}))),
                        call("get_current_profile", good(at(8, {3: [4], 7: [0x1A]})))],
    # Answers at the limits of what their length fields can claim.
    "hostile_lengths": [PLEXTOR,
                        call("get_feature_ex", bytes([0, 0, 1]), good([0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0x1B])),
                        call("get_feature_ex", bytes([0, 0, 1]), good([0x7F, 0xFF, 0xFF, 0xFF])),
                        call("get_feature_ex", bytes([0, 0, 1]), good([0, 0, 0, 0])),
                        call("get_drive_serial_number", filled(0xFF)),
                        call("read_atip", good([0xFF, 0xFF]), filled(0x41)),
                        call("plextor_get_autostrategy_db", filled(0xFF), filled(0xEE)),
                        call("get_writer_info", bytes([0]), filled(0x00), filled(0x20)),
                        call("get_manufacturer_id", filled(0xFF), filled(0xFF), filled(0xFF))],
}

corpus = here / "corpus"
corpus.mkdir(exist_ok=True)
for name, (drive, *calls) in seeds.items():
    (corpus / name).write_bytes(bytes([drive]) + b"".join(calls))
print(f"{len(seeds)} seeds written to {corpus}")
