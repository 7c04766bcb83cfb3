// What the library keeps for each drive beside its public record: how the
// last command ended, and what a request hands the layer (the completion
// event, the data area), which lives as long as the record, so that it
// outlives a request that the layer never finished.
#pragma once

#include <cstdint>
#include <memory>

#include "kelmora.h"
#include "platform/platform.h"

namespace kelmora {

// Why a command was not handed to the layer (KELMORA_OUTCOME_NOT_SENT).
enum class NotSent : uint8_t { no_layer, no_event, set_aside, no_memory };

// The data area a drive's state keeps for its commands; a larger transfer
// gets one of its own for the command.
constexpr uint32_t transfer_capacity = 64 * 1024;

struct Outcome {
    uint8_t kind = KELMORA_OUTCOME_NONE;
    // SendASPI32Command's return, or SRB_Status once the layer finished.
    uint8_t layer_status = 0;
    uint8_t host_status = 0;
    uint8_t target_status = 0;
    // The layer had answered SS_PENDING (a refusal came later).
    bool after_pending = false;
    // KELMORA_OUTCOME_NO_ANSWER: the layer ended the request after the abort.
    bool abort_confirmed = false;
    NotSent not_sent = NotSent::no_layer;
};

}  // namespace kelmora

struct kelmora_drive_state {
    kelmora::Outcome outcome;
    // Set when a request never finished: the layer may still write the
    // request block and signal the event, so neither is used again, and the
    // state is kept.
    bool set_aside = false;
    // The completion event of every command on the drive, made and destroyed
    // with the state.
    kelmora::platform::Event event;
    bool event_may_be_signalled = false;
    // What the layer reads and writes for a command of up to
    // transfer_capacity bytes: never the caller's buffer or a stack frame,
    // which a layer that answers after the library gave up would write into
    // while they hold something else.
    std::unique_ptr<uint8_t[]> transfer;
    // The area of a larger transfer that the layer never finished.
    std::unique_ptr<uint8_t[]> held_transfer;
    char text[160];
    // The states of all records, newest first; see startup.
    kelmora_drive_state *older = nullptr;
};
