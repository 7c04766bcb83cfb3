// The one road to a drive, and the big-endian helpers the command code uses.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "kelmora.h"
#include "platform/platform.h"

namespace kelmora {

// Transfer direction, in the ASPI flag values.
enum class Direction : uint8_t { none = 0, in = SRB_DIR_IN, out = SRB_DIR_OUT };

// A command descriptor block of 6, 10 or 12 bytes, written as the command reads:
//   const Cdb read_capacity{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Any other number of bytes does not compile, and in the braces a value that
// does not fit a byte is refused as a narrowing conversion.
// It keeps its bytes as two words in memory order, which the executor copies
// whole into the request block: bytes stored one by one and read back
// wider stall the processor's store forwarding, some 4 ns a command. The
// length rides in the last byte, which no command of 12 bytes or fewer
// uses, so that the whole block is 16 bytes and is passed in registers.
struct Cdb {
    using B = uint8_t;
    Cdb(B b0, B b1, B b2, B b3, B b4, B b5)
        : head(in_memory_order(b0, b1, b2, b3, b4, b5, 0, 0)), tail(in_memory_order(0, 0, 0, 0, 0, 0, 0, 6)) {}
    Cdb(B b0, B b1, B b2, B b3, B b4, B b5, B b6, B b7, B b8, B b9)
        : head(in_memory_order(b0, b1, b2, b3, b4, b5, b6, b7)), tail(in_memory_order(b8, b9, 0, 0, 0, 0, 0, 10)) {}
    Cdb(B b0, B b1, B b2, B b3, B b4, B b5, B b6, B b7, B b8, B b9, B b10, B b11)
        : head(in_memory_order(b0, b1, b2, b3, b4, b5, b6, b7)),
          tail(in_memory_order(b8, b9, b10, b11, 0, 0, 0, 12)) {}

    uint8_t length() const { return byte_of(tail, 7); }

    // Byte i (0 to 15; those after the command's length are 0).
    uint8_t operator[](int i) const { return i == 15 ? 0 : byte_of(i < 8 ? head : tail, i % 8); }

    // Bytes 8 to 15 as the drive gets them, without the length.
    uint64_t tail_bytes() const { return tail & ~in_memory_order(0, 0, 0, 0, 0, 0, 0, 0xFF); }

    uint64_t head, tail;  // bytes 0 to 7 and 8 to 14, then the length

private:
    static uint8_t byte_of(uint64_t word, int i) {
        uint8_t bytes[8];
        std::memcpy(bytes, &word, sizeof bytes);
        return bytes[i];
    }
    // Written out rather than looped: at -O2 a loop over the bytes stays a
    // loop through memory, some 70 instructions a word.
    static constexpr uint64_t in_memory_order(B b0, B b1, B b2, B b3, B b4, B b5, B b6, B b7) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return uint64_t{b0} << 56 | uint64_t{b1} << 48 | uint64_t{b2} << 40 | uint64_t{b3} << 32 |
               uint64_t{b4} << 24 | uint64_t{b5} << 16 | uint64_t{b6} << 8 | uint64_t{b7};
#else
        return uint64_t{b0} | uint64_t{b1} << 8 | uint64_t{b2} << 16 | uint64_t{b3} << 24 | uint64_t{b4} << 32 |
               uint64_t{b5} << 40 | uint64_t{b6} << 48 | uint64_t{b7} << 56;
#endif
    }
};

// Where a request goes: host adapter, target and logical unit.
struct DriveAddress {
    uint8_t ha_id, target, lun;
};

// How long a pending command may take.
extern const uint32_t pending_wait_ms;

// How a request handed to the layer ended for the library.
enum class Wait : uint8_t {
    finished,         // the layer completed or refused it, in time
    abort_confirmed,  // not finished in time; the layer ended it when asked to abort
    held,             // not finished in time nor after the abort: the layer may still write it
};
struct Sent {
    DWORD returned;  // SendASPI32Command's return
    Wait wait;
};

struct Request;

// What one command moves: data (length bytes, may be null) in the
// direction, for the CDB.
struct Transfer {
    Direction direction;
    uint8_t *data;
    uint32_t length;
    Cdb cdb;
};

// The one road to a drive: fills the command into the request's block,
// which the caller has cleared, hands it to the layer and waits for it, a bounded time; a request
// not finished in time is aborted and given a short while for that. The
// layer reads and writes the transfer's data and signals the request's
// event.
Sent send_and_wait(Request &request, DriveAddress address, const Transfer &transfer);

// Leaves a request the layer has not finished to the layer: none of it is
// used again until let_go_if_answered.
void hold(Request &request);

// A request the layer held takes commands again once the layer has answered
// it (signalled its event): true then, and the area only it held is freed.
// False while the layer still holds it.
bool let_go_if_answered(Request &request);

// Sends one command and waits for it, a bounded time. 0 when the drive
// completed it with GOOD (a short answer included); -1 for every other
// outcome: CHECK CONDITION (its sense is then in drive->sense_area), another
// target status, a host adapter error, a request the layer refused or never
// finished, or one that was not sent. The drive's state keeps which.
int execute_scsi_command(Direction direction, DRIVE_STRUCT *drive, void *data, uint32_t length, Cdb cdb);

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
