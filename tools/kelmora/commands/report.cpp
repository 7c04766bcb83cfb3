// report: what info tells of each drive and the scans asked for, as one
// HTML page to keep, mail or print.
#include <cstdio>
#include <ctime>

#include "commands/command.h"
#include "commands/info.h"
#include "commands/scan.h"
#include "output/html.h"
#include "output/output.h"
#include "output/output_file.h"
#include "platform/platform.h"

namespace kelmora_tool {

namespace {

// Gathers the facts of each chosen drive and the results of the requested scans into one JSON
// tree, and renders that as an HTML page. run_report settles arguments, drives and the output file
// first, then visits the drives in turn, calling gather_drive_json once and scan_for_report for
// each scan. Failures are collected as entries and do not end the loop. Charts travel beside the
// tree in a list of their own, matched to drives and scans by position. The page is committed
// before a failure is thrown, so it exists even when the run ends in an error.
enum ReportOption { html_option, drive_report_option, scan_option, samples_option };
// Indexed by ReportOption, so the order must match. take_scans also reads the low and high of the
// samples entry as the bounds for each -n.
const Option report_options[] = {
    {"html", 0, OptionValue::file, "FILE", "the page; it replaces FILE only once the report is whole", 0, 0, nullptr},
    drive_option("only this drive; all (the default) for every drive"),
    {"scan", 0, OptionValue::text, "KIND", "a scan, cx, pi, pif, jb-dvd or jb-cd; may be given more than once", 0, 0,
     "cx|pi|pif|jb-dvd|jb-cd"},
    {"samples", 'n', OptionValue::number, "N",
     "the reads of the --scan in its place, {range}; one --samples serves every --scan", 1, 1000000, nullptr},
};

struct ScanRequest {
    std::string kind;
    long samples = 0;
};

// Each --scan takes the -n given in its place; a single -n serves them all.
std::vector<ScanRequest> take_scans(const Arguments &args) {
    const std::vector<std::string> kinds = args.values(report_options[scan_option]);
    const std::vector<std::string> counts = args.values(report_options[samples_option]);
    if (kinds.empty() && !counts.empty()) throw UsageError("--samples is for --scan");
    // Also catches scans without any -n, as 0 is neither 1 nor the number of kinds. Three scans
    // with two counts are refused too, since the pairing would be unclear.
    if (!kinds.empty() && counts.size() != 1 && counts.size() != kinds.size())
        throw UsageError(format("%zu scans need one --samples N, or one for each", kinds.size()));
    std::vector<ScanRequest> scans;
    for (size_t i = 0; i < kinds.size(); ++i) {
        // Called for its refusal of an unknown kind, so that a misspelt one ends the run before a
        // drive is chosen.
        check_scan_kind(kinds[i]);
        const Option &samples = report_options[samples_option];
        // Pairs by order among the options: --scan pi -n 500 --scan pif -n 200 gives pi 500 and
        // pif 200, while a lone -n 500 gives both 500.
        scans.push_back({kinds[i], parse_number(counts[counts.size() == 1 ? 0 : i], samples.low, samples.high, "--samples")});
    }
    return scans;
}

// The text is empty when gmtime cannot convert the time. The pattern used here fills 20 of the 32
// characters; a longer one must still fit with its terminator.
std::string utc_text(std::time_t t, const char *pattern) {
    char text[32] = {};
    if (const std::tm *utc = std::gmtime(&t)) std::strftime(text, sizeof text, pattern, utc);
    return text;
}

// A failed command in the report: what the tool was doing, then the
// failure as --json gives it.
Json failure_entry(const std::string &during, const Json &failure) {
    Json entry = Json::object().set("during", during);
    for (const auto &[key, value] : failure.members()) entry.set(key, value);
    return entry;
}

// TEST UNIT READY answered with its sense: a unit that is not ready.
Json unit_failure_entry(const Json &unit) {
    // Built by hand because no Failure exists for a unit that answered but is not ready; it goes
    // into the same list as the results of failure_entry.
    return Json::object()
        .set("during", "TEST UNIT READY")
        .set("error", "the unit is not ready")
        .set("class", "not_ready")
        .set("sense", Json::object()
                          .set("sense_key", unit["sense_key"])
                          .set("asc", unit["asc"])
                          .set("ascq", unit["ascq"])
                          .set("text", unit["sense"]))
        .set("outcome", Json());
}

int run_report(Arguments &args, Library &library) {
    const auto html_path = args.value(report_options[html_option]);
    const auto selected = args.value(report_options[drive_report_option]);
    args.expect_no_more();
    const std::vector<ScanRequest> scans = take_scans(args);
    if (!html_path) throw UsageError("--html FILE is needed");
    const std::string &transcript = library.options().record;
    if (!transcript.empty() && same_file(transcript, *html_path))
        throw UsageError("--record and --html name the same file");
    std::optional<DriveSelector> selector;
    // "all" and a missing -d both leave the selector empty, which means every drive.
    if (selected && *selected != "all") selector = drive_selector(*selected);

    std::vector<int> chosen;
    if (selector) {
        chosen.push_back(library.choose(selector));
        // The result is dropped: the call is here so that an index without a drive ends the run
        // before the output file is opened.
        library.drive(chosen.back());
    } else {
        for (int i = 0; i < library.count(); ++i) chosen.push_back(i);
        if (chosen.empty()) throw Library::none_found();
    }
    // The file before anything reaches a drive; it takes its place once the
    // report is whole.
    OutputFile html(*html_path, "--html", !library.options().json);
    const std::time_t started = std::time(nullptr);
    // Ctrl-C ends a running scan on the drive and runs no other; the page
    // then shows what was done.
    platform::InterruptGuard guard;

    Json drives = Json::array();
    std::vector<std::vector<std::string>> charts;
    // Each keeps the first failure of its sort over all drives; later ones still appear in the
    // failures of their drive.
    std::optional<Failure> silent, rejected_command;
    bool verdict_failed = false;
    for (int index : chosen) {
        DRIVE_STRUCT *drive = library.drive(index);
        std::optional<Failure> drive_silent;
        Json facts = gather_drive_json(index, drive, drive_silent);
        Json failures = Json::array();
        Json scan_list = Json::array();
        // Added for every drive, even one without scans, so that charts and drives keep the same
        // positions.
        charts.emplace_back();
        if (drive_silent) {
            failures.push(failure_entry("TEST UNIT READY", failure_json(*drive_silent)));
            if (!silent) silent = drive_silent;
        } else if (facts["unit"]["ready"].scalar() == "false") {
            // Goes on the page but sets neither silent nor rejected_command, so a drive without a
            // disc does not by itself make the run fail.
            failures.push(unit_failure_entry(facts["unit"]));
        }
        for (const ScanRequest &request : scans) {
            if (drive_silent) {
                scan_list.push(Json::object().set("scan", request.kind).set("not_run", "the drive did not answer"));
                // An empty chart holds the place of the scan that was not run, so later charts
                // stay beside their own scans.
                charts.back().emplace_back();
                continue;
            }
            ReportedScan scan = scan_for_report(index, drive, request.kind, request.samples);
            if (scan.failure) {
                // The kind is there even when the drive rejected the start, because
                // scan_for_report names it in that document as well.
                failures.push(failure_entry(scan.document["scan"].scalar() + " scan", failure_json(*scan.failure)));
                if (!rejected_command) rejected_command = scan.failure;
            }
            verdict_failed = verdict_failed || scan.verdict_failed;
            if (!library.options().json) {
                const std::string why = scan.document["not_run"].scalar();
                field(format("Drive %d, %s", index, scan.document["scan"].scalar().c_str()),
                      scan_status(scan.document) + (why.empty() ? "" : ": " + why), 0);
                // Shows the line at once, as the next scan may take long.
                std::fflush(stdout);
            }
            // Moves the document out, so the status line above has to read it first.
            scan_list.push(std::move(scan.document));
            charts.back().push_back(std::move(scan.svg));
        }
        drives.push(facts.set("scans", std::move(scan_list)).set("failures", std::move(failures)));
    }
    Json document = Json::object()
                        .set("tool", KELMORA_TOOL_VERSION)
                        .set("date", utc_text(started, "%Y-%m-%d %H:%M UTC"))
                        .set("drives", std::move(drives))
                        .set("files", Json::object().set("html", html.path()));
    // The tree has no "failure" member yet; that is added below for the JSON output, after the
    // page has been made.
    html.commit(report_page(document, charts));
    if (!library.options().json) field("Report", html.path(), 0);

    // A drive that did not answer ends the run as info's does, then a
    // command the drive rejected, then a failing verdict.
    std::optional<Failure> failure = silent ? silent : rejected_command;
    // Comes before the test for Ctrl-C: an interrupted run in which a command also failed ends
    // with the failure, not with 130.
    if (failure) {
        if (library.options().json) failure->document = document.set("failure", failure_json(*failure));
        throw *failure;
    }
    if (library.options().json) print_json(document.set("failure", Json()));
    if (platform::interrupted()) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelmora: interrupted; the scan was ended on the drive\n");
        return exit_interrupted;
    }
    // Reached when nothing failed and nobody interrupted, so a failing verdict has the lowest rank
    // of the three.
    return verdict_failed ? exit_verdict_fail : exit_success;
}

}  // namespace

