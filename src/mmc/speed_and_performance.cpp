// Reading and writing speeds in kilobytes per second: SET STREAMING with one
// performance descriptor, SET CD SPEED, GET PERFORMANCE, and the current read
// speed from the capabilities mode page.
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

}  // extern "C"
