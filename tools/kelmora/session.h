// The library, started once per run, and the drives it found.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "kelmora.h"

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

private:
    GlobalOptions options_;
    std::unique_ptr<Simulation> simulation_;
    bool started_ = false;
    int count_ = 0;
};

// Removes -d N / --drive N; the index is checked against the drives later.
std::optional<int> take_drive_index(Arguments &args);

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
// Fails with exit_rejected: "<what>: <outcome description>[; <hint>]".
[[noreturn]] void rejected(DRIVE_STRUCT *drive, const std::string &what, const std::string &hint = "");

}  // namespace kelmora_tool
