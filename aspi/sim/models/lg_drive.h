// An LG drive's book type block: the free book types it writes onto DVD+R
// and DVD+R DL media, read with 0xFA and written with 0xFC.
#pragma once

#include <array>
#include <cstdint>

#include "kelmora_sim.h"

namespace kelmora_sim {

class LgDrive : public Model {
public:
    // Byte 0: DVD+R book type in the high nibble; byte 1: DVD+R DL; bytes 2, 3: 0.
    using Block = std::array<uint8_t, 4>;

    explicit LgDrive(int plus_r = 10, int plus_r_dl = 14);

    std::optional<Answer> execute(const Command &command) override;

    int plus_r() const { return block_[0] >> 4; }
    int plus_r_dl() const { return block_[1] >> 4; }
    const Block &block() const { return block_; }

private:
    Answer read_block(const Command &command) const;
    Answer write_block(const Command &command);

    Block block_;
};

}  // namespace kelmora_sim
