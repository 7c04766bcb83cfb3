// A NEC drive's book type settings: a temporary and a permanent one for each
// media, addressed by the drive's media index, through vendor command 0xC9
// with the "BTYPE" signature.
#pragma once

#include <array>
#include <cstdint>

#include "kelmora_sim.h"

namespace kelmora_sim {

class NecDrive : public Model {
public:
    // Book types by media index: 0 DVD+R, 1 DVD+RW, 2 DVD+R DL.
    using Settings = std::array<int, 3>;

    explicit NecDrive(Settings temporary = {10, 9, 14}, Settings permanent = {10, 9, 14});

    std::optional<Answer> execute(const Command &command) override;

    int temporary(int media_index) const { return temporary_.at(media_index); }
    int permanent(int media_index) const { return permanent_.at(media_index); }
    // Some NEC drives keep no temporary setting and reject its reads.
    void set_temporary_readable(bool readable) { temporary_readable_ = readable; }
    bool temporary_readable() const { return temporary_readable_; }

private:
    Settings temporary_;
    Settings permanent_;
    bool temporary_readable_ = true;
};

}  // namespace kelmora_sim
