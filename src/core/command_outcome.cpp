#include <cstdio>

#include "core/drive_state.h"
#include "core/executor.h"
#include "core/sense_texts.h"

namespace kelmora {

namespace {

struct StatusText {
    uint8_t status;
    const char *text;
};

constexpr StatusText host_adapter_texts[] = {
    {HASTAT_TIMEOUT, "time-out while waiting in the host adapter"},
    {HASTAT_COMMAND_TIMEOUT, "command time-out in the host adapter"},
    {HASTAT_MESSAGE_REJECT, "message rejected"},
    {HASTAT_BUS_RESET, "bus reset"},
    {HASTAT_PARITY_ERROR, "parity error"},
    {HASTAT_REQUEST_SENSE_FAILED, "request sense failed"},
    {HASTAT_SEL_TO, "selection time-out"},
    {HASTAT_DO_DU, "data overrun or underrun"},
    {HASTAT_BUS_FREE, "unexpected bus free"},
    {HASTAT_PHASE_ERR, "bus phase sequence failure"},
};

// GOOD, CONDITION MET and CHECK CONDITION have no entry, since judge never files them under
// KELMORA_OUTCOME_TARGET_STATUS.
constexpr StatusText target_status_texts[] = {
    {STATUS_BUSY, "target busy"},
    {STATUS_RESCONF, "reservation conflict"},
    {0x22, "command terminated"},
    {0x28, "task set full"},
    {0x30, "ACA active"},
    {0x40, "task aborted"},
};

// Null when the status has no entry; the callers then fall back to the number or a general phrase.
template <size_t N>
const char *text_of(const StatusText (&table)[N], uint8_t status) {
    for (const StatusText &entry : table)
        if (entry.status == status) return entry.text;
    return nullptr;
}

const char *not_sent_text(NotSent reason) {
    switch (reason) {
    case NotSent::no_layer: return "not sent: no ASPI layer was started";
    case NotSent::no_event: return "not sent: no completion event could be created";
    case NotSent::no_memory: return "not sent: no memory for the transfer";
    case NotSent::set_aside: break;
    }
    return "not sent: the layer has not yet ended an earlier request on this drive; init_kelmora gives a new "
           "drive record";
}

void describe(const Outcome &o, const unsigned char *sense, char *text, size_t size) {
    switch (o.kind) {
    case KELMORA_OUTCOME_GOOD:
        if (o.host_status == HASTAT_DO_DU)
            std::snprintf(text, size, "command completed with a short answer (host adapter status 0x%02X)",
                          o.host_status);
        else
            std::snprintf(text, size, "command completed");
        return;
    case KELMORA_OUTCOME_CHECK_CONDITION: {
        const SenseWords words = sense_words(sense);
        // The sense texts leave some codes without words (02/3A beyond the
        // three known qualifiers); the codes themselves then say it.
        if (words.prefix[0] == '\0' && words.text[0] == '\0')
            std::snprintf(text, size, "CHECK CONDITION, sense key %u, ASC 0x%02X, ASCQ 0x%02X", sense[2] & 0x0Fu,
                          sense[12], sense[13]);
        else if (words.prefix[0] == '\0')
            std::snprintf(text, size, "%s", words.text);
        else
            std::snprintf(text, size, "Logical unit not ready%s%s", words.text[0] ? "," : "", words.text);
        return;
    }
    case KELMORA_OUTCOME_TARGET_STATUS:
        if (const char *name = text_of(target_status_texts, o.target_status))
            std::snprintf(text, size, "%s", name);
        else
            std::snprintf(text, size, "target status 0x%02X", o.target_status);
        return;
    case KELMORA_OUTCOME_HOST_ADAPTER: {
        const char *name = text_of(host_adapter_texts, o.host_status);
        std::snprintf(text, size, "%s (host adapter status 0x%02X)", name ? name : "host adapter error",
                      o.host_status);
        return;
    }
    case KELMORA_OUTCOME_REFUSED:
        if (o.layer_status == SS_ERR)
            std::snprintf(text, size, "request failed in the ASPI layer without a reason (status 0x%02X)",
                          o.layer_status);
        else
            std::snprintf(text, size, "request %s by the ASPI layer (status 0x%02X)",
                          o.after_pending ? "ended" : "refused", o.layer_status);
        return;
    case KELMORA_OUTCOME_NO_ANSWER:
        std::snprintf(text, size,
                      "no answer from the ASPI layer within %g s; request aborted%s; the drive record "
                      "takes no more commands until the layer ends it",
                      pending_wait_ms / 1000.0, o.abort_confirmed ? "" : ", the abort not confirmed");
        return;
    case KELMORA_OUTCOME_NOT_SENT: std::snprintf(text, size, "%s", not_sent_text(o.not_sent)); return;
    default: std::snprintf(text, size, "no command sent yet"); return;
    }
}

}  // namespace

}  // namespace kelmora

extern "C" {

// drive must not be null. A record without a state has nowhere to keep an outcome, so it gives
// NONE even after an attempt to send.
KELMORA_API int drive_outcome_class(DRIVE_STRUCT *drive) {
    if (drive->state == nullptr) return KELMORA_OUTCOME_NONE;
    return drive->state->outcome.kind;
}

KELMORA_API const char *kelmora_outcome_name(int outcome_class) {
    switch (outcome_class) {
    case KELMORA_OUTCOME_NONE: return "none";
    case KELMORA_OUTCOME_GOOD: return "good";
    case KELMORA_OUTCOME_CHECK_CONDITION: return "check_condition";
    case KELMORA_OUTCOME_TARGET_STATUS: return "target_status";
    case KELMORA_OUTCOME_HOST_ADAPTER: return "host_adapter";
    case KELMORA_OUTCOME_REFUSED: return "refused";
    case KELMORA_OUTCOME_NO_ANSWER: return "no_answer";
    case KELMORA_OUTCOME_NOT_SENT: return "not_sent";
    default: return "unknown";
    }
}

// Built afresh from the present sense_area, so changing that area after a check condition changes
// the text.
KELMORA_API const char *drive_outcome_to_string(DRIVE_STRUCT *drive) {
    kelmora_drive_state *state = drive->state;
    if (state == nullptr) return "no command sent yet";
    kelmora::describe(state->outcome, drive->sense_area, state->text, sizeof state->text);
    return state->text;
}

}
