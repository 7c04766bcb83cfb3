// check: every drive chosen checked at once, one thread per drive: the
// unit's state, the disc, the speeds and the scans asked for, with verdicts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/command.h"
#include "disc.h"
#include "output/check_writers.h"
#include "output/output.h"
#include "output/output_file.h"
#include "platform/platform.h"
#include "scan/kinds.h"
#include "scan/limits.h"

namespace kelmora_tool {

namespace {

using Clock = std::chrono::steady_clock;

// Checks several drives in parallel. run_check turns the arguments into one Plan that the threads
// only read, gives each drive its own DriveCheck and starts a DriveThread on it, which goes
// through readiness, disc, speeds and scans in that order. What the threads report passes through
// one Board, whose mutex keeps the record log, the text and the JUnit report in order. The main
// thread looks at the results only after joining every thread; it then closes the board, merges
// the exit codes and prints the table or the JSON document.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Filled before the threads start and shared by reference, so it must not change while they run. A
// default LimitProfile stands for the standard limits.
struct Plan {
    std::vector<const ScanKind *> scans;
    long samples = 0;
    LimitProfile profile;
    bool mask_serial = true;
};

// What one drive's thread found; its own until the thread ends.
struct DriveCheck {
    int index = 0;
    DRIVE_STRUCT *drive = nullptr;
    int code = exit_success;
    // Overwritten only by a failure or an interruption, so a drive whose scans were all skipped
    // still ends as passed.
    std::string outcome = "passed";
    bool ready = false;
    // Empty until the check that fills it succeeds; the table then shows "-" and the JSON an empty
    // value.
    std::optional<int> disc_type;
    std::optional<int> read_speed, max_read_speed;
    Json scans = Json::array();
};

// The worse of two exit codes: a fail verdict before a drive failure before
// a drive that is not there.
int worse(int a, int b) {
    // Searched in order of severity, not by number: the first listed code found in either argument
    // wins, so 3 and 6 give 6. The maximum decides only when neither argument is one of the three.
    for (int code : {exit_verdict_fail, exit_rejected, exit_no_drive})
        if (a == code || b == code) return code;
    return std::max(a, b);
}

// "PX716SIM0001" as "********0001": enough to tell drives apart on a bench.
std::string masked(const std::string &serial) {
    // Four characters or fewer are hidden whole, since the last four would be the entire serial;
    // this also keeps size() - 4 from wrapping around.
    if (serial.size() <= 4) return std::string(serial.size(), '*');
    return std::string(serial.size() - 4, '*') + serial.substr(serial.size() - 4);
}

// Everything the threads report goes through here, one at a time: the
// record log, the lines on standard output and the JUnit report.
class Board {
public:
    // suites_ and status_ get one entry per drive here and never grow, so a thread's slot stays a
    // valid index. No lock is needed, as the threads start later.
    Board(size_t drives, bool text, const std::optional<std::string> &junit, RecordLog *records, std::string profile)
        : text_(text),
          live_(text && platform::standard_output_is_terminal()),
          junit_(junit),
          records_(records),
          profile_(std::move(profile)),
          suites_(drives),
          status_(drives) {
        // Puts a report with empty suites in place at once, so the file exists before the first
        // check ends.
        if (junit_) write_junit();
        // Reserves one row per drive: redraw() moves the cursor up by that many rows and would
        // otherwise overwrite earlier output.
        if (live_) std::printf("%s", std::string(drives, '\n').c_str());
    }

    void name(size_t slot, const std::string &name, const std::string &serial) {
        std::lock_guard<std::mutex> lock(mutex_);
        suites_[slot].name = name;
        suites_[slot].serial = serial;
    }

    // A record of the log; `line`, when given, is also the drive's line of text.
    void record(size_t slot, Json record, const std::string &line = "") {
        // Held over the log and the text together, so both show the drives' events in the same
        // order.
        std::lock_guard<std::mutex> lock(mutex_);
        if (records_) records_->write(record);
        // The log has its record by now; without a line, as for samples, or with text switched
        // off, there is nothing more to do.
        if (line.empty() || !text_) return;
        status_[slot] = line;
        if (live_)
            redraw();
        else
            std::printf("%s: %s\n", suites_[slot].name.c_str(), line.c_str());
        std::fflush(stdout);
    }

