// Plextor recording options: test write, GigaRec, PoweRec, hiding of CD-R
// media, single session, SpeedRead, SilentMode and VariRec. The drive holds
// every option; each getter asks it again.
//
// Most options live under the mode command 0xE9 (byte 1 = 0x10 to change,
// byte 2 the option's sub-page); PoweRec has a command of its own, 0xED.
// The change forms go out as data in, as the drives expect them, most with
// an 8-byte answer buffer (test write's with none); the SilentMode changes
// go out as data out without data.
#include <cstdint>

#include "core/executor.h"

using kelmora::Cdb;
using kelmora::Direction;
using kelmora::execute_scsi_command;
using kelmora::lo;
using kelmora::read_be16;
using kelmora::read_be32;

namespace {

constexpr uint32_t answer_length = 8;

// Sends an 8-byte query or change into a cleared answer buffer.
bool exchange(DRIVE_STRUCT *drive, uint8_t (&answer)[answer_length], const Cdb &cdb) {
    for (auto &b : answer) b = 0;
    return execute_scsi_command(Direction::in, drive, answer, answer_length, cdb) == 0;
}

void store(int *output, int value) {
    if (output != nullptr) *output = value;
}

int bit(uint8_t byte, int number) { return (byte >> number) & 1; }

// The GigaRec answer carries the setting for the next recording (byte 3,
// present when bit 0 of byte 2 is set) and the ratio of the loaded disc
// (byte 4, present with bit 1).
int get_gigarec(DRIVE_STRUCT *drive, int *value, int present_bit, int value_byte) {
    uint8_t answer[answer_length];
    const Cdb get_gigarec{0xE9, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, answer_length, 0};
    if (!exchange(drive, answer, get_gigarec)) return 0;
    store(value, bit(answer[2], present_bit) ? answer[value_byte] : 0);
    return 1;
}

// The SilentMode mode byte with the flag in bit 1.
uint8_t silent_mode_byte(int mode, int flag) {
    return static_cast<uint8_t>(lo(mode) | (flag ? 0x02 : 0x00));
}

}  // namespace

