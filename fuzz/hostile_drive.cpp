/*
 * Turns fuzz input into drive answers. Each scripted command spends one selector byte, then the
 * operands that its kind of answer needs. All reads move the one position in the shared Script, so
 * an answer depends on everything read before it.
 */
#include "hostile_drive.h"

#include <algorithm>

namespace kelmora_fuzz {

using kelmora_sim::Answer;
using kelmora_sim::Bytes;

namespace {

// The layer copies from data() even for an empty answer; reserved storage
// keeps that pointer valid.
Answer good_with(Bytes data) {
    if (data.empty()) data.reserve(1);
    return kelmora_sim::good(std::move(data));
}

}  // namespace

Bytes Script::take(size_t n) {
    // position_ never passes size_, so the subtraction cannot wrap: with 3 bytes left, take(10)
    // returns 3 and uses up the input.
    const size_t available = std::min(n, size_ - position_);
    Bytes bytes(data_ + position_, data_ + position_ + available);
    position_ += available;
    return bytes;
}

std::optional<Answer> HostileDrive::execute(const kelmora_sim::Command &command) {
    if (script_ == nullptr) return std::nullopt;
    // Must come before the selector is read: byte() gives 0 at the end, which would pick case 0
    // and answer good.
    if (script_->used_up()) return kelmora_sim::invalid_opcode();
    switch (script_->byte() % 8) {
    case 0:
    case 1: return good_with(script_->take(script_->byte()));
    case 2: return good_with(script_->take(script_->be16()));
    case 3: {
        const uint8_t fill = script_->byte();
        return good_with(Bytes(command.length, fill));
    }
    case 4: {
        kelmora_sim::Sense sense{};
        // With only 5 bytes left, the other sense bytes stay zero.
        const Bytes given = script_->take(sense.size());
        std::copy(given.begin(), given.end(), sense.begin());
        return kelmora_sim::check_condition(sense);
    }
    case 5: return kelmora_sim::target_status(script_->byte());
    case 6: {
        // Separate statements fix the read order, which function arguments would not.
        const uint8_t layer_status = script_->byte();
        const uint8_t host_status = script_->byte();
        // SS_PENDING from a layer that then never signals would stall the run.
        if (host_status == 0) return kelmora_sim::refused(layer_status == SS_PENDING ? SS_ERR : layer_status);
        return kelmora_sim::host_adapter_status(host_status, script_->take(script_->byte()));
    }
    default: return good_with({});
    }
}

}  // namespace kelmora_fuzz