    // The live line of a scan, redrawn at most ten times a second.
    void progress(size_t slot, const std::string &line) {
        // live_ is fixed in the constructor, so it can be read before taking the lock.
        if (!live_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        // Kept even when the redraw is skipped, so the next redraw, whichever drive causes it,
        // shows the latest state.
        status_[slot] = line;
        // The limit is shared by all the drives: 40 ms after any redraw the line is only stored.
        // record() redraws without this limit, so changes of phase show at once.
        if (Clock::now() - last_redraw_ < std::chrono::milliseconds(100)) return;
        redraw();
    }

    void finished(size_t slot, CheckCase check, double drive_seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        suites_[slot].cases.push_back(std::move(check));
        // Overwritten at each check with the time since the drive's thread object was made, so the
        // last check leaves the drive's total.
        suites_[slot].seconds = drive_seconds;
        if (junit_) write_junit();
    }

    // Hands out the vector without the lock, so it is for use after the threads are joined.
    const std::vector<CheckSuite> &suites() const { return suites_; }
    bool records_samples() const { return records_ != nullptr; }

    // After the threads: the report for standard output, and the first
    // file that could not be written.
    std::optional<Failure> close() {
        // Lets write_junit() write to standard output, which it declines until now. A report in a
        // file is already current from the last finished().
        final_ = true;
        if (junit_ && *junit_ == "-") write_junit();
        if (failure_) return failure_;
        return records_ ? records_->failure() : std::nullopt;
    }

private:
    // The caller holds mutex_. The cursor goes up one row per drive, and each row is cleared and
    // printed again, which leaves it just below the block, where the next redraw expects it.
    void redraw() {
        std::printf("\033[%zuA", status_.size());
        for (size_t i = 0; i < status_.size(); ++i)
            std::printf("\r\033[K%s: %s\n", suites_[i].name.c_str(), status_[i].c_str());
        std::fflush(stdout);
        last_redraw_ = Clock::now();
    }
    // A whole report each time, put in place by a rename: the file is
    // complete whenever the run stops. Standard output takes it once, at the
    // end. The first failure stops the writing; the run ends with it.
    void write_junit() {
        // junit_ must hold a path, which the callers test. A stored failure stays, so later checks
        // do not try the file again.
        if (failure_ || (*junit_ == "-" && !final_)) return;
        try {
            OutputFile(*junit_, "--junit").commit(junit_text(suites_, profile_));
        } catch (const Failure &f) {
            // Kept for close() instead of being passed on: an exception that left a drive's thread
            // would end the whole program.
            failure_ = f;
        }
    }

    // While the threads run it guards suites_, status_, last_redraw_, failure_ and the writing to
    // records_; text_, live_ and the profile name do not change.
    std::mutex mutex_;
    bool text_, live_;
    std::optional<std::string> junit_;
    RecordLog *records_;
    std::string profile_;
    std::vector<CheckSuite> suites_;
    std::vector<std::string> status_;
    Clock::time_point last_redraw_{};
    bool final_ = false;
    std::optional<Failure> failure_;
};

// The start shared by all records; the drive index tells apart the interleaved records of
// different drives.
Json event(const char *kind, const DriveCheck &c) {
    return Json::object().set("event", kind).set("drive", c.index);
}

class DriveThread {
public:
    // Keeps references only, so the check, the plan and the board must outlive the thread;
    // run_check joins before any of them goes away.
    DriveThread(DriveCheck &check, size_t slot, const Plan &plan, Board &board)
        : c_(check), slot_(slot), plan_(plan), board_(board), samples_recorded_(board.records_samples()) {}

