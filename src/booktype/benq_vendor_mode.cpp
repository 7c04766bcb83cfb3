// BenQ drives: book type and three on/off options, each reached only inside
// the drive's vendor mode, which is entered and left around every use.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "booktype/book_type_makers.h"
#include "core/executor.h"

namespace kelmora {

namespace {

// OEM drives built on BenQ mechanics that must not be switched into the mode.
constexpr std::string_view refused_vendors[] = {"ASUS", "PIONEER", "MEDION"};

// Selectors for writing, sent in byte 6 of the write command. Reads use a numbering of their own:
// the speed limit is written as 1 but read through 0x04.
constexpr int option_speed_limit = 1;
constexpr int option_test_write = 2;
constexpr int option_wopc = 3;

// One answer carries both settings, the speed limit in byte 0 and test write in byte 1. WOPC has
// its own read and sits in byte 2.
constexpr uint8_t read_speed_limit_and_test_write = 0x04;
constexpr uint8_t read_wopc = 0x03;

// Wraps a single read in its own enter and leave, so the mode is left on a rejected read as well.
bool send_book_type_read(DRIVE_STRUCT *drive, const Cdb &read_book_type, uint8_t (&answer)[128]) {
    benq_enter_vendor_mode(drive);
    if (execute_scsi_command(Direction::in, drive, answer, sizeof answer, read_book_type) != 0) {
        benq_leave_vendor_mode(drive);
        return false;
    }
    benq_leave_vendor_mode(drive);
    return true;
}

// Sends no enter command itself: the caller must already hold vendor mode, so that several writes
// can share one session.
bool send_book_type_write(DRIVE_STRUCT *drive, uint8_t c, uint8_t media_byte1,
                          uint8_t media_byte3) {
    const Cdb write_book_type{0xFE, media_byte1, c, media_byte3, 0, 0, 0, 0, 0, 0, 0, 0};
    return execute_scsi_command(Direction::out, drive, nullptr, 0, write_book_type) == 0;
}

// byte: the answer byte that holds the option; inverted: the drive stores 0 for on.
int benq_get_option(DRIVE_STRUCT *drive, uint8_t selector, int byte, bool inverted, int *on) {
    // On every return of 0, *on keeps its old value.
    if (!benq_enter_vendor_mode(drive)) return 0;
    uint8_t answer[4] = {};
    const Cdb read_option{0xFD, 0xFB, 'B', 'E', 'N', 'Q', 0, 0, selector, 0, 0, 0};
    if (execute_scsi_command(Direction::in, drive, answer, sizeof answer, read_option) != 0) {
        benq_leave_vendor_mode(drive);
        return 0;
    }
    // Only the lowest bit counts. With inverted set, an answer byte of 0x01 gives 0 and 0x00 gives
    // 1.
    const int bit = answer[byte] & 0x01;
    if (on != nullptr) *on = inverted ? !bit : bit;
    benq_leave_vendor_mode(drive);
    return 1;
}

}  // namespace

int benq_enter_vendor_mode(DRIVE_STRUCT *drive) {
    // The search stops at the end of the array, so a vendor name that fills the field without a
    // terminator is still read within bounds.
    const char *vendor_end = std::find(std::begin(drive->vendor), std::end(drive->vendor), '\0');
    const std::string_view vendor(drive->vendor, static_cast<size_t>(vendor_end - drive->vendor));
    // A match anywhere in the name refuses the drive, before a command is sent. The comparison is
    // case-sensitive.
    for (std::string_view name : refused_vendors)
        if (vendor.find(name) != std::string_view::npos) return 0;
    // Every vendor mode command carries "BENQ" in bytes 2 to 5.
    const Cdb enter_vendor_mode{0xFD, 0xF1, 'B', 'E', 'N', 'Q', 0, 0, 0, 0, 0, 0};
    return execute_scsi_command(Direction::out, drive, nullptr, 0, enter_vendor_mode) == 0 ? 1 : 0;
}

int benq_leave_vendor_mode(DRIVE_STRUCT *drive) {
    const Cdb leave_vendor_mode{0xFD, 0xF2, 'B', 'E', 'N', 'Q', 0, 0, 0, 0, 0, 0};
    return execute_scsi_command(Direction::out, drive, nullptr, 0, leave_vendor_mode) == 0 ? 1 : 0;
}

// Type 10 becomes 0xA1, which benq_get_bitset turns back into 10 by shifting right four bits.
// Numbers without a case, 0 among them, end as 0x01, which reads back as type 0.
uint8_t benq_book_type_code(int book_type, BookTypeMedia media) {
    switch (book_type) {
    case 2: return 0x25;
    case 3: return 0x32;
    case 9: return 0x92;
    case 10: return 0xA1;
    case 14: return 0xE1;
    // The default is the medium's own type: 10 for DVD+R, 14 for DVD+R DL, 9 for DVD+RW.
    case BOOK_TYPE_DEFAULT:
        switch (media) {
        case BookTypeMedia::plus_r: return 0xA1;
        case BookTypeMedia::plus_r_dl: return 0xE1;
        case BookTypeMedia::plus_rw: return 0x92;
        }
        break;
    }
    return 0x01;
}

// The value goes out as given, so a caller must already have applied any inversion, as
// benq_set_wopc does.
int benq_set_option(DRIVE_STRUCT *drive, int option, int value) {
    if (!benq_enter_vendor_mode(drive)) return 0;
    const Cdb write_option{0xFD, 0xFB, 'B', 'E', 'N', 'Q', lo(option), 0, 0, lo(value), 0, 0};
    const bool written = execute_scsi_command(Direction::out, drive, nullptr, 0, write_option) == 0;
    // Leaving comes before the result is returned, so a rejected write does not keep the drive in
    // the mode. Only the write decides the result.
    benq_leave_vendor_mode(drive);
    return written ? 1 : 0;
}

}  // namespace kelmora

