// Reading and writing speeds in kilobytes per second: SET STREAMING with one
// performance descriptor, SET CD SPEED, GET PERFORMANCE, and the current read
// speed from the capabilities mode page.
#include <algorithm>
#include <cstdint>

#include "core/executor.h"

namespace kelmora {
namespace {

constexpr uint32_t one_second = 1000;  // Read Time and Write Time in ms
// The speed of the direction a setter leaves alone.
constexpr uint32_t companion_write_speed = 22000;
constexpr uint32_t companion_read_speed = 25000;
constexpr uint8_t exact_flag = 0x02;

// The last address SET STREAMING covers. Without a capacity (READ CAPACITY
// rejected) the descriptor ends at block 0.
uint32_t end_of_disc(DRIVE_STRUCT *drive, bool one_before) {
    int capacity = 0;
    if (get_capacity(drive, &capacity) == 0) return 0;
    return static_cast<uint32_t>(capacity) - (one_before ? 1u : 0u);
}

// SET STREAMING with one Type 0 performance descriptor, over the whole disc.
int send_performance_descriptor(DRIVE_STRUCT *drive, uint8_t flags, uint32_t end_lba,
                                uint32_t read_size, uint32_t write_size) {
    uint8_t descriptor[28] = {};
    descriptor[0] = flags;
    write_be32(descriptor + 4, 0);
    write_be32(descriptor + 8, end_lba);
    write_be32(descriptor + 12, read_size);
    write_be32(descriptor + 16, one_second);
    write_be32(descriptor + 20, write_size);
    write_be32(descriptor + 24, one_second);
    const Cdb set_streaming{0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x1C, 0};
    return execute_scsi_command(Direction::out, drive, descriptor, sizeof descriptor,
                                set_streaming) == 0
               ? 1
               : 0;
}

bool send_get_performance(DRIVE_STRUCT *drive, uint8_t data_type, uint8_t type,
                          unsigned char *buffer, uint32_t length) {
    // Starting LBA 0, at most 50 descriptors.
    const Cdb get_performance{0xAC, data_type, 0, 0, 0, 0, 0, 0, 0x00, 0x32, type, 0};
    return execute_scsi_command(Direction::in, drive, buffer, length, get_performance) == 0;
}

// The capabilities page in a MODE SENSE(10) answer of `length` bytes,
// behind the 8-byte header and the block descriptors its header counts, and
// how many of its bytes the answer holds; a null page when it holds none.
struct PageInAnswer {
    const uint8_t *page = nullptr;
    uint32_t length = 0;
};
PageInAnswer capabilities_page(const uint8_t *answer, uint32_t length) {
    const uint32_t answer_length = std::min<uint32_t>(read_be16(answer) + 2u, length);
    const uint32_t page_at = 8u + read_be16(answer + 6);
    if (page_at + 2 > answer_length || (answer[page_at] & 0x3F) != 0x2A) return {};
    return {answer + page_at, std::min<uint32_t>(answer[page_at + 1] + 2u, answer_length - page_at)};
}

constexpr uint32_t most_write_speeds = 50;
constexpr uint32_t write_speed_descriptor_length = 16;

}  // namespace
}  // namespace kelmora

using namespace kelmora;