    void run() {
        const std::string vendor = trimmed(c_.drive->vendor);
        // Zeroed, so a call that writes nothing leaves an empty serial, which is then left out of
        // the name.
        char serial[128] = {};
        get_drive_serial_number(c_.drive, serial);
        // The first command: a drive that left it unanswered takes no more,
        // and its ready check says why rather than that it was not sent.
        std::optional<std::string> unanswered;
        // The description is saved at once and passed to check_ready, which then fails the drive
        // without sending it another command.
        if (drive_outcome_class(c_.drive) == KELMORA_OUTCOME_NO_ANSWER) unanswered = outcome_description(c_.drive);
        // Masked once, before its first use, so the name, the log and the report all carry the
        // same text.
        const std::string serial_text = plan_.mask_serial ? masked(trimmed(serial)) : trimmed(serial);
        const std::string node = drive_node(c_.drive);
        std::string name = (node.empty() ? address_text(c_.drive) : node) + " " + printable(vendor) + " " +
                           printable(trimmed(c_.drive->product));
        if (!serial_text.empty()) name += " " + printable(serial_text);
        // Has to come before the first record, because each line of text starts with the name.
        board_.name(slot_, name, serial_text);
        board_.record(slot_,
                      event("found", c_).set("name", name).set("serial", serial_text).set("profile", plan_.profile.name),
                      "found");

        if (!check_ready(unanswered)) {
            // Listed all the same: a report shows what was asked and not done.
            for (const std::string &name : later_checks())
                end(name, CheckCase::Result::skipped, "not checked: " + c_.outcome);
            return finish();
        }
        // Neither of these two checks stops the run: with no disc found, the speeds are still
        // asked for and each scan reports its own result.
        check_identity();
        check_speeds();
        for (const ScanKind *kind : plan_.scans) {
            // Tested before each scan, so after Ctrl-C the remaining scans are listed as skipped
            // instead of being absent from the report.
            if (!platform::interrupted()) {
                scan(*kind, vendor == "PLEXTOR");
                continue;
            }
            begin(std::string("scan ") + kind->name);
            end(std::string("scan ") + kind->name, CheckCase::Result::skipped, "interrupted before it began");
        }
        finish();
    }

private:
    // Must give the same names as the checks themselves, so that a drive that is not ready has the
    // same test cases in the report as one that is.
    std::vector<std::string> later_checks() const {
        std::vector<std::string> names = {"identified", "speeds"};
        for (const ScanKind *kind : plan_.scans) names.push_back(std::string("scan ") + kind->name);
        return names;
    }
    // Restarts the clock that end() reads, so each check needs its begin() first to get its own
    // duration.
    void begin(const std::string &phase) {
        phase_started_ = Clock::now();
        board_.record(slot_, event("phase", c_).set("phase", phase), phase);
    }
    void end(const std::string &name, CheckCase::Result result = CheckCase::Result::passed,
             const std::string &message = "", const std::string &detail = "") {
        board_.finished(slot_, {name, result, message, detail, seconds_since(phase_started_)}, seconds_since(started_));
    }
    // The code keeps the worst failure, the outcome the latest. A failed verdict followed by a
    // scan the drive rejects leaves code 6 with the text of the rejection.
    void fail(const char *name, int code, const std::string &message, const std::string &detail = "") {
        c_.code = worse(c_.code, code);
        c_.outcome = message;
        end(name, CheckCase::Result::failed, message, detail);
    }
    void finish() {
        board_.record(slot_, event("done", c_).set("outcome", c_.outcome).set("exit_code", c_.code),
                      "done: " + c_.outcome);
    }

    // Three ways to fail: the serial number query went unanswered, the ready query did, or the
    // drive answered that it is not ready. Only the last has sense data to add. All three count as
    // a drive failure.
    bool check_ready(const std::optional<std::string> &unanswered) {
        begin("ready");
        if (unanswered) {
            fail("ready", exit_rejected, "did not answer: " + *unanswered);
            return false;
        }
        c_.ready = unit_ready(c_.drive);
        if (c_.ready) {
            end("ready");
            return true;
        }
        if (!drive_answered(c_.drive))
            fail("ready", exit_rejected, "did not answer: " + outcome_description(c_.drive));
        else
            fail("ready", exit_rejected, "not ready: " + unit_text(c_.drive), sense_description(c_.drive));
        return false;
    }

    void check_identity() {
        begin("identified");
        // Kept for later as well: the table and the JSON pass it along when they word the speeds.
        c_.disc_type = loaded_disc_type(c_.drive);
        if (!c_.disc_type) return fail("identified", exit_rejected, "no disc: " + outcome_description(c_.drive));
        end("identified");
    }

