/*
 * Serves a four-byte block from memory: one opcode reads it, another replaces it whole.
 */
#include "models/lg_drive.h"

#include <algorithm>
#include <cstring>

namespace kelmora_sim {

namespace {

// Keeps four bits: 10 becomes 0xA0, which plus_r() shifts back to 10.
uint8_t high_nibble(int book_type) { return static_cast<uint8_t>((book_type & 0x0F) << 4); }

}  // namespace

LgDrive::LgDrive(int plus_r, int plus_r_dl)
    : block_{high_nibble(plus_r), high_nibble(plus_r_dl), 0, 0} {}

std::optional<Answer> LgDrive::execute(const Command &command) {
    switch (command.opcode()) {
    case 0xFA: return read_block(command);
    case 0xFC: return write_block(command);
    default: return std::nullopt;
    }
}

Answer LgDrive::read_block(const Command &command) const {
    // Asking for two bytes returns two; asking for more than four returns four.
    const size_t allocation_length = std::min<size_t>(command[8], block_.size());
    return good(Bytes(block_.begin(), block_.begin() + static_cast<long>(allocation_length)));
}

Answer LgDrive::write_block(const Command &command) {
    // The drive takes a write only with its "+RTB" signature.
    if (std::memcmp(&command.cdb[2], "+RTB", 4) != 0) return invalid_field_in_cdb();
    const Bytes data = command.data_out();
    // Both the announced length and the real data must cover the block; further bytes are ignored.
    if (command[8] < block_.size() || data.size() < block_.size()) return invalid_field_in_cdb();
    std::copy_n(data.begin(), block_.size(), block_.begin());
    return good();
}

}  // namespace kelmora_sim