// The exit codes in the help follow the order of the checks at the end of run_report; reordering
// those changes what is promised here.
const Command report_command{
    "report", "one HTML page of every drive, its disc and the scans asked for",
    "Usage: kelmora report --html FILE [-d N|all] [--scan KIND -n N ...] [--json]\n"
    "\n"
    "Writes one HTML page that stands alone (styles and charts inline, no script,\n"
    "nothing fetched from elsewhere): a summary with a row per drive and the verdict\n"
    "of each scan, linked to a section per drive with what info reports, each scan\n"
    "with its chart (as scan --svg draws it), totals, maxima and the worst sample,\n"
    "and every command that failed with its sense. The page reads on a wide screen\n"
    "and a phone, in dark mode, and prints one drive per page. With --json the same\n"
    "content goes to standard output as one JSON document.\n"
    "\n"
    "Scans run on Plextor drives holding a disc of the scan's kind; for other\n"
    "drives the page says why a scan was not run, and nothing is sent for it.\n"
    "Ctrl-C ends a running scan on the drive and runs no other; the page of what\n"
    "was done is written and the run exits with 130.\n"
    "\n",
    option_table(report_options),
    "\n"
    "Exit codes as info's: 3 when a drive did not answer or rejected a scan's\n"
    "command (the page is written all the same), else 6 when a scan's verdict is\n"
    "fail. A FILE of - is standard output.\n"
    "\n"
    "Example: kelmora --simulate report --html report.html --scan pi -n 500\n",
    run_report};

}  // namespace kelmora_tool
