/*
 * Reads or changes one of two per-media book type arrays through a single vendor opcode, returning
 * nullopt for other opcodes so that another model can answer them.
 */
#include "models/nec_drive.h"

#include <cstring>

namespace kelmora_sim {

NecDrive::NecDrive(Settings temporary, Settings permanent) {
    for (size_t i = 0; i < temporary_.size(); ++i) {
        // Four bits are kept because a read returns the value in a high nibble.
        temporary_[i] = temporary[i] & 0x0F;
        permanent_[i] = permanent[i] & 0x0F;
    }
}

std::optional<Answer> NecDrive::execute(const Command &command) {
    if (command.opcode() != 0xC9) return std::nullopt;
    if (std::memcmp(&command.cdb[4], "BTYPE", 5) != 0) return invalid_field_in_cdb();
    const uint8_t media_index = command[2];
    // The array lookups below are unchecked, so this bound must come first.
    if (media_index > 2) return invalid_field_in_cdb();

    switch (command[1]) {
    case 0x02: {  // read; byte 9 chooses the setting
        int book_type;
        if (command[9] == 0x01) {
            if (!temporary_readable_) return invalid_field_in_cdb();
            book_type = temporary_[media_index];
        } else if (command[9] == 0x00) {
            book_type = permanent_[media_index];
        } else {
            return invalid_field_in_cdb();
        }
        // Byte 0 echoes the media index the answer is for.
        return good({media_index, static_cast<uint8_t>(book_type << 4)});
    }
    // Only the high nibble is stored: 0xA5 becomes 10, which a read returns as 0xA0.
    case 0x03: temporary_[media_index] = command[3] >> 4; return good();
    case 0x01: permanent_[media_index] = command[3] >> 4; return good();
    default: return invalid_field_in_cdb();
    }
}

}  // namespace kelmora_sim
