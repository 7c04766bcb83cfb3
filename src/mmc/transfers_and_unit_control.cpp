// Plain transfers and unit control: READ CD, READ(10), MODE SENSE(10) and
// START STOP UNIT, each sent with the caller's values and left unparsed.
#include <cstdint>

#include "core/executor.h"

using namespace kelmora;

extern "C" {

KELMORA_API int read_cd(DRIVE_STRUCT *drive, unsigned char *buffer, uint32_t start, int count,
                        int selection) {
    // Room for the largest block any selection can return.
    const auto blocks = static_cast<uint32_t>(count);
    const uint32_t length = blocks * 3072u;
    const Cdb read_cd{0xBE,
                      0,  // any sector type
                      be_byte(start, 0),
                      be_byte(start, 1),
                      be_byte(start, 2),
                      be_byte(start, 3),
                      be_byte(blocks, 1),
                      be_byte(blocks, 2),
                      be_byte(blocks, 3),
                      lo(selection),
                      0,  // no sub-channel data
                      0};
    return execute_scsi_command(Direction::in, drive, buffer, length, read_cd) == 0 ? 1 : 0;
}

KELMORA_API int read_10(DRIVE_STRUCT *drive, unsigned char *buffer, uint32_t start, int count) {
    const auto blocks = static_cast<uint32_t>(count);
    const uint32_t length = blocks * 2048u;
    const Cdb read_10{0x28,
                      0,
                      be_byte(start, 0),
                      be_byte(start, 1),
                      be_byte(start, 2),
                      be_byte(start, 3),
                      0,
                      hi(blocks),
                      lo(blocks),
                      0};
    return execute_scsi_command(Direction::in, drive, buffer, length, read_10) == 0 ? 1 : 0;
}

KELMORA_API int mode_sense(DRIVE_STRUCT *drive, int page_code, int page_control,
                           unsigned char *buffer, int length) {
    const uint8_t page = lo(static_cast<uint32_t>(page_control) << 6 | static_cast<uint32_t>(page_code));
    const auto allocation_length = static_cast<uint32_t>(length);
    const Cdb mode_sense_10{0x5A, 0, page, 0, 0, 0, 0, hi(allocation_length), lo(allocation_length), 0};
    return execute_scsi_command(Direction::in, drive, buffer, allocation_length, mode_sense_10) == 0
               ? 1
               : 0;
}

KELMORA_API int start_stop_unit(DRIVE_STRUCT *drive, int start, int load_eject) {
    const uint8_t loej_start = static_cast<uint8_t>((load_eject != 0 ? 0x02 : 0) | (start != 0 ? 0x01 : 0));
    // Immed: the drive reports completion before the tray or the disc has moved.
    const Cdb start_stop_unit{0x1B, 0x01, 0, 0, loej_start, 0};
    return execute_scsi_command(Direction::in, drive, nullptr, 0, start_stop_unit) == 0 ? 1 : 0;
}

}  // extern "C"
