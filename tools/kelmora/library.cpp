/*
 * Starts the ASPI library at most once per Library object, on real, simulated or replayed drives,
 * and turns the value of -d into a drive record. The constructor prepares recording and
 * simulation; the scan for drives waits until a method needs it. choose() yields an index, which
 * listed() and drive() check against the scan's count before they hand out a record. Two flags
 * split the start: started_ covers the scan, checked_ the complaint that it opened no drive, so a
 * listing can read the result without failing for it. The free functions describe a drive or judge
 * its last command.
 */
#include "library.h"

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "layer_kit.h"
#include "layers/recording.h"
#include "layers/simulation.h"
#include "output/output.h"
#include "output/output_file.h"
#include "platform/platform.h"

namespace kelmora_tool {

namespace {

// The library's drive array and records live until the process ends, as the
// library means them to; this pointer keeps them reachable for as long.
DRIVE_STRUCT **drives = nullptr;

}  // namespace

Library::Library(GlobalOptions options) : options_(std::move(options)) {
    const bool simulated = options_.simulate || !options_.replay.empty();
    // Recording empties its file before the replay could read it.
    if (!options_.record.empty() && !options_.replay.empty() && same_file(options_.record, options_.replay))
        throw UsageError("--record and --replay name the same file");
    // A record file of "-" is standard output, where the transcript would mix with the JSON
    // document.
    if (options_.json && !options_.record.empty() && same_file("-", options_.record))
        throw UsageError("--record " + options_.record + ": standard output carries the JSON document");
    if (!options_.record.empty()) flush_recording_ = start_recording(options_.record, options_.mask_serial, simulated);
    if (!simulated) return;
    simulation_ = std::make_unique<Simulation>(options_.replay);
    if (options_.simulated_rack) simulation_->rack(*options_.simulated_rack);
    if (options_.simulated_open_tray) simulation_->open_tray(*options_.simulated_open_tray);
    if (!options_.simulated_plextor.empty()) simulation_->add_plextor(options_.simulated_plextor);
    if (!options_.simulated_disc.empty()) simulation_->load_disc(options_.simulated_disc);
    if (options_.simulated_bad_sample) simulation_->fail_scan_read(*options_.simulated_bad_sample);
    if (!options_.simulated_vanish.empty()) simulation_->vanish(options_.simulated_vanish);
    if (options_.simulated_silent) simulation_->never_answer(*options_.simulated_silent);
    if (options_.simulated_max_transfer) simulation_->set_max_transfer(*options_.simulated_max_transfer);
}

// flush_recording_ is still set here when check_recording() did not run, as after a failed command
// or --version, so the transcript is written on those paths too.
Library::~Library() {
    // A command that failed keeps its own exit code; the transcript's failure
    // is said beside it.
    if (flush_recording_ != nullptr)
        if (const char *problem = flush_recording_()) {
            // Standard output is buffered apart from standard error; flushing it first keeps the
            // message below what the command printed.
            std::fflush(stdout);
            std::fprintf(stderr, "kelmora: --record: %s\n", problem);
        }
    if (!simulation_ || options_.simulation_log.empty()) return;
    std::fflush(stdout);
    // An exception that left a destructor would end the process, so the failure to write the log
    // is printed instead of passed on.
    try {
        simulation_->write_log(options_.simulation_log);
    } catch (const Failure &f) {
        std::fprintf(stderr, "kelmora: %s\n", f.what());
    }
}

// The scan may have run already through unopened(), found() or layer(), which do not judge its
// result; checked_ makes the judgement happen once. A later call returns quietly even with no
// drive, and listed() then does the failing. With count_ 0, nothing unopened and no problem from
// the layer, this returns normally and count() gives 0.
void Library::start() {
    if (!started_) start_library();
    if (checked_) return;
    checked_ = true;
    // One opened drive is enough: others that could not be opened do not stop the command.
    if (count_ != 0) return;
    if (!unopened_.empty()) {
        std::fflush(stdout);
        for (const UnopenedDrive &d : unopened_)
            std::fprintf(stderr, "kelmora: drive %u:%u:%u was found but not opened: %s\n", d.adapter, d.target, d.lun,
                         d.problem.c_str());
        throw none_opened();
    }
    // Drives the system keeps from us (a node without permission) are a
    // failure, not an empty machine.
    const std::string problem = layer_problem();
    if (!problem.empty()) throw Failure(exit_no_drive, "no CD/DVD drive found: " + problem, "no_drive");
}

const std::vector<UnopenedDrive> &Library::unopened() {
    if (!started_) start_library();
    return unopened_;
}

// Joins the nodes with commas: /dev/sr0 and /dev/sr1 give "2 found (/dev/sr0, /dev/sr1), none
// opened".
Failure Library::none_opened() const {
    std::string nodes;
    for (const UnopenedDrive &d : unopened_) nodes += (nodes.empty() ? "" : ", ") + d.node;
    return Failure(exit_no_drive,
                   format("no CD/DVD drive could be opened: %zu found (%s), none opened", unopened_.size(), nodes.c_str()),
                   "no_drive");
}

Failure Library::none_found() { return Failure(exit_no_drive, "no CD/DVD drive found", "no_drive"); }

void Library::start_library() {
    // Set before the call that can fail, so a layer that did not load is not tried a second time.
    started_ = true;
    kelmora_enable_debug_mode(options_.debug ? 1 : 0);
    if (!init_kelmora(&drives, &count_)) {
        std::string layers = std::string(platform::layer_files[0]) + " nor " + platform::layer_files[1];
        if (*platform::library_layer_file != '\0')
            layers += std::string(" nor the library's own ") + platform::library_layer_file + " beside it";
        throw Failure(exit_no_drive, "no ASPI layer: neither " + layers + " could be loaded "
                                     "(--simulate uses the simulated drives)",
                      "no_layer");
    }
    // The first call, with no buffer, gives the number to make room for; the second fills the
    // records, and its own result sets the final size.
    std::vector<KELMORA_UNOPENED_DRIVE> unopened(static_cast<size_t>(kelmora_unopened_drives(nullptr, 0)));
    unopened.resize(static_cast<size_t>(kelmora_unopened_drives(unopened.data(), static_cast<int>(unopened.size()))));
    for (const KELMORA_UNOPENED_DRIVE &d : unopened)
        unopened_.push_back({d.ha_id, d.target, d.lun, d.node, d.problem});
    // The library traces no command of its start-up scan: say what it found.
    if (options_.debug) {
        debug_line(format("start-up found %d drive%s", count_, count_ == 1 ? "" : "s"));
        for (int i = 0; i < count_; ++i)
            debug_line("start-up found " + drive_name(i, drives[i]) + " at " + address_text(drives[i]));
        for (const UnopenedDrive &d : unopened_)
            debug_line(format("start-up found %u:%u:%u (%s) and could not open it", d.adapter, d.target, d.lun,
                              d.node.c_str()));
    }
    // The log shows what the subcommand sent, not the start-up scan.
    if (simulation_) simulation_->clear_log();
    // Comes after init_kelmora, so the scan still finds and counts the drive that then goes away.
    if (options_.simulated_unplugged) simulation_->unplug(*options_.simulated_unplugged);
}

// The pointer is cleared before the throw; otherwise the destructor would flush again and could
// report the same problem twice.
void Library::check_recording() {
    if (flush_recording_ == nullptr) return;
    const char *problem = flush_recording_();
    flush_recording_ = nullptr;
    if (problem != nullptr) throw file_failure(std::string("--record: ") + problem);
}

// Joins the two counts into one message: answered_otherwise 1 and never_sent 2 give "1 request did
// not match the transcript, and 2 recorded requests were never sent". With one of them zero, its
// half and the ", and " are left out.
void Library::check_replay() {
    if (!simulation_ || options_.replay.empty()) return;
    const Simulation::ReplayMismatches m = simulation_->replay_mismatches();
    if (m.answered_otherwise == 0 && m.never_sent == 0) return;
    std::string what;
    if (m.answered_otherwise != 0)
        what = format("%zu request%s not match the transcript", m.answered_otherwise,
                      m.answered_otherwise == 1 ? " did" : "s did");
    if (m.never_sent != 0)
        what += format("%s%zu recorded request%s never sent", what.empty() ? "" : ", and ", m.never_sent,
                       m.never_sent == 1 ? " was" : "s were");
    throw Failure(exit_replay_mismatch, "replaying " + options_.replay + ": " + what, "replay_mismatch");
}

int Library::count() {
    start();
    return count_;
}

// A missing layer is an answer here, not a failure, so --version still prints its other lines.
std::string Library::layer() {
    try {
        if (!started_) start_library();
    } catch (const Failure &) {
        // No layer loaded: said below.
    }
    char file[1024];
    return kelmora_layer_file(file, sizeof file) ? file : "none";
}

int Library::found() {
    if (!started_) start_library();
    return count_;
}

// An index is valid from 0 to count_ - 1. With no drives that range would read "0 to -1", hence
// the separate failure; with two drives, index 2 gives "numbered 0 to 1".
const DRIVE_STRUCT *Library::listed(int index) {
    start();
    if (index < 0 || index >= count_) {
        if (count_ == 0) throw none_found();
        throw Failure(exit_no_drive, format("no drive %d: the drives are numbered 0 to %d", index, count_ - 1),
                      "no_drive");
    }
    return drives[index];
}

// listed() does the range check by throwing. marked_drive_ starts at -1, so the first drive used
// is announced; after that a line appears only when the index changes, including a change back.
DRIVE_STRUCT *Library::drive(int index) {
    listed(index);
    if (options_.debug && index != marked_drive_) {
        marked_drive_ = index;
        debug_line("the commands that follow go to " + drive_name(index, drives[index]) + " at " +
                   address_text(drives[index]));
    }
    return drives[index];
}

void debug_line(const std::string &text) {
    // The library's data dumps go to standard output; flushing them first keeps this line in its
    // place among them.
    std::fflush(stdout);
    std::fprintf(stderr, "kelmora: --debug: %s\n", text.c_str());
}

namespace {

// Whether the layer's node is the one named: the same text, or on Windows a
// drive letter for "\\.\E:", in either case.
bool names_node(const std::string &node, const std::string &named) {
    if (kelmora_kit::same_node(node, named)) return true;
    const std::string device_prefix = "\\\\.\\";
    if (!platform::drive_letters || node.compare(0, device_prefix.size(), device_prefix) != 0) return false;
    const std::string letter = node.substr(device_prefix.size());
    // The three-iterator std::equal reads as many characters of named as letter has, so the sizes
    // must agree first. Node "\\.\E:" leaves "E:", which matches "e:".
    return letter.size() == named.size() &&
           std::equal(letter.begin(), letter.end(), named.begin(), [](char a, char b) {
               // tolower is undefined for a negative char, hence the cast.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

// Tries the index, the node, the serial number and the vendor in that order. An index is returned
// unchecked and without starting the library; drive() or listed() refuses a bad one later. The
// final 0 can also come back when there are no drives, and drive(0) then fails with none_found().
int Library::choose(const std::optional<DriveSelector> &selector, const char *vendor) {
    if (selector && selector->index) return *selector->index;
    // The project's layers then open that drive alone, not every drive of the machine.
    if (selector && !selector->node.empty() && !started_)
        platform::set_environment(platform::only_drive_variable, selector->node);
    start();
    if (selector && !selector->node.empty()) {
        for (int i = 0; i < count_; ++i)
            if (names_node(drive_node(drives[i]), selector->node)) return i;
        std::string known;
        for (int i = 0; i < count_; ++i) {
            const std::string node = drive_node(drives[i]);
            if (!node.empty()) known += (known.empty() ? "" : ", ") + node;
        }
        // Tells apart an empty machine, a layer that gives no nodes and a node that is simply not
        // among those known.
        const std::string why = count_ == 0     ? ": no CD/DVD drive found"
                                : known.empty() ? ": the ASPI layer names no nodes (pick the drive by its index)"
                                                : ": the drives are " + known;
        throw Failure(exit_no_drive, "no drive is " + selector->node + why, "no_drive");
    }
    if (selector && !selector->serial.empty()) {
        // The serial number is the drive's answer: each drive is asked in turn.
        for (int i = 0; i < count_; ++i) {
            // Emptied for each drive, so the number of the one before cannot match again if
            // nothing is written. The wanted text is not empty here, so an empty buffer never
            // matches.
            char serial[128] = "";
            get_drive_serial_number(drives[i], serial);
            if (trimmed(serial) == selector->serial) return i;
        }
        throw Failure(exit_no_drive, "no drive has the serial number " + selector->serial, "no_drive");
    }
    if (vendor != nullptr)
        for (int i = 0; i < count_; ++i)
            if (std::strncmp(drives[i]->vendor, vendor, std::strlen(vendor)) == 0) return i;
    return 0;
}

std::optional<DriveSelector> take_drive_index(const Arguments &args, const Option &drive) {
    auto text = args.value(drive);
    if (!text) return std::nullopt;
    return drive_selector(*text);
}

// Fills exactly one member. Plain digits are tested before the node, so "1" is an index whatever
// is_drive_node would say of it. What fits none of the forms, "0x1" or "+1" for instance, goes to
// parse_number, which also judges mistyped values.
DriveSelector drive_selector(const std::string &text) {
    DriveSelector selector;
    const std::string serial_prefix = "serial:";
    if (text.compare(0, serial_prefix.size(), serial_prefix) == 0) {
        selector.serial = text.substr(serial_prefix.size());
        if (selector.serial.empty()) throw UsageError("-d serial: needs the serial number after the colon");
    } else if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        selector.index = static_cast<int>(parse_number(text, 0, KELMORA_MAX_DRIVES - 1, "the drive index"));
    } else if (platform::is_drive_node(text)) {
        selector.node = text;
    } else {
        selector.index = static_cast<int>(parse_number(text, 0, KELMORA_MAX_DRIVES - 1, "the drive index"));
    }
    return selector;
}

bool unit_ready(DRIVE_STRUCT *drive) {
    // TEST UNIT READY returns 1 whatever happened; a drive that is gone shows
    // only in the outcome.
    test_unit_ready(drive);
    // The outcome is that of the drive's last command, so nothing may be sent to it in between.
    return drive_outcome_class(drive) == KELMORA_OUTCOME_GOOD;
}

// Ask before another command goes to the drive, since the outcome is replaced with each one. A
// refusal with CHECK CONDITION still counts as an answer.
bool drive_answered(DRIVE_STRUCT *drive) {
    const int outcome = drive_outcome_class(drive);
    return outcome == KELMORA_OUTCOME_GOOD || outcome == KELMORA_OUTCOME_CHECK_CONDITION ||
           outcome == KELMORA_OUTCOME_TARGET_STATUS;
}

std::string layer_problem() {
    const char *problem = kelmora_layer_problem();
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    return problem != nullptr ? problem : "";
}

std::string drive_node(const DRIVE_STRUCT *drive) {
    char node[KELMORA_NODE_SIZE];
    // The library only reads the record's address.
    return kelmora_drive_node(const_cast<DRIVE_STRUCT *>(drive), node, sizeof node) ? node : "";
}

std::string address_text(const DRIVE_STRUCT *drive) {
    return format("%u:%u:%u", drive->ha_id, drive->target, drive->lun);
}

Json drive_json(int index, const DRIVE_STRUCT *drive) {
    const std::string node = drive_node(drive);
    return Json::object()
        .set("index", index)
        .set("address", Json::object()
                            .set("adapter", static_cast<int>(drive->ha_id))
                            .set("target", static_cast<int>(drive->target))
                            .set("lun", static_cast<int>(drive->lun)))
        .set("vendor", trimmed(drive->vendor))
        .set("product", trimmed(drive->product))
        .set("revision", trimmed(drive->revision))
        .set("node", node.empty() ? Json() : Json(node));
}

// Empty texts are skipped along with their space: vendor "PLEXTOR", no product and revision "1.11"
// give "drive 0 (PLEXTOR 1.11)". The test for '(' keeps a space from coming before the first text.
std::string drive_name(int index, const DRIVE_STRUCT *drive) {
    std::string name = format("drive %d (", index);
    for (const char *text : {drive->vendor, drive->product, drive->revision}) {
        const std::string t = trimmed(text);
        if (t.empty()) continue;
        if (name.back() != '(') name += ' ';
        name += printable(t);
    }
    return name + ")";
}

}  // namespace kelmora_tool
