// The one road to a drive, and the big-endian helpers the command code uses.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kelmora.h"

namespace kelmora {

// Transfer direction, in the ASPI flag values.
enum class Direction : uint8_t { none = 0, in = SRB_DIR_IN, out = SRB_DIR_OUT };

// A command descriptor block of 6, 10 or 12 bytes, written as the command reads:
//   const Cdb read_capacity{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
struct Cdb {
    Cdb(std::initializer_list<uint8_t> cdb_bytes);

    uint8_t length = 0;
    uint8_t bytes[13] = {};
};

// Sends one command and waits for it. 0 on completion, -1 when the drive
// answered CHECK CONDITION (its sense is then in drive->sense_area), when no
// ASPI layer was started, or when the completion event cannot be made.
int execute_scsi_command(Direction direction, DRIVE_STRUCT *drive, void *data, uint32_t length,
                         const Cdb &cdb);

inline uint16_t read_be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t read_be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Byte i (0 = most significant) of a 32-bit CDB or parameter field.
constexpr uint8_t be_byte(uint32_t value, int i) {
    return static_cast<uint8_t>(value >> (8 * (3 - i)));
}
// High and low byte of a 16-bit field.
constexpr uint8_t hi(uint32_t value) { return static_cast<uint8_t>(value >> 8); }
constexpr uint8_t lo(uint32_t value) { return static_cast<uint8_t>(value); }

// Writes a 32-bit value big-endian into a parameter list.
inline void write_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = be_byte(v, i);
}

}  // namespace kelmora
