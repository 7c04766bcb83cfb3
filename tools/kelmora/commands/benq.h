// BenQ drive options as the drive reports them.
#pragma once

#include <optional>

#include "kelmora.h"
#include "output/output.h"

namespace kelmora_tool {

// Each option the drive answered; empty where its query was rejected.
struct BenqState {
    std::optional<bool> speed_limit;
    std::optional<bool> test_write;
    std::optional<bool> wopc;

    bool any() const { return speed_limit || test_write || wopc; }
};

BenqState read_benq_state(DRIVE_STRUCT *drive);
void print_benq_state(const BenqState &state, int depth);
Json benq_state_json(const BenqState &state);

}  // namespace kelmora_tool