    void check_speeds() {
        begin("speeds");
        int reads = 0, writes = 0, max_read = 0, read = 0, max_write = 0, write = 0;
        if (get_capabilities(c_.drive, &reads, &writes, &max_read, &read, &max_write, &write) != 1)
            return fail("speeds", exit_rejected, "the speeds: " + outcome_description(c_.drive),
                        sense_text(c_.drive));
        // Stored only after success, so speeds that could not be read stay empty and do not appear
        // as 0.
        c_.read_speed = read;
        c_.max_read_speed = max_read;
        end("speeds");
    }

    void scan(const ScanKind &kind, bool plextor) {
        const std::string name = std::string("scan ") + kind.name;
        begin(name);
        // A skip changes neither code nor outcome, so another maker's drive can still pass.
        if (!plextor) return end(name, CheckCase::Result::skipped, "not a Plextor drive");
        int disc_type = DISC_TYPE_UNKNOWN;
        try {
            disc_type = scan_disc(c_.drive, c_.index, kind);
        } catch (const Failure &f) {
            // A bench with CDs and DVDs asks for the scans of both.
            if (f.kind == "wrong_disc") return end(name, CheckCase::Result::skipped, f.what());
            return fail(name.c_str(), f.code, f.what());
        }
        // The result carries the whole setup of the scan: how many samples to read, which figures,
        // where a sample lies on the disc and which limits judge it. It must be complete before
        // read_samples fills it.
        ScanResult r;
        r.kind = &kind;
        r.index = c_.index;
        r.drive = c_.drive;
        r.disc_type = disc_type;
        r.asked = plan_.samples;
        r.figures = kind.figures;
        r.positions = DiscPositions{kind.blocks_per_sample, kind.for_dvd};
        r.limits = limits_for(kind, plan_.profile);
        r.started = std::time(nullptr);
        if (kind.start(c_.drive) != 1)
            return fail(name.c_str(), exit_rejected, "starting the scan: " + outcome_description(c_.drive),
                        sense_text(c_.drive));
        // The highest value so far over the series marked as counts, not that of the latest
        // sample: after 12, 40 and 9 the live line shows 40.
        long maximum = 0;
        std::optional<Failure> read_failure, end_failure;
        // Called as samples come in, with the newest value at the end of each series, so every
        // series must hold at least one value by then.
        read_samples(r, 0, [&](const ScanResult &done) {
            Json values = Json::object();
            for (const Series &s : done.figures) {
                values.set(s.name, static_cast<long long>(s.values.back()));
                if (s.counts) maximum = std::max(maximum, s.values.back());
            }
            if (samples_recorded_)
                board_.record(slot_, event("sample", c_)
                                         .set("scan", kind.name)
                                         .set("sample", static_cast<long long>(done.read))
                                         .set("lba", done.positions.lba(static_cast<size_t>(done.read)))
                                         .set("values", std::move(values)));
            board_.progress(slot_, format("%s %ld/%ld, maximum %ld, %.1f s", name.c_str(), done.read, done.asked,
                                          maximum, seconds_since(started_)));
        }, "", read_failure, end_failure);
        const Verdict &verdict = r.verdict;
        // An interruption after the last sample does not count: with 500 of 500 read, the scan is
        // complete and is judged as usual.
        const bool interrupted = r.interrupted && r.read < r.asked;
        std::string lines;
        // One line per limit, used as the detail of the test case whether the scan passed, failed
        // or was cut short.
        for (const LimitResult &l : verdict.limits)
            lines += format("%s limit %ld: ", l.limit.figure.c_str(), l.limit.maximum) +
                     limit_line(l, static_cast<size_t>(r.read), r.positions) + "\n";
        // Added before the outcome is decided, so failed and interrupted scans are in the JSON
        // document too.
        c_.scans.push(Json::object()
                          .set("scan", kind.name)
                          .set("disc", disc_type_name(disc_type))
                          .set("asked", static_cast<long long>(plan_.samples))
                          .set("read", static_cast<long long>(r.read))
                          .set("interrupted", interrupted)
                          .set("read_error", r.read_error.empty() ? Json() : Json(r.read_error))
                          .set("verdict", verdict_json(verdict)));
        board_.record(slot_, event("verdict", c_)
                                 .set("scan", kind.name)
                                 .set("result", result_text(verdict.result))
                                 .set("note", verdict.note.empty() ? Json() : Json(verdict.note)),
                      name + ": " + result_text(verdict.result));
        // The order matters: a reading or ending that failed is reported as the drive's failure
        // before the limits are considered, and a scan cut short is not failed on its verdict.
        if (read_failure) return fail(name.c_str(), exit_rejected, verdict.note, lines);
        if (end_failure) return fail(name.c_str(), exit_rejected, end_failure->what());
        if (interrupted) {
            // Only the text changes here; run_check sets the exit code for an interrupted run as a
            // whole.
            c_.outcome = verdict.note;
            return end(name, CheckCase::Result::skipped, verdict.note, lines);
        }
        if (verdict.result == Verdict::Result::fail)
            return fail(name.c_str(), exit_verdict_fail, "verdict fail (profile " + plan_.profile.name + ")", lines);
        // Any result other than fail ends as passed.
        end(name, CheckCase::Result::passed, "", lines);
    }

