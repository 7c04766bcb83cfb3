// Maker commands shared between the book type files.
#pragma once

#include <cstdint>

#include "kelmora.h"

namespace kelmora {

// The three media a book type setting is kept for, in the order of the
// plus_r, plus_r_dl, plus_rw arguments.
enum class BookTypeMedia { plus_r, plus_r_dl, plus_rw };

// NEC drives number the media 0 DVD+R, 1 DVD+RW, 2 DVD+R DL.
constexpr int nec_plus_r_dl = 2;

// Which of a NEC drive's two settings per media a command addresses.
constexpr int nec_temporary = 0;
constexpr int nec_permanent = 1;

// -1 for a media index other than 0 to 2 (nothing sent), 0 when the drive
// rejects the read, else 1 with the book type, or -1 when the answer does not
// echo the media index, in *book_type (if given).
int nec_read_book_type(DRIVE_STRUCT *drive, int media_index, int permanent, int *book_type);
// -1 for a media index other than 0 to 2 (nothing sent), else 1 or 0.
int nec_write_book_type(DRIVE_STRUCT *drive, int media_index, int book_type, int permanent);

// 0 without a command for the OEM vendors that do not take the BenQ mode.
int benq_enter_vendor_mode(DRIVE_STRUCT *drive);
int benq_leave_vendor_mode(DRIVE_STRUCT *drive);
// The byte a BenQ drive takes for a book type: type in the high nibble,
// part version in the low one.
uint8_t benq_book_type_code(int book_type, BookTypeMedia media);
// option 1 speed limit, 2 test write, 3 WOPC; value 0 or 1 as the drive stores it.
int benq_set_option(DRIVE_STRUCT *drive, int option, int value);

}  // namespace kelmora
