// A BenQ drive's book type and options, reached only inside its vendor mode:
// 0xFD 0xF1 "BENQ" enters it, 0xFD 0xF2 "BENQ" leaves it; 0xFF reads and
// 0xFE writes the book type, 0xFD 0xFB "BENQ" reads and writes the options.
// OEM drives sold under another maker's name use the same commands.
#pragma once

#include <cstdint>

#include "kelmora_sim.h"

namespace kelmora_sim {

class BenqDrive : public Model {
public:
    std::optional<Answer> execute(const Command &command) override;

    bool in_vendor_mode() const { return vendor_mode_; }

    // Book type bytes: the type in the high nibble, a part version in the low one.
    uint8_t plus_r() const { return plus_r_; }
    uint8_t plus_r_dl() const { return plus_r_dl_; }
    uint8_t plus_rw() const { return plus_rw_; }
    void set_plus_r(uint8_t code) { plus_r_ = code; }
    void set_plus_r_dl(uint8_t code) { plus_r_dl_ = code; }
    void set_plus_rw(uint8_t code) { plus_rw_ = code; }

    bool speed_limit() const { return speed_limit_; }
    bool test_write() const { return test_write_; }
    // The drive stores WOPC inverted: a set bit means off.
    bool wopc() const { return !wopc_off_; }

private:
    Answer vendor_mode_command(const Command &command);
    Answer read_option(const Command &command) const;
    Answer write_option(const Command &command);
    Answer read_book_type(const Command &command) const;
    Answer write_book_type(const Command &command);

    bool vendor_mode_ = false;
    uint8_t plus_r_ = 0xA1;
    uint8_t plus_r_dl_ = 0xE1;
    uint8_t plus_rw_ = 0x92;
    bool speed_limit_ = false;
    bool test_write_ = false;
    bool wopc_off_ = false;
};

}  // namespace kelmora_sim
