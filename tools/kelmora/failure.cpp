#include "failure.h"

#include "library.h"
#include "sense/asc_names.h"

namespace kelmora_tool {

namespace {

// What the library's sense text function says of a pair it does not know.
const char *const unknown_sense_text = "???";

}  // namespace

std::string sense_text(DRIVE_STRUCT *drive) {
    const unsigned char *sense = drive->sense_area;
    // For "logical unit not ready" the sense text function prints the first
    // half of the text on standard output itself; the outcome text holds it
    // whole.
    if (sense[2] == 0x02 && sense[12] == 0x04) return drive_outcome_to_string(drive);
    const std::string text = drive_sense_area_to_string(drive);
    // The library knows a few pairs; T10 names many more.
    if (text == unknown_sense_text)
        if (const char *name = asc_ascq_name(sense[12], sense[13])) return name;
    return text;
}

std::string sense_description(DRIVE_STRUCT *drive) {
    const unsigned char *sense = drive->sense_area;
    return sense_text(drive) +
           format(" (sense key %u, ASC 0x%02X, ASCQ 0x%02X)", sense[2] & 0x0Fu, sense[12], sense[13]);
}

namespace {

// A failure the system caused is said by what the layer knows of it, where
// it names one: the status the library was left with says less, and the
// two read as if they disagreed.
std::string transport_failure(DRIVE_STRUCT *drive) {
    const std::string problem = layer_problem();
    return problem.empty() ? drive_outcome_to_string(drive) : problem;
}

}  // namespace

std::string outcome_description(DRIVE_STRUCT *drive) {
    if (drive_outcome_class(drive) == KELMORA_OUTCOME_CHECK_CONDITION) return sense_description(drive);
    return transport_failure(drive);
}

std::string unit_text(DRIVE_STRUCT *drive) {
    const int outcome = drive_outcome_class(drive);
    if (outcome == KELMORA_OUTCOME_GOOD || outcome == KELMORA_OUTCOME_CHECK_CONDITION) return sense_text(drive);
    return transport_failure(drive);
}

const char *outcome_class(DRIVE_STRUCT *drive) {
    const int outcome = drive_outcome_class(drive);
    // The command completed; the answer did not do.
    if (outcome == KELMORA_OUTCOME_GOOD || outcome == KELMORA_OUTCOME_NONE) return "failed";
    return kelmora_outcome_name(outcome);
}

namespace {

Failure drive_failure(DRIVE_STRUCT *drive, const std::string &message, const char *failure_class) {
    Failure failure(exit_rejected, message, failure_class);
    failure.outcome = outcome_description(drive);
    const unsigned char *sense = drive->sense_area;
    if (drive_outcome_class(drive) == KELMORA_OUTCOME_CHECK_CONDITION)
        failure.sense = SenseCodes{sense[2] & 0x0Fu, sense[12], sense[13], sense_text(drive)};
    return failure;
}

}  // namespace

Failure rejection(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint) {
    return drive_failure(drive, what + ": " + outcome_description(drive) + (hint.empty() ? "" : "; " + hint),
                         outcome_class(drive));
}

void rejected(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint) {
    throw rejection(drive, what, hint);
}

void not_ready(DRIVE_STRUCT *drive, const std::string &name) {
    const char *failure_class =
        drive_outcome_class(drive) == KELMORA_OUTCOME_CHECK_CONDITION ? "not_ready" : outcome_class(drive);
    throw drive_failure(drive, name + " is not ready: " + outcome_description(drive), failure_class);
}

void refused(DRIVE_STRUCT *drive, const std::string &message, const char *failure_class) {
    throw drive_failure(drive, message, failure_class);
}

Json failure_json(const Failure &failure) {
    Json sense = nullptr;
    if (failure.sense)
        sense = Json::object()
                    .set("sense_key", static_cast<int>(failure.sense->key))
                    .set("asc", static_cast<int>(failure.sense->asc))
                    .set("ascq", static_cast<int>(failure.sense->ascq))
                    .set("text", failure.sense->text);
    return Json::object()
        .set("error", failure.what())
        .set("class", failure.kind)
        .set("exit_code", failure.code)
        .set("sense", std::move(sense))
        .set("outcome", failure.outcome ? Json(*failure.outcome) : Json());
}

}  // namespace kelmora_tool
