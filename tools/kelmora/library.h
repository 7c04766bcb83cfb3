// Running the library: the layers put in place for the run, init_kelmora
// once, and the drives it found.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "kelmora.h"
#include "output/output.h"
#include "platform/platform.h"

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
    // Hidden, with --simulate only: the drive that answers start-up's
    // INQUIRY and never completes a command after it.
    std::optional<int> simulated_silent;
    // Hidden, with --simulate only: "N:KIND", the disc drive N holds instead
    // of its own ("0:CD-R").
    std::string simulated_disc;
    // Hidden, with --simulate only: a rack of this many Plextor drives in
    // place of the demo drives.
    std::optional<int> simulated_rack;
    // Hidden, with --simulate only: "D:N", Plextor drive D goes away at its
    // N-th scan read.
    std::string simulated_vanish;
    // Hidden, with --simulate only: the disc kind of a second Plextor drive
    // added after the demo's five.
    std::string simulated_plextor;
    // Hidden, with --simulate only: the scan read of drive 0 that fails.
    std::optional<int> simulated_bad_sample;
    // Hidden, with --simulate only: the largest transfer in bytes that every
    // adapter reports at start-up.
    std::optional<long> simulated_max_transfer;
};

// A drive the layer found and could not open.
struct UnopenedDrive {
    unsigned adapter = 0, target = 0, lun = 0;
    std::string node;     // "/dev/sr1"
    std::string problem;  // "cannot open /dev/sr1: Permission denied; commands need ..."
};

// What -d names.
struct DriveSelector {
    std::optional<int> index;
    std::string node;    // as the layer names it; a drive letter on Windows
    std::string serial;  // GET CONFIGURATION's serial number
};

class Library {
public:
    // Loads the simulated layer at once for --simulate, so that start() finds it.
    explicit Library(GlobalOptions options);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const GlobalOptions &options() const { return options_; }

    // Runs init_kelmora once; fails with exit_no_drive when there is no ASPI
    // layer, or when the system kept every drive from us (each one found but
    // not opened is then named on standard error).
    void start();
    int count();
    // Starts the library: the file of the ASPI layer that answered, or "none".
    std::string layer();
    // For `list`, which names them itself: the drives the layer found but
    // could not open, and the drives opened, without failing for either.
    const std::vector<UnopenedDrive> &unopened();
    int found();
    // The failure of a run that found drives and could open none of them.
    Failure none_opened() const;
    // The failure of a command that needs a drive on a machine with none.
    static Failure none_found();
    // Fails with exit_no_drive when no drive has this index. With --debug,
    // marks on standard error that the commands that follow go to it.
    DRIVE_STRUCT *drive(int index);
    // The record of a drive found, for listing it: no command follows.
    const DRIVE_STRUCT *listed(int index);
    // The drive -d named, else the first drive whose vendor text begins with
    // `vendor`, else 0. Fails with exit_no_drive when no drive is the one named.
    int choose(const std::optional<DriveSelector> &selector, const char *vendor = nullptr);
    // After a command that succeeded: with --replay, fails with
    // exit_replay_mismatch when a drive was sent a request other than the
    // transcript holds in its place, or one after its last, or when requests
    // of the transcript were never sent.
    void check_replay();
    // After a command that succeeded: with --record, writes what the
    // recording layer holds back and fails with file_failure when the
    // transcript could not be written.
    void check_recording();

private:
    GlobalOptions options_;
    std::unique_ptr<Simulation> simulation_;
    const char *(*flush_recording_)() = nullptr;  // until check_recording
    bool started_ = false;
    bool checked_ = false;  // for a start-up that opened no drive
    int marked_drive_ = -1;  // with --debug, the drive the trace's commands go to
    int count_ = 0;
    std::vector<UnopenedDrive> unopened_;
    void start_library();
};

// With --debug, a line of the tool's own on standard error, apart from the
// library's trace: "kelmora: --debug: <text>".
void debug_line(const std::string &text);

// -d, --drive, with the help text of the command that takes it: an index, a
// node ("/dev/sr1"; on Windows also a drive letter, "E:"), or "serial:TEXT".
constexpr Option drive_option(const char *help) {
    return {"drive", 'd', OptionValue::text, "N", help, 0, KELMORA_MAX_DRIVES - 1, nullptr};
}
// The drive a command's drive option names; matched against the drives later.
std::optional<DriveSelector> take_drive_index(const Arguments &args, const Option &drive);
// The drive a -d value names, in those forms.
DriveSelector drive_selector(const std::string &text);

// Sends TEST UNIT READY: whether the unit answered GOOD.
bool unit_ready(DRIVE_STRUCT *drive);
// Whether the drive's last command reached the drive and it answered, with
// any status; its sense fields are filled only then.
bool drive_answered(DRIVE_STRUCT *drive);

// What the layer says about the last request the system refused (a node and
// the missing permission, a drive that needs administrator rights); empty
// where it says nothing.
std::string layer_problem();
// The node through which the layer reaches the drive ("/dev/sr1", "\\.\E:");
// empty where the layer names none.
std::string drive_node(const DRIVE_STRUCT *drive);

// "0:1:0", adapter:target:lun
std::string address_text(const DRIVE_STRUCT *drive);
// {"index", "address": {"adapter", "target", "lun"}, "vendor", "product",
// "revision"}: the drive in every command's JSON.
Json drive_json(int index, const DRIVE_STRUCT *drive);

// "drive 0 (PLEXTOR DVDR PX-716A 1.11)", for people: the drive's texts
// printable (output.h), as every message and line of text shows them.
std::string drive_name(int index, const DRIVE_STRUCT *drive);

}  // namespace kelmora_tool
