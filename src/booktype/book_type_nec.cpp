// Book type on NEC drives: a temporary and a permanent setting for each of
// DVD+R, DVD+RW and DVD+R DL, read and written through vendor command 0xC9.
#include "booktype/book_type_makers.h"
#include "core/executor.h"

namespace kelmora {

namespace {

bool is_media_index(int media_index) { return media_index >= 0 && media_index <= 2; }

// The drive's answer says which media it speaks of; a mismatch counts as no
// value for the media asked for.
int echoed_book_type(const uint8_t *answer, int media_index) {
    return (answer[0] & 0x0F) == media_index ? answer[1] >> 4 : BOOK_TYPE_UNREADABLE;
}

// One permanent read of the DVD+R DL setting: tells whether the drive takes
// NEC commands at all.
int nec_probe(DRIVE_STRUCT *drive) {
    int ignored = 0;
    return nec_get_bitset_permanent(drive, nullptr, &ignored, nullptr);
}

int nec_write_changed(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw, int present_r,
                      int present_r_dl, int present_rw, int permanent) {
    const int wanted[3] = {plus_r, plus_rw, plus_r_dl};
    const int present[3] = {present_r, present_rw, present_r_dl};
    for (int media_index = 0; media_index < 3; ++media_index) {
        if (wanted[media_index] == BOOK_TYPE_UNCHANGED ||
            wanted[media_index] == present[media_index])
            continue;
        if (nec_write_book_type(drive, media_index, wanted[media_index], permanent) != 1) return 0;
    }
    return 1;
}

}  // namespace

int nec_read_book_type(DRIVE_STRUCT *drive, int media_index, int permanent, int *book_type) {
    if (!is_media_index(media_index)) return -1;
    uint8_t answer[128] = {};
    // A drive that writes no answer must fail the echo test.
    answer[0] = 0xFF;
    const auto index = static_cast<uint8_t>(media_index);
    const uint8_t setting = permanent ? 0x00 : 0x01;
    // "BTYPE" in bytes 4 to 8 is the drive's signature for this command.
    const Cdb read_book_type{0xC9, 0x02, index, 0x01, 'B', 'T', 'Y', 'P', 'E', setting, 0, 0};
    if (execute_scsi_command(Direction::in, drive, answer, sizeof answer, read_book_type) != 0)
        return 0;
    if (book_type != nullptr) *book_type = echoed_book_type(answer, media_index);
    return 1;
}

int nec_write_book_type(DRIVE_STRUCT *drive, int media_index, int book_type, int permanent) {
    if (!is_media_index(media_index)) return -1;
    const auto index = static_cast<uint8_t>(media_index);
    const uint8_t mode = permanent ? 0x01 : 0x03;
    const auto t = static_cast<uint8_t>((static_cast<unsigned>(book_type) & 0x0F) << 4);
    const Cdb write_book_type{0xC9, mode, index, t, 'B', 'T', 'Y', 'P', 'E', 0, 0, 0};
    return execute_scsi_command(Direction::out, drive, nullptr, 0, write_book_type) == 0 ? 1 : 0;
}

}  // namespace kelmora

using namespace kelmora;

extern "C" {

KELMORA_API int nec_get_bitset_permanent(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                         int *plus_rw) {
    int *const outputs[3] = {plus_r, plus_rw, plus_r_dl};
    int values[3] = {};
    bool any_output = false;
    for (int media_index = 0; media_index < 3; ++media_index) {
        if (outputs[media_index] == nullptr) continue;
        any_output = true;
        if (nec_read_book_type(drive, media_index, nec_permanent, &values[media_index]) != 1)
            return 0;
    }
    if (!any_output)
        return nec_read_book_type(drive, nec_plus_r_dl, nec_permanent, nullptr) == 1 ? 1 : 0;
    for (int media_index = 0; media_index < 3; ++media_index)
        if (outputs[media_index] != nullptr) *outputs[media_index] = values[media_index];
    return 1;
}

KELMORA_API int nec_get_bitset_temporary(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                         int *plus_rw) {
    int *const outputs[3] = {plus_r, plus_rw, plus_r_dl};
    int values[3] = {BOOK_TYPE_NO_TEMPORARY, BOOK_TYPE_NO_TEMPORARY, BOOK_TYPE_NO_TEMPORARY};
    if (plus_r != nullptr || plus_r_dl != nullptr || plus_rw != nullptr) {
        if (nec_probe(drive) == 1)
            for (int *output : outputs)
                if (output != nullptr) *output = BOOK_TYPE_NO_TEMPORARY;
    }
    bool any_read = false;
    for (int media_index = 0; media_index < 3; ++media_index)
        if (nec_read_book_type(drive, media_index, nec_temporary, &values[media_index]) == 1)
            any_read = true;
    // Some NEC drives keep no temporary setting; they still answer the probe.
    if (!any_read && nec_probe(drive) != 1) return 0;
    for (int media_index = 0; media_index < 3; ++media_index)
        if (outputs[media_index] != nullptr) *outputs[media_index] = values[media_index];
    return 1;
}

KELMORA_API int nec_get_bitset(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl, int *plus_rw) {
    nec_get_bitset_temporary(drive, plus_r, plus_r_dl, plus_rw);
    auto without_temporary = [](int *output) -> int * {
        if (output == nullptr) return nullptr;
        return *output == BOOK_TYPE_NO_TEMPORARY || *output == BOOK_TYPE_UNREADABLE ? output
                                                                                    : nullptr;
    };
    return nec_get_bitset_permanent(drive, without_temporary(plus_r), without_temporary(plus_r_dl),
                                    without_temporary(plus_rw)) != 0
               ? 1
               : 0;
}

KELMORA_API int nec_set_bitset_temporary(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl,
                                         int plus_rw) {
    // Values the temporary reader leaves alone are looked up as permanent ones.
    int present_r = BOOK_TYPE_NO_TEMPORARY, present_r_dl = BOOK_TYPE_NO_TEMPORARY,
        present_rw = BOOK_TYPE_NO_TEMPORARY;
    if (!nec_get_bitset(drive, &present_r, &present_r_dl, &present_rw)) return 0;
    return nec_write_changed(drive, plus_r, plus_r_dl, plus_rw, present_r, present_r_dl, present_rw,
                             nec_temporary);
}

KELMORA_API int nec_set_bitset_permanent(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl,
                                         int plus_rw) {
    int present_r = 0, present_r_dl = 0, present_rw = 0;
    if (!nec_get_bitset_permanent(drive, &present_r, &present_r_dl, &present_rw)) return 0;
    return nec_write_changed(drive, plus_r, plus_r_dl, plus_rw, present_r, present_r_dl, present_rw,
                             nec_permanent);
}
}
