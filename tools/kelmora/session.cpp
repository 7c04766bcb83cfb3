/*
 * Starts the library once and hands out the drives it found, or simulated ones for --simulate and
 * --replay. The Session constructor sets up recording and simulation; start() then fills the
 * drives array, and count and drive call it on demand. The free functions turn the outcome and
 * sense area of a drive's last command into text, JSON or a Failure, so they have to run before
 * another command goes to that drive. The JSON document is held back in a string until write_json.
 */
#include "session.h"

#include <cstdio>
#include <cstring>

#include "output.h"
#include "output_file.h"
#include "recording.h"
#include "platform/platform.h"
#include "simulation.h"

namespace kelmora_tool {

namespace {

// The library's drive array and records live until the process ends, as the
// library means them to; this pointer keeps them reachable for as long.
DRIVE_STRUCT **drives = nullptr;

}  // namespace

// The parameter has been moved from by the time the body runs, so everything below reads options_.
// Either --simulate or --replay alone selects the simulated drives.
Session::Session(GlobalOptions options) : options_(std::move(options)) {
    const bool simulated = options_.simulate || !options_.replay.empty();
    // Recording empties its file before the replay could read it.
    if (!options_.record.empty() && !options_.replay.empty() && same_file(options_.record, options_.replay))
        throw UsageError("--record and --replay name the same file");
    if (!options_.record.empty()) start_recording(options_.record, options_.mask_serial, simulated);
    if (!simulated) return;
    simulation_ = std::make_unique<Simulation>(options_.replay);
    if (options_.simulated_open_tray) simulation_->open_tray(*options_.simulated_open_tray);
    if (!options_.simulated_disc.empty()) simulation_->load_disc(options_.simulated_disc);
    if (options_.simulated_bad_sample) simulation_->fail_scan_read(*options_.simulated_bad_sample);
}

Session::~Session() {
    if (!simulation_ || options_.simulation_log.empty()) return;
    // Pushes out what is still buffered, so that it comes before the log if both end up in the
    // same place.
    std::fflush(stdout);
    try {
        simulation_->write_log(options_.simulation_log);
    } catch (const Failure &f) {
        // A Failure leaving the destructor would terminate the process, so it is reported here and
        // goes no further.
        std::fprintf(stderr, "kelmora: %s\n", f.what());
    }
}

void Session::start() {
    if (started_) return;
    // Set before the work, so init_kelmora is not run a second time even if the first start threw.
    started_ = true;
    kelmora_enable_debug_mode(options_.debug ? 1 : 0);
    // The layer has to be in place before init_kelmora looks for it; a simulation has already
    // provided its own in the constructor.
    if (!simulation_) platform::load_layer_beside_tool();
    if (!init_kelmora(&drives, &count_))
        throw Failure(exit_no_drive,
                      std::string("no ASPI layer: neither ") + platform::layer_files[0] + " nor " +
                          platform::layer_files[1] + " could be loaded "
                      "(--simulate uses the simulated drives)",
                      "no_layer");
    // Drives the system keeps from us (a node without permission) are a
    // failure, not an empty machine.
    if (count_ == 0) {
        // No drives and no reported problem is not an error here: count() then returns 0, and
        // drive() is what fails.
        const std::string problem = platform::layer_problem();
        if (!problem.empty()) throw Failure(exit_no_drive, "no CD/DVD drive found: " + problem, "no_drive");
    }
    // The log shows what the subcommand sent, not the start-up scan.
    if (simulation_) simulation_->clear_log();
    // Only after init_kelmora, so that the drive is found and counted first and then goes away.
    if (options_.simulated_unplugged) simulation_->unplug(*options_.simulated_unplugged);
}

void Session::check_replay() {
    if (!simulation_ || options_.replay.empty()) return;
    const Simulation::ReplayMismatches m = simulation_->replay_mismatches();
    if (m.answered_otherwise == 0 && m.never_sent == 0) return;
    std::string what;
    // The suffix carries both the plural and the verb: 1 gives "1 request did not match", 2 gives
    // "2 requests did not match". If both counts are set, the second part is joined with ", and ".
    if (m.answered_otherwise != 0)
        what = format("%zu request%s not match the transcript", m.answered_otherwise,
                      m.answered_otherwise == 1 ? " did" : "s did");
    if (m.never_sent != 0)
        what += format("%s%zu recorded request%s never sent", what.empty() ? "" : ", and ", m.never_sent,
                       m.never_sent == 1 ? " was" : "s were");
    throw Failure(exit_replay_mismatch, "replaying " + options_.replay + ": " + what, "replay_mismatch");
}

int Session::count() {
    start();
    return count_;
}

DRIVE_STRUCT *Session::drive(int index) {
    start();
    if (index < 0 || index >= count_) {
        // An empty machine needs its own message, since the range below would read "0 to -1".
        if (count_ == 0) throw Failure(exit_no_drive, "no CD/DVD drive found", "no_drive");
        throw Failure(exit_no_drive, format("no drive %d: the drives are numbered 0 to %d", index, count_ - 1),
                      "no_drive");
    }
    return drives[index];
}

int Session::choose(std::optional<int> index, const char *vendor) {
    // A given index comes back unchecked and without starting the library; drive() does the range
    // check.
    if (index) return *index;
    start();
    if (vendor != nullptr)
        for (int i = 0; i < count_; ++i)
            if (std::strncmp(drives[i]->vendor, vendor, std::strlen(vendor)) == 0) return i;
    // Also returned when there are no drives at all, which leaves the error to drive(0).
    return 0;
}

std::optional<int> take_drive_index(Arguments &args) {
    auto text = args.take_value("drive", 'd');
    if (!text) return std::nullopt;
    return static_cast<int>(parse_number(*text, 0, KELMORA_MAX_DRIVES - 1, "the drive index"));
}

bool unit_ready(DRIVE_STRUCT *drive) {
    // TEST UNIT READY returns 1 whatever happened; a drive that is gone shows
    // only in the outcome.
    test_unit_ready(drive);
    return drive_outcome_class(drive) == KELMORA_OUTCOME_GOOD;
}

std::string address_text(const DRIVE_STRUCT *drive) {
    return format("%u:%u:%u", drive->ha_id, drive->target, drive->lun);
}

Json drive_json(int index, const DRIVE_STRUCT *drive) {
    return Json::object()
        .set("index", index)
        .set("address", Json::object()
                            .set("adapter", static_cast<int>(drive->ha_id))
                            .set("target", static_cast<int>(drive->target))
                            .set("lun", static_cast<int>(drive->lun)))
        .set("vendor", trimmed(drive->vendor))
        .set("product", trimmed(drive->product))
        .set("revision", trimmed(drive->revision));
}

std::string drive_name(int index, const DRIVE_STRUCT *drive) {
    std::string name = format("drive %d (", index);
    for (const char *text : {drive->vendor, drive->product, drive->revision}) {
        const std::string t = trimmed(text);
        if (t.empty()) continue;
        // The space goes only between texts, so a blank vendor leaves no gap after the bracket:
        // blank, "PX", "1.0" gives "drive 0 (PX 1.0)".
        if (name.back() != '(') name += ' ';
        name += t;
    }
    return name + ")";
}

std::string sense_text(DRIVE_STRUCT *drive) {
    const unsigned char *sense = drive->sense_area;
    if (sense[2] != 0x02 || sense[12] != 0x04) return drive_sense_area_to_string(drive);
    // For "logical unit not ready" the library prints the first half of the
    // text on standard output itself; keep it out of our output and put the
    // text back together.
    std::string rest;
    platform::discard_standard_output([&] { rest = drive_sense_area_to_string(drive); });
    return rest.empty() ? "Logical unit not ready" : "Logical unit not ready," + rest;
}

std::string sense_description(DRIVE_STRUCT *drive) {
    const unsigned char *sense = drive->sense_area;
    // Byte 2 holds flag bits above the sense key, so the mask is needed: 0x25 gives sense key 5.
    return sense_text(drive) +
           format(" (sense key %u, ASC 0x%02X, ASCQ 0x%02X)", sense[2] & 0x0Fu, sense[12], sense[13]);
}

// A failure the system caused also says what the layer knows of it.
std::string transport_failure(DRIVE_STRUCT *drive) {
    const std::string problem = platform::layer_problem();
    return drive_outcome_to_string(drive) + (problem.empty() ? "" : ": " + problem);
}

std::string outcome_description(DRIVE_STRUCT *drive) {
    // The sense area describes the last command only after CHECK CONDITION; other endings are told
    // by the library's outcome text.
    if (drive_outcome_class(drive) == KELMORA_OUTCOME_CHECK_CONDITION) return sense_description(drive);
    return transport_failure(drive);
}

std::string unit_text(DRIVE_STRUCT *drive) {
    const int outcome = drive_outcome_class(drive);
    // Unlike outcome_description, this takes the sense text for GOOD too, so a ready unit is
    // described in sense wording.
    if (outcome == KELMORA_OUTCOME_GOOD || outcome == KELMORA_OUTCOME_CHECK_CONDITION) return sense_text(drive);
    return transport_failure(drive);
}

const char *outcome_class(DRIVE_STRUCT *drive) {
    switch (drive_outcome_class(drive)) {
    case KELMORA_OUTCOME_CHECK_CONDITION: return "check_condition";
    case KELMORA_OUTCOME_TARGET_STATUS: return "target_status";
    case KELMORA_OUTCOME_HOST_ADAPTER: return "host_adapter";
    case KELMORA_OUTCOME_REFUSED: return "refused";
    case KELMORA_OUTCOME_NO_ANSWER: return "no_answer";
    case KELMORA_OUTCOME_NOT_SENT: return "not_sent";
    default: return "failed";  // the command completed; the answer did not do
    }
}

namespace {

// The common end of rejection, not_ready and refused. The outcome is taken from the drive record
// here, while it still describes the command that failed.
Failure drive_failure(DRIVE_STRUCT *drive, const std::string &message, const char *failure_class) {
    Failure failure(exit_rejected, message, failure_class);
    failure.outcome = outcome_description(drive);
    const unsigned char *sense = drive->sense_area;
    // For other outcomes failure.sense stays unset, and failure_json then reports the sense as
    // null.
    if (drive_outcome_class(drive) == KELMORA_OUTCOME_CHECK_CONDITION)
        failure.sense = SenseCodes{sense[2] & 0x0Fu, sense[12], sense[13], sense_text(drive)};
    return failure;
}

}  // namespace

// Returns the Failure without throwing it; rejected is the variant that throws.
Failure rejection(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint) {
    return drive_failure(drive, what + ": " + outcome_description(drive) + (hint.empty() ? "" : "; " + hint),
                         outcome_class(drive));
}

void rejected(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint) {
    throw rejection(drive, what, hint);
}

void not_ready(DRIVE_STRUCT *drive, const std::string &name) {
    // Only a drive that answered with CHECK CONDITION counts as "not_ready". Other endings keep
    // their own class, such as "host_adapter" or "no_answer".
    const char *failure_class =
        drive_outcome_class(drive) == KELMORA_OUTCOME_CHECK_CONDITION ? "not_ready" : outcome_class(drive);
    throw drive_failure(drive, name + " is not ready: " + outcome_description(drive), failure_class);
}

// The message is used as it stands; what the drive answered goes only into the failure's outcome
// and sense.
void refused(DRIVE_STRUCT *drive, const std::string &message, const char *failure_class) {
    throw drive_failure(drive, message, failure_class);
}

namespace {

// Null until keep_stdout_for_json has run; write_json uses the ordinary stdout in that case.
std::FILE *json_out = nullptr;
std::string json_document;

}  // namespace

void keep_stdout_for_json() { json_out = platform::divert_standard_output_to_error(); }

// Nothing is written yet, and a second call replaces the document of the first, which is how a
// late failure can take its place.
void print_json(const Json &document) { json_document = document.dump(); }

void write_json() {
    // Empty means that no document was stored or that it has been written already; the clear()
    // below makes a repeated call do nothing.
    if (json_document.empty()) return;
    std::FILE *out = json_out != nullptr ? json_out : stdout;
    std::fputs(json_document.c_str(), out);
    std::fflush(out);
    json_document.clear();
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
