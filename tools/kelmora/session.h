// The library, started once per run, and the drives it found.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "kelmora.h"
#include "output.h"

namespace kelmora_tool {

class Simulation;

struct GlobalOptions {
    bool simulate = false;
    bool debug = false;
    bool json = false;
    std::string record;   // --record FILE
    bool mask_serial = true;
    std::string replay;   // --replay FILE
    // Hidden, honoured with --simulate only: where to write every command the
    // simulated drives received after start-up.
    std::string simulation_log;
    // Hidden, with --simulate only: the drive whose tray is open at the start.
    std::optional<int> simulated_open_tray;
    // Hidden, with --simulate only: the drive that goes away after start-up.
    std::optional<int> simulated_unplugged;
    // Hidden, with --simulate only: "N:KIND", the disc drive N holds instead
    // of its own ("0:CD-R").
    std::string simulated_disc;
    // Hidden, with --simulate only: the scan read of drive 0 that fails.
    std::optional<int> simulated_bad_sample;
};

class Session {
public:
    // Loads the simulated layer at once for --simulate, so that start() finds it.
    explicit Session(GlobalOptions options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const GlobalOptions &options() const { return options_; }

    // Runs init_kelmora once; fails with exit_no_drive when there is no ASPI layer.
    void start();
    int count();
    // Fails with exit_no_drive when no drive has this index.
    DRIVE_STRUCT *drive(int index);
    // The index given, else the first drive whose vendor text begins with
    // `vendor`, else 0.
    int choose(std::optional<int> index, const char *vendor = nullptr);
    // After a command that succeeded: with --replay, fails with
    // exit_replay_mismatch when a drive was sent a request other than the
    // transcript holds in its place, or one after its last, or when requests
    // of the transcript were never sent.
    void check_replay();

private:
    GlobalOptions options_;
    std::unique_ptr<Simulation> simulation_;
    bool started_ = false;
    int count_ = 0;
};

// Removes -d N / --drive N; the index is checked against the drives later.
std::optional<int> take_drive_index(Arguments &args);

// Sends TEST UNIT READY: whether the unit answered GOOD.
bool unit_ready(DRIVE_STRUCT *drive);

// "0:1:0", adapter:target:lun
std::string address_text(const DRIVE_STRUCT *drive);
// {"index", "address": {"adapter", "target", "lun"}, "vendor", "product",
// "revision"}: the drive in every command's JSON.
Json drive_json(int index, const DRIVE_STRUCT *drive);

// "drive 0 (PLEXTOR DVDR PX-716A 1.11)"
std::string drive_name(int index, const DRIVE_STRUCT *drive);
// The sense of the drive's last command as text and codes, e.g.
// "Medium not present (sense key 2, ASC 0x3A, ASCQ 0x00)".
std::string sense_description(DRIVE_STRUCT *drive);
// The text alone; "No additional sense information" after a success.
std::string sense_text(DRIVE_STRUCT *drive);
// How the drive's last command ended: the sense description after CHECK
// CONDITION, else the library's outcome text, e.g. "selection time-out (host
// adapter status 0x11)".
std::string outcome_description(DRIVE_STRUCT *drive);
// TEST UNIT READY's meaning: the sense text when the drive answered, else the
// outcome text.
std::string unit_text(DRIVE_STRUCT *drive);
// What kind of failure the drive's last command was, from the library's
// outcome: "check_condition" (the drive rejected it; its sense is in the
// record), "target_status", "host_adapter", "refused", "no_answer",
// "not_sent", or "failed" when it completed and the answer would not do.
const char *outcome_class(DRIVE_STRUCT *drive);
// The failure of the drive's last command: exit_rejected, "<what>: <outcome
// description>[; <hint>]", its class and sense.
Failure rejection(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint = "");
// Throws that failure.
[[noreturn]] void rejected(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint = "");
// Fails with exit_rejected after a TEST UNIT READY that did not answer GOOD:
// "<name> is not ready: <sense description>", class "not_ready" (or
// "transport" when the command did not complete).
[[noreturn]] void not_ready(DRIVE_STRUCT *drive, const std::string &name);
// Fails with exit_rejected for what the tool refuses after asking the drive
// (a unit not ready, the wrong disc for a scan, a media without a setting),
// with the class given ("not_ready", "wrong_disc", "unsupported").
[[noreturn]] void refused(DRIVE_STRUCT *drive, const std::string &message, const char *failure_class);

// With --json, standard output carries the one JSON document alone: from
// here on what else would go there (the library's trace dumps) goes to
// standard error.
void keep_stdout_for_json();
// The document for standard output, written by write_json once the run has
// ended: a failure found after the command (a replay that did not match)
// replaces it.
void print_json(const Json &document);
void write_json();
// The failure as JSON: {"error", "class", "exit_code", "sense", "outcome"}.
Json failure_json(const Failure &failure);

}  // namespace kelmora_tool
