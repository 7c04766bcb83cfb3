// What the library keeps for each drive beside its public record: how the
// last command ended, and the request it hands the layer (the completion
// event, the data area), which lives as long as the record, so that it
// outlives a request that the layer has not finished.
#pragma once

#include <cstdint>
#include <memory>

#include "kelmora.h"
#include "platform/platform.h"

namespace kelmora {

// Why a command was not handed to the layer (KELMORA_OUTCOME_NOT_SENT).
enum class NotSent : uint8_t { no_layer, no_event, set_aside, no_memory };

// The data area a drive's request keeps for a layer that may answer late
// starts at first_area_size and grows as commands need, up to
// kept_area_limit; a larger transfer gets one of its own for the command.
constexpr uint32_t first_area_size = 64 * 1024;
constexpr uint32_t kept_area_limit = 1024 * 1024;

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

struct FreePages {
    void operator()(uint8_t *block) const { platform::free_pages(block); }
};
// A data area aligned to the page, as layers that move data by the page
// (the Windows pass-through) take it without a copy of their own.
using Pages = std::unique_ptr<uint8_t[], FreePages>;

// One request as the layer has it: its block, its completion event and the
// area its data pass through. While the layer holds it, none of these is
// used again or freed. Start-up's INQUIRY and every drive command use one.
struct Request {
    SRB_ExecSCSICmd *block = nullptr;
    platform::Event event;
    // Whether the layer may have signalled the event since its last reset.
    bool event_may_be_signalled = false;
    // What a layer that may answer late reads and writes: never the caller's
    // buffer or a stack frame, which it would write into after the library
    // gave up while they hold something else.
    Pages area;
    uint32_t area_capacity = 0;
    // A larger transfer's own area, kept while the layer holds the request.
    Pages own_area;
    // The layer did not finish the request in time and may still write its
    // block and area and signal its event.
    bool held = false;
};

}  // namespace kelmora

struct kelmora_drive_state {
    kelmora::Outcome outcome;
    kelmora::Request request;
    char text[160];
    // The states of all records, newest first; see startup.
    kelmora_drive_state *older = nullptr;
};