extern "C" {

KELMORA_API int set_read_speed(DRIVE_STRUCT *drive, int speed) {
    return send_performance_descriptor(drive, 0, end_of_disc(drive, false),
                                       static_cast<uint32_t>(speed), companion_write_speed);
}

KELMORA_API int set_write_speed(DRIVE_STRUCT *drive, int speed) {
    return send_performance_descriptor(drive, 0, end_of_disc(drive, false), companion_read_speed,
                                       static_cast<uint32_t>(speed));
}

KELMORA_API int set_streaming(DRIVE_STRUCT *drive, int read_speed, int write_speed, int exact) {
    return send_performance_descriptor(drive, exact != 0 ? exact_flag : 0, end_of_disc(drive, true),
                                       static_cast<uint32_t>(read_speed),
                                       static_cast<uint32_t>(write_speed));
}

KELMORA_API int set_cd_speed(DRIVE_STRUCT *drive, int read_speed, int write_speed) {
    const auto read = static_cast<uint32_t>(read_speed);
    const auto write = static_cast<uint32_t>(write_speed);
    // Rotational Control 01b: pure CAV.
    const Cdb set_cd_speed{0xBB, 0x01, hi(read), lo(read), hi(write), lo(write), 0, 0, 0, 0, 0, 0};
    return execute_scsi_command(Direction::out, drive, nullptr, 0, set_cd_speed) == 0 ? 1 : 0;
}

KELMORA_API bool get_nominal_performance(DRIVE_STRUCT *drive, int read, int type,
                                         unsigned char *buffer) {
    // The Write bit of Data Type exists only for performance data (Type 0).
    const uint8_t nominal_write = 0x04;
    const uint8_t data_type = read == 0 && type == 0 ? nominal_write : 0;
    return send_get_performance(drive, data_type, lo(type), buffer, 1024);
}

KELMORA_API bool get_performance(DRIVE_STRUCT *drive, int, int data_type, int type,
                                 unsigned char *buffer, int length) {
    return send_get_performance(drive, lo(data_type), lo(type), buffer,
                                static_cast<uint32_t>(length));
}

KELMORA_API int get_read_speed(DRIVE_STRUCT *drive, int *speed) {
    uint8_t answer[2048] = {};
    mode_sense(drive, 0x2A, 0, answer, sizeof answer);
    // Behind the 8-byte header: Current Read Speed Selected, page bytes 14-15.
    *speed = read_be16(answer + 22);
    return 1;
}

KELMORA_API int get_capabilities(DRIVE_STRUCT *drive, int *reads, int *writes, int *max_read_speed,
                                 int *read_speed, int *max_write_speed, int *write_speed) {
    uint8_t answer[256] = {};
    if (mode_sense(drive, 0x2A, 0, answer, sizeof answer) != 1) return 0;
    // Up to Current Write Speed (bytes 20-21), which every version of the
    // page has; a drive that also has Current Write Speed Selected (bytes
    // 28-29) reports the speed it writes at there.
    const PageInAnswer found = capabilities_page(answer, sizeof answer);
    if (found.length < 22) return 0;
    const uint8_t *page = found.page;
    // Reading and writing of each medium share their bit positions in bytes 2 and 3.
    constexpr int read_bits = MEDIA_CD_R | MEDIA_CD_RW | MEDIA_DVD_ROM | MEDIA_DVD_R | MEDIA_DVD_RAM;
    constexpr int write_bits = MEDIA_CD_R | MEDIA_CD_RW | MEDIA_DVD_R | MEDIA_DVD_RAM;
    if (reads != nullptr) *reads = page[2] & read_bits;
    if (writes != nullptr) *writes = page[3] & write_bits;
    if (max_read_speed != nullptr) *max_read_speed = read_be16(page + 8);
    if (read_speed != nullptr) *read_speed = read_be16(page + 14);
    if (max_write_speed != nullptr) *max_write_speed = read_be16(page + 18);
    if (write_speed != nullptr) *write_speed = read_be16(page + (found.length >= 30 ? 28 : 20));
    return 1;
}

KELMORA_API int get_write_speeds(DRIVE_STRUCT *drive, int *speeds, int room, int *count) {
    uint8_t answer[8 + most_write_speeds * write_speed_descriptor_length] = {};
    if (!send_get_performance(drive, 0, 0x03, answer, sizeof answer)) return 0;
    // Performance Data Length counts the bytes after itself; descriptors
    // follow the 8-byte header, 16 bytes each, the write speed in bytes 12-15.
    const uint32_t data_length = read_be32(answer);
    const uint32_t offered = std::min(data_length < 4 ? 0u : (data_length - 4) / write_speed_descriptor_length,
                                      most_write_speeds);
    for (uint32_t i = 0; speeds != nullptr && i < offered && static_cast<int64_t>(i) < room; ++i)
        speeds[i] = static_cast<int>(std::min<uint32_t>(read_be32(answer + 8 + i * write_speed_descriptor_length + 12),
                                                        INT32_MAX));
    if (count != nullptr) *count = static_cast<int>(offered);
    return 1;
}

}  // extern "C"