extern "C" {

KELMORA_API int plextor_set_testwrite(DRIVE_STRUCT *drive, int on) {
    const uint8_t t = on ? 1 : 0;
    const Cdb set_test_write{0xE9, 0x10, 0x21, t, 0, 0, 0, 0, 0, 0, 0, 0};
    return execute_scsi_command(Direction::in, drive, nullptr, 0, set_test_write) == 0;
}

KELMORA_API int plextor_get_testwrite(DRIVE_STRUCT *drive, int *on) {
    store(on, 0);
    uint8_t answer[answer_length];
    const Cdb get_test_write{0xE9, 0x00, 0x21, 0, 0, 0, 0, 0, 0, 0, answer_length, 0};
    if (!exchange(drive, answer, get_test_write)) return 0;
    store(on, answer[2] != 0);
    return 1;
}

KELMORA_API int plextor_set_gigarec(DRIVE_STRUCT *drive, int value) {
    uint8_t answer[answer_length];
    const Cdb set_gigarec{0xE9, 0x10, 0x04, 0, lo(value), 0, 0, 0, 0, 0, answer_length, 0};
    return exchange(drive, answer, set_gigarec);
}

KELMORA_API int plextor_get_current_gigarec_setting(DRIVE_STRUCT *drive, int *value) {
    return get_gigarec(drive, value, 0, 3);
}

KELMORA_API int plextor_get_disc_gigarec_setting(DRIVE_STRUCT *drive, int *value) {
    return get_gigarec(drive, value, 1, 4);
}

KELMORA_API int plextor_set_powerrec(DRIVE_STRUCT *drive, int on, int *field) {
    uint8_t answer[answer_length];
    const uint8_t p = on ? 0x11 : 0x10;
    const Cdb set_powerrec{0xED, p, 0, 0, 0, 0, 0, 0, 0, answer_length, 0, 0};
    if (!exchange(drive, answer, set_powerrec)) return 0;
    store(field, static_cast<int>(read_be32(answer + 4)));
    return 1;
}

KELMORA_API int plextor_get_powerrec(DRIVE_STRUCT *drive, int *on, int *value) {
    uint8_t answer[answer_length];
    const Cdb get_powerrec{0xED, 0x00, 0, 0, 0, 0, 0, 0, 0, answer_length, 0, 0};
    if (!exchange(drive, answer, get_powerrec)) return 0;
    store(on, answer[2] != 0);
    store(value, static_cast<int16_t>(read_be16(answer + 4)));
    return 1;
}

KELMORA_API int plextor_get_hidecdr_singlesession(DRIVE_STRUCT *drive, int *hide, int *single) {
    uint8_t answer[answer_length];
    // This query carries its answer length in byte 9, unlike the change.
    const Cdb get_hide_cdr{0xE9, 0x00, 0x01, 0, 0, 0, 0, 0, 0, answer_length, 0, 0};
    if (!exchange(drive, answer, get_hide_cdr)) return 0;
    store(hide, bit(answer[2], 1));
    store(single, bit(answer[2], 0));
    return 1;
}

KELMORA_API int plextor_set_hidecdr_singlesession(DRIVE_STRUCT *drive, int hide, int single) {
    int present_hide = 0, present_single = 0;
    if (!plextor_get_hidecdr_singlesession(drive, &present_hide, &present_single)) return 0;
    uint8_t answer[answer_length];
    const uint8_t m = static_cast<uint8_t>((hide ? 2 : 0) + (single ? 1 : 0));
    const Cdb set_hide_cdr{0xE9, 0x10, 0x01, m, 0, 0, 0, 0, 0, 0, answer_length, 0};
    return exchange(drive, answer, set_hide_cdr);
}

KELMORA_API int plextor_set_hidecdr(DRIVE_STRUCT *drive, int hide) {
    int present_hide = 0, present_single = 0;
    if (!plextor_get_hidecdr_singlesession(drive, &present_hide, &present_single)) return 0;
    return plextor_set_hidecdr_singlesession(drive, hide, present_single);
}

KELMORA_API int plextor_set_singlesession(DRIVE_STRUCT *drive, int single) {
    int present_hide = 0, present_single = 0;
    if (!plextor_get_hidecdr_singlesession(drive, &present_hide, &present_single)) return 0;
    return plextor_set_hidecdr_singlesession(drive, present_hide, single);
}

KELMORA_API int plextor_set_speedread(DRIVE_STRUCT *drive, int on) {
    uint8_t answer[answer_length];
    const uint8_t s = on ? 1 : 0;
    const Cdb set_speedread{0xE9, 0x10, 0xBB, s, 0, 0, 0, 0, 0, 0, answer_length, 0};
    return exchange(drive, answer, set_speedread);
}

KELMORA_API int plextor_get_speedread(DRIVE_STRUCT *drive, int *on) {
    uint8_t answer[answer_length];
    const Cdb get_speedread{0xE9, 0x00, 0xBB, 0, 0, 0, 0, 0, 0, 0, answer_length, 0};
    if (!exchange(drive, answer, get_speedread)) return 0;
    store(on, bit(answer[2], 0));
    return 1;
}

// The answer goes straight into the caller's buffer, as the drive sends it.
KELMORA_API int plextor_get_silent_mode_state(DRIVE_STRUCT *drive, unsigned char *buffer) {
    const Cdb get_silent_mode{0xE9, 0x00, 0x08, 0x04, 0, 0, 0, 0, 0, 0, answer_length, 0};
    return execute_scsi_command(Direction::in, drive, buffer, answer_length, get_silent_mode) == 0;
}

// SilentMode changes go out as data out without data.
KELMORA_API int plextor_set_silent_mode_tray_speed(DRIVE_STRUCT *drive, int a, int b, int mode,
                                                   int flag) {
    const uint8_t m = silent_mode_byte(mode, flag);
    const Cdb set_tray_speed{0xE9, 0x00, 0x07, m, lo(b), 0, lo(a), 0, 0, 0, 0, 0};
    return execute_scsi_command(Direction::out, drive, nullptr, 0, set_tray_speed) == 0;
}

KELMORA_API int plextor_set_silent_mode_disc_speed(DRIVE_STRUCT *drive, int a, int b, int c,
                                                   int mode, int flag) {
    const uint8_t m = silent_mode_byte(mode, flag);
    const Cdb set_disc_speed{0xE9, 0x00, 0x06, m, lo(a), lo(b), lo(c), 0, 0, 0, 0, 0};
    return execute_scsi_command(Direction::out, drive, nullptr, 0, set_disc_speed) == 0;
}

KELMORA_API int plextor_set_silent_mode_disable(DRIVE_STRUCT *drive, int flag) {
    const uint8_t f = flag ? 0x02 : 0x00;
    const Cdb disable_disc_speed{0xE9, 0x00, 0x06, f, 0, 0, 0, 0, 0, 0, 0, 0};
    if (execute_scsi_command(Direction::out, drive, nullptr, 0, disable_disc_speed) != 0) return 0;
    const Cdb disable_tray_speed{0xE9, 0x00, 0x07, f, 0, 0, 0, 0, 0, 0, 0, 0};
    return execute_scsi_command(Direction::out, drive, nullptr, 0, disable_tray_speed) == 0;
}

KELMORA_API int plextor_set_varirec(DRIVE_STRUCT *drive, int on, int value1, int value2,
                                    int selector) {
    uint8_t answer[answer_length];
    // On is added to the selector, not or-ed into it.
    const uint8_t s = static_cast<uint8_t>(lo(selector) + (on ? 2 : 0));
    const uint8_t x = lo(value1), y = lo(value2);
    const Cdb set_varirec{0xE9, 0x10, 0x02, s, x, y, 0, 0, 0, 0, answer_length, 0};
    return exchange(drive, answer, set_varirec);
}

KELMORA_API int plextor_get_varirec(DRIVE_STRUCT *drive, int *on, int *value1, int *value2,
                                    int selector) {
    uint8_t answer[answer_length];
    const uint8_t q = static_cast<uint8_t>(lo(selector) | 0x02);
    const Cdb get_varirec{0xE9, 0x00, 0x02, q, 0, 0, 0, 0, 0, 0, answer_length, 0};
    if (!exchange(drive, answer, get_varirec)) return 0;
    store(on, bit(answer[2], 0));
    store(value1, answer[3]);
    store(value2, answer[5]);
    return 1;
}

}  // extern "C"