    DriveCheck &c_;
    size_t slot_;
    const Plan &plan_;
    Board &board_;
    // Each sample is a record only for a record log: the text shows the
    // live line alone.
    bool samples_recorded_;
    // Members are initialized in the order they are declared, so started_ must stay ahead of
    // phase_started_, which copies it.
    Clock::time_point started_ = Clock::now(), phase_started_ = started_;
};

std::string speed_cell(const std::optional<int> &kbps, const std::optional<int> &disc_type) {
    return kbps ? speed_text(*kbps, disc_type) : "-";
}

// checks and suites go by the same index, one entry per drive. The widths in the heading and in
// the rows have to be changed together.
void print_table(const std::vector<DriveCheck> &checks, const std::vector<CheckSuite> &suites,
                 const std::string &profile) {
    std::printf("\nProfile: %s\n", profile.c_str());
    std::printf("%-5s %-44s %-6s %-10s %-24s %s\n", "Drive", "Name", "Ready", "Disc", "Read speed", "Outcome");
    for (size_t i = 0; i < checks.size(); ++i) {
        const DriveCheck &c = checks[i];
        std::printf("%-5d %-44s %-6s %-10s %-24s %s\n", c.index, suites[i].name.c_str(), c.ready ? "yes" : "no",
                    c.disc_type ? disc_type_name(*c.disc_type).c_str() : "-",
                    speed_cell(c.read_speed, c.disc_type).c_str(), c.outcome.c_str());
    }
}

std::vector<int> chosen_drives(Library &library, const std::vector<std::string> &selectors, bool all) {
    std::vector<int> chosen;
    // No selector means the same as all: every index from 0 up to the count.
    if (all || selectors.empty()) {
        for (int i = 0; i < library.count(); ++i) chosen.push_back(i);
        if (chosen.empty()) throw Library::none_found();
        return chosen;
    }
    for (const std::string &s : selectors) {
        const int i = library.choose(drive_selector(s));
        // The same drive can be named twice, say by index and by node. Adding it once keeps two
        // threads from working on one drive.
        if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
    }
    return chosen;
}

const Option check_options[] = {
    drive_option("a drive to check (index, node or serial:TEXT); again for more, or all"),
    {"scan", 0, OptionValue::text, "KIND", "a quality scan of each drive: cx, pi, pif, jb-dvd or jb-cd; again for more",
     0, 0, "cx|pi|pif|jb-dvd|jb-cd"},
    {"samples", 'n', OptionValue::number, "N", "the reads of each scan, {range}", 1, 1000000, nullptr},
    {"limits", 0, OptionValue::file, "FILE", "a JSON file of named profiles of limits (see the README)", 0, 0,
     nullptr},
    {"profile", 0, OptionValue::text, "NAME",
     "the profile of the file to judge by (needed when it holds more than one)", 0, 0, nullptr},
    {"junit", 0, OptionValue::file, "FILE", "a JUnit XML report, rewritten after each check", 0, 0, nullptr},
    {"ndjson", 0, OptionValue::file, "FILE", "a JSON record per line as things happen, flushed per line", 0, 0,
     nullptr},
};
// The enumerators index check_options, so both must keep the same order: junit_option is 5, and
// entry 5 is "junit".
enum CheckOption { drive_check_option, scan_check_option, samples_check_option, limits_option, profile_option,
                   junit_option, ndjson_option };

int run_check(Arguments &args, Library &library) {
    std::vector<std::string> selectors = args.values(check_options[drive_check_option]);
    const std::vector<std::string> scan_names = args.values(check_options[scan_check_option]);
    const auto samples = args.number(check_options[samples_check_option]);
    const auto limits_path = args.value(check_options[limits_option]);
    const auto profile_name = args.value(check_options[profile_option]);
    const auto junit_path = args.value(check_options[junit_option]);
    const auto records_path = args.value(check_options[ndjson_option]);
    // "all" is accepted after -d and as a plain word; either one sets the same flag.
    bool all = std::find(selectors.begin(), selectors.end(), "all") != selectors.end();
    if (const auto word = args.take_word()) {
        if (*word != "all") throw UsageError("check takes drives with -d, or all; not " + quoted(*word));
        all = true;
    }
    args.expect_no_more();
    // Compares all selectors with those that say "all": "all" twice passes as 2 against 2, while
    // "all" with "1" is 2 against 1 and is turned down, as is the plain word all with -d 1.
    if (all && selectors.size() > static_cast<size_t>(std::count(selectors.begin(), selectors.end(), "all")))
        throw UsageError("-d all and other drives exclude each other");

    Plan plan;
    for (const std::string &n : scan_names) plan.scans.push_back(&find_kind(n));
    if (!plan.scans.empty() && !samples) throw UsageError("--scan needs --samples N");
    if (plan.scans.empty() && samples) throw UsageError("--samples is for --scan");
    plan.samples = samples.value_or(0);
    // Without a file, a profile name is accepted only when it is that of the standard limits the
    // plan already holds.
    if (limits_path)
        plan.profile = read_limit_profile(*limits_path, profile_name);
    else if (profile_name && *profile_name != plan.profile.name)
        throw UsageError("--profile " + quoted(*profile_name) + " needs --limits FILE; without it the limits are the standard ones");
    plan.mask_serial = library.options().mask_serial;
    const bool json = library.options().json;
    // Two outputs into one place would mix, so both being "-" is refused, as are two paths that
    // lead to the same file.
    if (junit_path && records_path && (*junit_path == "-" ? *records_path == "-" : same_file(*junit_path, *records_path)))
        throw UsageError("--junit and --ndjson name the same file");

    const std::vector<int> chosen = chosen_drives(library, selectors, all);
    // Sized once: each thread keeps a reference to its element, and a later resize would leave
    // those dangling.
    std::vector<DriveCheck> checks(chosen.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        checks[i].index = chosen[i];
        checks[i].drive = library.drive(chosen[i]);
    }
    // Declared before the board, which keeps only a plain pointer to it, so the log is destroyed
    // after the board.
    std::unique_ptr<RecordLog> records;
    if (records_path) records = std::make_unique<RecordLog>(*records_path, "--ndjson", !json);
    // A JUnit report on standard output is checked for the JSON document
    // now, before any drive is touched.
    if (junit_path && *junit_path == "-" && json)
        throw UsageError("--junit -: standard output carries the JSON document");
    // Text goes to standard output only when no JSON document, record log or JUnit report claims
    // it.
    const bool to_terminal_too = !json && !(records_path && *records_path == "-") && !(junit_path && *junit_path == "-");
    Board board(checks.size(), to_terminal_too, junit_path, records.get(), plan.profile.name);

    // Ctrl-C ends the scans on the drives; each thread then ends its drive.
    platform::InterruptGuard guard;
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop has moved on by the time a thread reads it;
    // the rest is captured by reference and lives until the joins.
    for (size_t i = 0; i < checks.size(); ++i)
        threads.emplace_back([&, i] {
            DriveThread(checks[i], i, plan, board).run();
        });
    // From here on the main thread alone uses checks and board, which is why the code below takes
    // no lock.
    for (std::thread &t : threads) t.join();
    const std::optional<Failure> file_failed = board.close();

    int code = exit_success;
    for (const DriveCheck &c : checks) code = worse(code, c.code);
    // Replaces whatever the drives gave, even a failed verdict.
    if (platform::interrupted()) code = exit_interrupted;
    if (json) {
        Json drives = Json::array();
        for (size_t i = 0; i < checks.size(); ++i) {
            const DriveCheck &c = checks[i];
            // Name and serial come from the board, where the serial is already masked if the plan
            // asks for it.
            drives.push(Json::object()
                            .set("drive", drive_json(c.index, c.drive))
                            .set("name", board.suites()[i].name)
                            .set("serial", board.suites()[i].serial)
                            .set("ready", c.ready)
                            .set("disc", c.disc_type ? Json(disc_type_name(*c.disc_type)) : Json())
                            .set("read_speed", c.read_speed ? speed_json(*c.read_speed, c.disc_type) : Json())
                            .set("max_read_speed",
                                 c.max_read_speed ? speed_json(*c.max_read_speed, c.disc_type) : Json())
                            .set("scans", c.scans)
                            .set("outcome", c.outcome)
                            .set("exit_code", c.code));
        }
        print_json(Json::object()
                       .set("profile", Json::object()
                                           .set("name", plan.profile.name)
                                           .set("file", plan.profile.file.empty() ? Json() : Json(plan.profile.file)))
                       .set("drives", std::move(drives))
                       .set("interrupted", platform::interrupted())
                       .set("exit_code", code));
    } else if (to_terminal_too) {
        print_table(checks, board.suites(), plan.profile.name);
    }
    // Standard output is flushed first, so the message follows the results when both go to the
    // same place.
    if (platform::interrupted()) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelmora: interrupted; the scans were ended on the drives\n");
    }
    // Thrown only after the results are printed, so a file that could not be written does not cost
    // the user the table or the document; the drives' code is then not returned.
    if (file_failed) throw *file_failed;
    return code;
}

}  // namespace

// The order of severity in the exit code text is that of worse(); 130 comes from the interruption
// test in run_check. A change to either has to be made here too.
const Command check_command{
    "check", "every drive at once: ready, disc, speeds and scans with verdicts",
    "Usage: kelmora check [-d N ...|all] [--scan KIND ... --samples N] [--limits FILE]\n"
    "                     [--profile NAME] [--junit FILE] [--ndjson FILE] [--json]\n"
    "\n"
    "Checks the drives chosen (every drive without -d) at once, each on a thread\n"
    "of its own: whether the unit is ready, the disc it holds, its read speeds,\n"
    "and each Plextor quality scan asked for, with its verdict. Another maker's\n"
    "drive skips the scans, as does a disc of the other kind (CD scans read CDs).\n"
    "On a terminal each drive has a line redrawn as it goes; otherwise each step\n"
    "of a drive is one line. A table of the drives follows; with --json, one\n"
    "document with an object per drive. A drive that fails or goes away ends its\n"
    "own line with what happened; the others go on. Ctrl-C ends the scans on the\n"
    "drives, writes what was measured and exits with 130.\n"
    "\n"
    "Exit code: the worst of the drives': 6 when a verdict is fail, else 3 when a\n"
    "drive failed (not ready, no answer, a rejected command), else 0.\n"
    "\n",
    option_table(check_options),
    "\n"
    "Limits: {\"profiles\": {\"NAME\": {\"PI8\": 200, \"PIF\": 3}}}, with the keys PI8, PIF,\n"
    "C1, C2, CU, jitter and beta (percent); a key left out keeps the standard limit\n"
    "(PI8 280, PIF 4, no C2 or CU). A bad file is a usage error naming the line and\n"
    "the key. Every output names the profile used.\n"
    "\n"
    "The JUnit report holds a testsuite per drive (node or address, vendor,\n"
    "product, serial number masked unless --no-mask-serial) and a testcase per\n"
    "check (ready, identified, speeds, scan KIND); it is complete whenever the run\n"
    "stops. The records: found, phase, sample, verdict and done. A FILE of - is\n"
    "standard output; the rest then goes to standard error.\n"
    "\n"
    "Example: kelmora --simulate check all --scan pi -n 500 --junit bench.xml\n",
    run_check};

}  // namespace kelmora_tool