using namespace kelmora;

extern "C" {

KELMORA_API int benq_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw) {
    // One buffer for all three reads, cleared once.
    uint8_t answer[128] = {};
    // A trial enter and leave: a refused vendor or a drive that rejects the mode ends here, before
    // any book type read.
    if (!benq_enter_vendor_mode(drive)) return 0;
    if (!benq_leave_vendor_mode(drive)) return 0;

    // Bytes 1 and 2 pick the medium: 0x10, 0x00 for DVD+R, 0x00, 0x00 for DVD+RW and 0x10, 0x01
    // for DVD+R DL.
    const Cdb read_plus_r{0xFF, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!send_book_type_read(drive, read_plus_r, answer)) return 0;
    if (plus_r != nullptr) *plus_r = answer[0] >> 4;

    const Cdb read_plus_rw{0xFF, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Failing here returns 0 although *plus_r may already be filled in, so outputs count only when
    // the result is 1.
    if (!send_book_type_read(drive, read_plus_rw, answer)) return 0;
    if (plus_rw != nullptr) *plus_rw = answer[0] >> 4;

    const Cdb read_plus_r_dl{0xFF, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!send_book_type_read(drive, read_plus_r_dl, answer)) return 0;
    if (plus_r_dl != nullptr) *plus_r_dl = answer[0] >> 4;
    return 1;
}

KELMORA_API int benq_set_bitset(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw) {
    // One session covers all the writes. With all three values unchanged, the drive is just
    // switched in and out and the result is 1.
    if (!benq_enter_vendor_mode(drive)) return 0;
    // A failed write does not hold back the others.
    bool all_written = true;
    if (plus_r != BOOK_TYPE_UNCHANGED) {
        const uint8_t c = benq_book_type_code(plus_r, BookTypeMedia::plus_r);
        // The &= operator evaluates the call even when all_written is already false; && would skip
        // it.
        all_written &= send_book_type_write(drive, c, 0x05, 0x00);
    }
    if (plus_r_dl != BOOK_TYPE_UNCHANGED) {
        const uint8_t c = benq_book_type_code(plus_r_dl, BookTypeMedia::plus_r_dl);
        all_written &= send_book_type_write(drive, c, 0x05, 0x01);
    }
    if (plus_rw != BOOK_TYPE_UNCHANGED) {
        const uint8_t c = benq_book_type_code(plus_rw, BookTypeMedia::plus_rw);
        all_written &= send_book_type_write(drive, c, 0x04, 0x00);
    }
    benq_leave_vendor_mode(drive);
    return all_written ? 1 : 0;
}

KELMORA_API int benq_get_speedlimit(DRIVE_STRUCT *drive, int *on) {
    return benq_get_option(drive, read_speed_limit_and_test_write, 0, false, on);
}

KELMORA_API int benq_get_testwrite(DRIVE_STRUCT *drive, int *on) {
    return benq_get_option(drive, read_speed_limit_and_test_write, 1, false, on);
}

// The drive keeps WOPC as a "disabled" bit.
KELMORA_API int benq_get_wopc(DRIVE_STRUCT *drive, int *on) {
    return benq_get_option(drive, read_wopc, 2, true, on);
}

KELMORA_API int benq_set_speedlimit(DRIVE_STRUCT *drive, int on) {
    return benq_set_option(drive, option_speed_limit, on != 0 ? 1 : 0);
}

KELMORA_API int benq_set_testwrite(DRIVE_STRUCT *drive, int on) {
    return benq_set_option(drive, option_test_write, on != 0 ? 1 : 0);
}

// Stored inverted: any nonzero on is sent as 0, and 0 is sent as 1.
KELMORA_API int benq_set_wopc(DRIVE_STRUCT *drive, int on) {
    return benq_set_option(drive, option_wopc, on != 0 ? 0 : 1);
}
}
