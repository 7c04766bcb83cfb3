// Plextor AutoStrategy (the mode, and the drive's database of strategies)
// and the drive's TLA code.
#include <cstdint>
#include <cstring>

#include "core/executor.h"

using kelmora::Cdb;
using kelmora::Direction;
using kelmora::execute_scsi_command;
using kelmora::hi;
using kelmora::lo;

namespace {

constexpr uint32_t answer_length = 8;
constexpr uint32_t database_header_length = 8;
constexpr uint32_t database_entry_length = 32;
constexpr int most_database_entries = 255;  // the header counts them in one byte

// Clears the answer before sending, so bytes the drive leaves out read as zero. Taking the array
// by reference ties the buffer to the eight bytes the commands below ask for in byte 10.
bool exchange(DRIVE_STRUCT *drive, uint8_t (&answer)[answer_length], const Cdb &cdb) {
    std::memset(answer, 0, sizeof answer);
    return execute_scsi_command(Direction::in, drive, answer, answer_length, cdb) == 0;
}

// A null output means the caller does not want that value.
void store(int *output, int value) {
    if (output != nullptr) *output = value;
}

constexpr uint32_t tla_answer_length = 256;
constexpr int tla_offset = 41;
constexpr int tla_length = 4;

// A zero byte passes too, so a code shorter than four characters, or an empty one, still counts as
// valid.
bool is_tla_character(char c) { return c == 0 || c == ' ' || (c >= '0' && c <= '9'); }

}  // namespace

extern "C" {

KELMORA_API int plextor_get_autostrategy(DRIVE_STRUCT *drive, int *mode) {
    uint8_t answer[answer_length];
    const Cdb get_autostrategy{0xE4, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, answer_length, 0};
    if (!exchange(drive, answer, get_autostrategy)) return 0;
    store(mode, answer[2] & 0x0F);
    return 1;
}

// Just the low four bits of mode reach the drive: 5 is sent as 0x15, and 0x23 as 0x13.
// resulting_mode comes from the drive's answer, not from the request.
KELMORA_API int plextor_set_autostrategy(DRIVE_STRUCT *drive, int mode, int *resulting_mode) {
    uint8_t answer[answer_length];
    // Bit 4 of byte 2 makes the command a change.
    const uint8_t m = static_cast<uint8_t>(0x10 | (mode & 0x0F));
    const Cdb set_autostrategy{0xE4, 0x00, m, 0, 0, 0, 0, 0, 0, 0, answer_length, 0};
    if (!exchange(drive, answer, set_autostrategy)) return 0;
    store(resulting_mode, answer[2] & 0x0F);
    return 1;
}

KELMORA_API int plextor_get_autostrategy_db_entry_count(DRIVE_STRUCT *drive, int *count) {
    uint8_t header[answer_length];
    const Cdb get_database_header{0xE4, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, answer_length, 0};
    if (!exchange(drive, header, get_database_header)) return 0;
    store(count, header[6]);
    return 1;
}

// count is an input here, and buffer must hold *count * 32 + 8 bytes. A count of 0 fetches the
// header alone.
KELMORA_API int plextor_get_autostrategy_db(DRIVE_STRUCT *drive, const int *count,
                                            unsigned char *buffer) {
    if (count == nullptr || *count < 0 || *count > most_database_entries) return 0;
    // Eight entries need 8 * 32 + 8 = 264 bytes, 0x0108, sent as 0x01 in byte 9 and 0x08 in byte
    // 10. The limit of 255 entries gives 8168, which still fits 16 bits.
    const uint32_t length =
        static_cast<uint32_t>(*count) * database_entry_length + database_header_length;
    // The allocation length is 16 bits wide: databases of more than seven
    // entries do not fit byte 10 alone.
    const Cdb get_database{0xE4, 0x02, 0, 0, 0, 0, 0, 0, 0, hi(length), lo(length), 0};
    return execute_scsi_command(Direction::in, drive, buffer, length, get_database) == 0;
}

// The two values are cut to their low bytes and fill the last two of the eight bytes that the
// length 0x0008 counts.
KELMORA_API int plextor_modify_autostrategy_db(DRIVE_STRUCT *drive, int value1, int value2) {
    // Bytes 0 and 1 give the length of what follows.
    uint8_t change[10] = {0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, lo(value1), lo(value2)};
    const Cdb modify_database{0xE5, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, sizeof change, 0};
    return execute_scsi_command(Direction::out, drive, change, sizeof change, modify_database) == 0;
}

// tla must have room for five bytes. They are cleared before the first command, so a call that
// fails on both forms leaves an empty string.
KELMORA_API int plextor_get_TLA(DRIVE_STRUCT *drive, char *tla) {
    uint8_t answer[tla_answer_length] = {};
    std::memset(tla, 0, tla_length + 1);
    const Cdb get_drive_info{0xF1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0};
    if (execute_scsi_command(Direction::in, drive, answer, sizeof answer, get_drive_info) != 0 ||
        answer[tla_offset] == 0) {
        // The second form is the fallback when the first fails or leaves the code out.
        const Cdb get_drive_info_alternate{0xF1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0};
        if (execute_scsi_command(Direction::in, drive, answer, sizeof answer,
                                 get_drive_info_alternate) != 0)
            return 0;
    }
    // Takes bytes 41 to 44 of the answer; the fifth byte of tla keeps its zero from above and ends
    // the string.
    std::memcpy(tla, answer + tla_offset, tla_length);
    for (int i = 0; i < tla_length; ++i) {
        if (!is_tla_character(tla[i])) {
            std::memset(tla, 0, tla_length);
            return 0;
        }
    }
    return 1;
}

}  // extern "C"
