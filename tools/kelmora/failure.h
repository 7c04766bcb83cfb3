// How the tool fails: its exit codes and failure classes, and a drive's
// failed command in words, as the error line and the JSON failure say it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "kelmora.h"
#include "output/output.h"

namespace kelmora_tool {

enum Exit : int {
    exit_success = 0,
    exit_usage = 1,      // bad command line or value; nothing was sent to a drive
    exit_no_drive = 2,   // no ASPI layer, or no drive with the index asked for
    exit_rejected = 3,   // the drive rejected a command, or cannot do what was asked
    exit_file = 4,       // a file could not be opened, read or written (after a scan: its work was done)
    exit_replay_mismatch = 5,  // the drives were not sent what the replayed transcript holds
    exit_verdict_fail = 6,   // a scan ran to its end and its verdict is fail
    exit_interrupted = 130,  // SIGINT or SIGTERM, as shells report a signal
};

// The sense of a rejected command, as a failure reports it.
struct SenseCodes {
    unsigned key = 0, asc = 0, ascq = 0;
    std::string text;
};

// Ends the subcommand: its message becomes one line on standard error, its
// code the exit code. The class names the kind of failure for programs
// ("usage", "no_drive", "check_condition", ...; the README lists them).
struct Failure : std::runtime_error {
    Failure(int exit_code, const std::string &message, std::string failure_class)
        : std::runtime_error(message), code(exit_code), kind(std::move(failure_class)) {}
    int code;
    std::string kind;
    std::optional<SenseCodes> sense;  // for a command the drive rejected
    std::optional<std::string> outcome;  // the drive's last command's outcome in words
    // With --json, the command's own document, which carries the failure
    // beside what was done before it (a scan's samples); else the failure
    // document is written.
    std::optional<Json> document;
};

struct UsageError : Failure {
    explicit UsageError(const std::string &message) : Failure(exit_usage, message, "usage") {}
};

// The sense of the drive's last command as text and codes, e.g.
// "Medium not present (sense key 2, ASC 0x3A, ASCQ 0x00)".
std::string sense_description(DRIVE_STRUCT *drive);
// The text alone; "No additional sense information" after a success.
std::string sense_text(DRIVE_STRUCT *drive);
// How the drive's last command ended: the sense description after CHECK
// CONDITION, else what the layer names of the system's refusal ("cannot open
// /dev/sr0: ..."), else the library's outcome text, e.g. "selection time-out
// (host adapter status 0x11)".
std::string outcome_description(DRIVE_STRUCT *drive);
// TEST UNIT READY's meaning: the sense text when the drive answered, else the
// outcome text.
std::string unit_text(DRIVE_STRUCT *drive);
// What kind of failure the drive's last command was: the library's name of
// its outcome class, "check_condition" (the drive rejected it; its sense is
// in the record), "target_status", "host_adapter", "refused", "no_answer" or
// "not_sent", or "failed" when it completed and the answer would not do.
const char *outcome_class(DRIVE_STRUCT *drive);
// The failure of the drive's last command: exit_rejected, "<what>: <outcome
// description>[; <hint>]", its class and sense.
Failure rejection(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint = "");
// Throws that failure.
[[noreturn]] void rejected(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint = "");
// Fails with exit_rejected after a TEST UNIT READY that did not answer GOOD:
// "<name> is not ready: <outcome description>", class "not_ready" (or the
// outcome's class when the command did not complete).
[[noreturn]] void not_ready(DRIVE_STRUCT *drive, const std::string &name);
// Fails with exit_rejected for what the tool refuses after asking the drive
// (a unit not ready, the wrong disc for a scan, a media without a setting),
// with the class given ("not_ready", "wrong_disc", "unsupported").
[[noreturn]] void refused(DRIVE_STRUCT *drive, const std::string &message, const char *failure_class);

// The failure as JSON: {"error", "class", "exit_code", "sense", "outcome"}.
Json failure_json(const Failure &failure);

}  // namespace kelmora_tool
