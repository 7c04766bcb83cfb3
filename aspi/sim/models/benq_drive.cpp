/*
 * Keeps one mode flag, three book type bytes and three option bits, and changes or reports them as
 * vendor commands arrive. Opcode 0xFD switches the mode that the other commands depend on; opcodes
 * the model does not know return no answer, so the Drive can ask its next model.
 */
#include "models/benq_drive.h"

#include <cstring>

namespace kelmora_sim {

namespace {

uint8_t bit(bool set) { return set ? 1 : 0; }

}  // namespace

std::optional<Answer> BenqDrive::execute(const Command &command) {
    switch (command.opcode()) {
    case 0xFD: return vendor_mode_command(command);
    // Outside the vendor mode the drive does not know its book type commands.
    case 0xFF: return vendor_mode_ ? read_book_type(command) : invalid_opcode();
    case 0xFE: return vendor_mode_ ? write_book_type(command) : invalid_opcode();
    default: return std::nullopt;
    }
}

Answer BenqDrive::vendor_mode_command(const Command &command) {
    // The signature in bytes 2 to 5 is checked before the subcommand, so a wrong one changes no
    // state.
    if (std::memcmp(&command.cdb[2], "BENQ", 4) != 0) return invalid_field_in_cdb();
    switch (command[1]) {
    case 0xF1: vendor_mode_ = true; return good();
    case 0xF2: vendor_mode_ = false; return good();
    case 0xFB:
        // Byte 6 is zero for a read; otherwise it names the option to write.
        if (!vendor_mode_) return invalid_opcode();
        return command[6] == 0 ? read_option(command) : write_option(command);
    default: return invalid_field_in_cdb();
    }
}

Answer BenqDrive::read_option(const Command &command) const {
    switch (command[8]) {
    case 0x04: return good({bit(speed_limit_), bit(test_write_), 0, 0});
    case 0x03: return good({0, 0, bit(wopc_off_), 0});
    default: return invalid_field_in_cdb();
    }
}

// Byte 6 picks the option and bit 0 of byte 9 is its value: 3 with 1 sets wopc_off_, so wopc()
// turns false.
Answer BenqDrive::write_option(const Command &command) {
    const bool bit = command[9] & 0x01;
    switch (command[6]) {
    case 1: speed_limit_ = bit; return good();
    case 2: test_write_ = bit; return good();
    case 3: wopc_off_ = bit; return good();
    default: return invalid_field_in_cdb();
    }
}

Answer BenqDrive::read_book_type(const Command &command) const {
    if (command[1] == 0x10 && command[2] == 0x00) return good({plus_r_});
    if (command[1] == 0x10 && command[2] == 0x01) return good({plus_r_dl_});
    if (command[1] == 0x00 && command[2] == 0x00) return good({plus_rw_});
    return invalid_field_in_cdb();
}

Answer BenqDrive::write_book_type(const Command &command) {
    // The code is stored unchecked and whole, so read_book_type returns the same byte.
    const uint8_t code = command[2];
    if (command[1] == 0x05 && command[3] == 0x00)
        plus_r_ = code;
    else if (command[1] == 0x05 && command[3] == 0x01)
        plus_r_dl_ = code;
    else if (command[1] == 0x04 && command[3] == 0x00)
        plus_rw_ = code;
    else
        return invalid_field_in_cdb();
    return good();
}

}  // namespace kelmora_sim
