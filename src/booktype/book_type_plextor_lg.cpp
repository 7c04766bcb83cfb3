// Book type on Plextor drives (one "write as DVD-ROM" switch per media in
// sub-page 0x22 of command 0xE9) and LG drives (a 4-byte block of free book
// types, read with 0xFA and written with 0xFC). Neither keeps one for DVD+RW.
#include "booktype/book_type_makers.h"
#include "core/executor.h"

namespace kelmora {
namespace {

constexpr uint8_t plextor_plus_r = 0x0A;
constexpr uint8_t plextor_plus_r_dl = 0x0E;

// Answer byte 2 holds both switches: bit 1 for DVD+R, bit 0 for DVD+R DL.
constexpr uint8_t plus_r_as_dvd_rom = 0x02;
constexpr uint8_t plus_r_dl_as_dvd_rom = 0x01;

bool read_plextor_book_type(DRIVE_STRUCT *drive, uint8_t media, uint8_t (&answer)[8]) {
    const Cdb read_book_type{0xE9, 0x00, 0x22, media, 0, 0, 0, 0, 0, 0x08, 0, 0};
    return execute_scsi_command(Direction::in, drive, answer, sizeof answer, read_book_type) == 0;
}

bool set_plextor_book_type(DRIVE_STRUCT *drive, uint8_t media, bool as_dvd_rom) {
    uint8_t answer[8] = {};
    const uint8_t x = as_dvd_rom ? 1 : 0;
    const Cdb set_book_type{0xE9, 0x10, 0x22, media, 0x00, x, 0, 0, 0, 0x08, 0, 0};
    return execute_scsi_command(Direction::in, drive, answer, sizeof answer, set_book_type) == 0;
}

// Only DVD-ROM and the media's own type can be chosen; 255 means the own type.
// -1 for anything else.
int plextor_switch_value(int wanted, int own_type) {
    if (wanted == BOOK_TYPE_DEFAULT) wanted = own_type;
    if (wanted == 0) return 1;
    if (wanted == own_type) return 0;
    return -1;
}

uint8_t lg_block_byte(int wanted, uint8_t own_type_byte) {
    if (wanted == BOOK_TYPE_DEFAULT) return own_type_byte;
    return static_cast<uint8_t>((static_cast<unsigned>(wanted) & 0x0F) << 4);
}

}  // namespace
}  // namespace kelmora

using namespace kelmora;

extern "C" {

KELMORA_API int plextor_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw) {
    if (plus_rw != nullptr) *plus_rw = BOOK_TYPE_UNSUPPORTED;
    uint8_t answer[8] = {};
    if (!read_plextor_book_type(drive, plextor_plus_r, answer)) return 0;
    if (plus_r != nullptr) *plus_r = (answer[2] & plus_r_as_dvd_rom) ? 0 : 10;
    if (!read_plextor_book_type(drive, plextor_plus_r_dl, answer)) {
        if (plus_r_dl != nullptr) *plus_r_dl = BOOK_TYPE_UNREADABLE;
        return 1;
    }
    if (plus_r_dl != nullptr) *plus_r_dl = (answer[2] & plus_r_dl_as_dvd_rom) ? 0 : 14;
    return 1;
}

KELMORA_API int plextor_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int) {
    int present_r = 0, present_r_dl = 0;
    if (!plextor_get_bitset(drive, &present_r, &present_r_dl, nullptr)) return 0;
    const int r = plus_r == BOOK_TYPE_UNCHANGED ? present_r : plus_r;
    const int d = plus_r_dl == BOOK_TYPE_UNCHANGED ? present_r_dl : plus_r_dl;

    const int r_switch = plextor_switch_value(r, 10);
    if (r_switch < 0) return 0;
    if (!set_plextor_book_type(drive, plextor_plus_r, r_switch == 1)) return 0;
    // A refused DVD+R DL value is found only after the DVD+R switch was sent.
    const int d_switch = plextor_switch_value(d, 14);
    if (d_switch < 0) return 0;
    return set_plextor_book_type(drive, plextor_plus_r_dl, d_switch == 1) ? 1 : 0;
}

KELMORA_API int lg_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw) {
    uint8_t block[4] = {};
    const Cdb read_book_types{0xFA, 0, 0, 0, 0, 0, 0, 0, 0x04, 0};
    if (execute_scsi_command(Direction::in, drive, block, sizeof block, read_book_types) != 0)
        return 0;
    if (plus_r != nullptr) *plus_r = block[0] >> 4;
    if (plus_r_dl != nullptr) *plus_r_dl = block[1] >> 4;
    if (plus_rw != nullptr) *plus_rw = BOOK_TYPE_UNSUPPORTED;
    return 1;
}

KELMORA_API int lg_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int) {
    int present_r = 0, present_r_dl = 0;
    if (!lg_get_bitset(drive, &present_r, &present_r_dl, nullptr)) return 0;
    const int r = plus_r == BOOK_TYPE_UNCHANGED ? present_r : plus_r;
    const int d = plus_r_dl == BOOK_TYPE_UNCHANGED ? present_r_dl : plus_r_dl;

    uint8_t block[4] = {lg_block_byte(r, 0xA0), lg_block_byte(d, 0xE0), 0, 0};
    // The drive takes the write only with the "+RTB" signature in bytes 2 to 5.
    const Cdb write_book_types{0xFC, 0x00, '+', 'R', 'T', 'B', 0, 0, 0x04, 0};
    return execute_scsi_command(Direction::out, drive, block, sizeof block, write_book_types) == 0
               ? 1
               : 0;
}
}
