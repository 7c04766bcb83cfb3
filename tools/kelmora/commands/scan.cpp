// scan: a Plextor quality scan, started, read N times and ended on the drive.
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>

#include "commands/command.h"
#include "commands/scan.h"
#include "commands/plextor.h"
#include "disc.h"
#include "output/output.h"
#include "output/output_file.h"
#include "platform/platform.h"
#include "scan/chart.h"
#include "scan/kinds.h"
#include "scan/verdict.h"

namespace kelmora_tool {

namespace {

// Runs a Plextor quality scan and turns its result into printed lines, CSV, an SVG chart and JSON.
// run_scan serves the command line and throws when something is refused or fails; scan_for_report
// serves the report and hands back the reason or the failure in a ReportedScan. Both fill a
// ScanResult with the kind, drive, disc, figures and limits, start the scan, and pass the result
// to read_samples, which adds the samples and the verdict. The text builders read that result
// afterwards and send nothing to the drive themselves.
class ProgressBar {
public:
    // Hidden unless standard output is a terminal, so redirected output gets no carriage returns
    // or escape codes.
    ProgressBar(long total, bool shown) : total_(total), shown_(shown && platform::standard_output_is_terminal()) {}

    void update(long done) {
        if (!shown_) return;
        // 500 of 2000 samples give 500 * 40 / 2000 = 10 marks and 25%. The --samples range of 1 to
        // 1000000 rules out a division by zero and keeps the products within a 32-bit long.
        const int filled = static_cast<int>(done * width / total_);
        const int percent = static_cast<int>(done * 100 / total_);
        // Draws when the whole percentage changes, so 2000 samples cause a redraw every 20 reads
        // rather than at each one.
        if (percent == last_percent_ && done != total_) return;
        last_percent_ = percent;
        // The carriage return overwrites the previous bar and no newline follows, so clear has to
        // run before anything else is printed.
        std::printf("\r[%s%s] %3d%%  %ld/%ld", std::string(static_cast<size_t>(filled), '#').c_str(),
                    std::string(static_cast<size_t>(width - filled), '.').c_str(), percent, done, total_);
        std::fflush(stdout);
    }
    void clear() {
        if (!shown_) return;
        // Returns to the start of the line and erases to its end, so that no rest of the bar stays
        // behind shorter text.
        std::printf("\r\033[K");
        std::fflush(stdout);
    }

private:
    static constexpr int width = 40;
    long total_;
    bool shown_;
    // No real percentage, so the first update is drawn even at 0%.
    int last_percent_ = -1;
};

// Empty when gmtime cannot convert the time. The longest pattern passed in this file makes 23
// characters, which fits the 32 with its terminator.
std::string date_text(std::time_t t, const char *pattern) {
    char text[32] = {};
    if (const std::tm *utc = std::gmtime(&t)) std::strftime(text, sizeof text, pattern, utc);
    return text;
}

// "pass", or "not judged: <why>"
std::string verdict_word(const Verdict &v) {
    return v.note.empty() ? result_text(v.result) : result_text(v.result) + ": " + v.note;
}

// Passes the number of samples read, not the number asked for, so a scan cut short is described by
// what it has.
void print_verdict(const ScanResult &r) {
    field("Verdict", verdict_word(r.verdict), 0);
    for (const LimitResult &l : r.verdict.limits)
        field(format("%s limit %ld", l.limit.figure.c_str(), l.limit.maximum),
              limit_line(l, static_cast<size_t>(r.read), r.positions));
}

void print_summary(const ScanResult &r) {
    field("Samples", format("%ld of %ld", r.read, r.asked), 0);
    for (const Series &s : r.figures) {
        // A scan that ended before its first sample has no maximum or average to show; its figures
        // are left out and the verdict is still printed.
        if (s.values.empty()) continue;
        const Summary sum = summarise(s.values);
        // A total makes sense for counted errors alone; measured figures such as jitter get a
        // minimum instead.
        if (s.counts) field(s.name + " total", std::to_string(sum.total), 0);
        field(s.name + " maximum",
              s.text(static_cast<double>(sum.maximum)) + " at " + r.positions.sample_text(sum.maximum_at), 0);
        if (!s.counts) field(s.name + " minimum", s.text(static_cast<double>(sum.minimum)), 0);
        field(s.name + " average", s.counts ? format("%.2f", sum.average) : s.text(sum.average, 1), 0);
    }
    print_verdict(r);
}

// The verdict for the chart: its mark, its headline and a line per limit.
ChartVerdict chart_verdict(const ScanResult &r) {
    ChartVerdict v;
    // Has no default, so a compiler can warn when a new result is not mapped here.
    switch (r.verdict.result) {
    case Verdict::Result::pass: v.mark = ChartVerdict::Mark::pass; break;
    case Verdict::Result::fail: v.mark = ChartVerdict::Mark::fail; break;
    case Verdict::Result::not_judged: v.mark = ChartVerdict::Mark::not_judged; break;
    }
    v.headline = "Verdict: " + verdict_word(r.verdict);
    for (const LimitResult &l : r.verdict.limits)
        v.lines.push_back(format("%s limit %ld: ", l.limit.figure.c_str(), l.limit.maximum) +
                          limit_line(l, static_cast<size_t>(r.read), r.positions));
    return v;
}

std::string csv_text(const ScanResult &r) {
    std::ostringstream out;
    // What compare needs to know of the scan, as comment lines before the
    // header row.
    out << "# kind: " << r.kind->name << '\n'
        // A drive's text bytes as \xHH: a newline in them would end the line.
        << "# drive: " << printable(drive_name(r.index, r.drive)) << '\n'
        << "# disc: " << disc_type_name(r.disc_type) << '\n'
        << "# date: " << date_text(r.started, "%Y-%m-%dT%H:%M:%SZ") << '\n';
    write_csv(out, r.figures, r.positions);
    // A comment line after the samples, which CSV readers can be told to skip.
    if (!r.read_error.empty()) out << "# " << stop_text(r) << '\n';
    return out.str();
}

std::string svg_text(const ScanResult &r) {
    std::string subtitle = drive_name(r.index, r.drive) + ", " + disc_type_name(r.disc_type) + ", " +
                           date_text(r.started, "%Y-%m-%d %H:%M UTC") + ", ";
    // Reads "2000 samples" or "1 sample" for a whole scan and "800 of 2000 samples" for one cut
    // short.
    subtitle += r.read == r.asked ? format("%ld sample%s", r.read, r.read == 1 ? "" : "s")
                                  : format("%ld of %ld samples", r.read, r.asked);
    if (r.interrupted) subtitle += ", interrupted";
    std::optional<size_t> read_error_at;
    if (!r.read_error.empty()) {
        // Samples count from 1, so after 12 good reads the error belongs to sample 13. scan_json
        // works out stopped_at the same way.
        read_error_at = static_cast<size_t>(r.read + 1);
        subtitle += ", stopped by a read error at " + r.positions.sample_text(*read_error_at);
    }
    std::ostringstream out;
    write_svg(out, std::string(r.kind->title) + " (" + r.kind->name + ")", subtitle, r.figures, r.positions,
              chart_verdict(r), read_error_at);
    return out.str();
}

Json figures_json(const std::vector<Series> &figures, const DiscPositions &positions) {
    Json list = Json::array();
    for (const Series &s : figures) {
        // An empty series is summarised too, but this flag keeps the meaningless numbers out of
        // the document: the members stay, with empty values.
        const bool any = !s.values.empty();
        const Summary sum = summarise(s.values);
        list.push(Json::object()
                      .set("name", s.name)
                      .set("counts", s.counts)
                      .set("unit", s.unit.empty() ? Json() : Json(s.unit))
                      .set("steps_per_unit", s.steps_per_unit)
                      .set("total", any && s.counts ? Json(sum.total) : Json())
                      .set("minimum", any ? Json(static_cast<long long>(sum.minimum)) : Json())
                      .set("maximum", any ? Json(static_cast<long long>(sum.maximum)) : Json())
                      .set("maximum_at", any ? Json(static_cast<long long>(sum.maximum_at)) : Json())
                      .set("maximum_at_lba", any ? Json(positions.lba(sum.maximum_at)) : Json())
                      .set("average", any ? Json::number(sum.average, 2) : Json()));
    }
    return list;
}

// Serves finished, interrupted and failed scans with one set of members. The stopped_at members
// are filled for a read error alone, while Ctrl-C shows in "interrupted". A null csv or svg means
// that no such file was written.
Json scan_json(const ScanResult &r, const OutputFile *csv, const OutputFile *svg, Json failure = Json()) {
    return Json::object()
        .set("drive", drive_json(r.index, r.drive))
        .set("scan", r.kind->name)
        .set("title", r.kind->title)
        .set("disc", disc_type_name(r.disc_type))
        .set("date", date_text(r.started, "%Y-%m-%dT%H:%M:%SZ"))
        .set("samples", Json::object()
                            .set("asked", static_cast<long long>(r.asked))
                            .set("read", static_cast<long long>(r.read))
                            .set("blocks_per_sample", static_cast<long long>(r.positions.blocks_per_sample))
                            .set("interrupted", r.interrupted)
                            .set("stopped_at", r.read_error.empty() ? Json() : Json(static_cast<long long>(r.read + 1)))
                            .set("stopped_at_lba", r.read_error.empty()
                                                       ? Json()
                                                       : Json(r.positions.lba(static_cast<size_t>(r.read + 1))))
                            .set("read_error", r.read_error.empty() ? Json() : Json(r.read_error)))
        .set("figures", figures_json(r.figures, r.positions))
        .set("verdict", verdict_json(r.verdict))
        .set("files", Json::object()
                          .set("csv", csv ? Json(csv->path()) : Json())
                          .set("svg", svg ? Json(svg->path()) : Json()))
        .set("failure", std::move(failure));
}

// Null when the option was not given, which the callers test before each commit. Creating the
// object comes before the first command to the drive, so a path that cannot be used is found
// before a scan has run.
std::unique_ptr<OutputFile> output(const std::optional<std::string> &path, const char *option, bool json) {
    return path ? std::make_unique<OutputFile>(*path, option, !json) : nullptr;
}

// The enumerators index scan_options, so both lists must keep the same order.
enum ScanOption { samples_option, drive_scan_option, interval_option, csv_option, svg_option, force_scan_option };
const Option scan_options[] = {
    {"samples", 'n', OptionValue::number, "N", "how many reads, {range}", 1, 1000000, nullptr},
    drive_option("the drive (default: the first PLEXTOR drive, else 0)"),
    {"interval", 0, OptionValue::number, "MS", "a pause between reads, {range} milliseconds (default 0)", 0, 60000,
     nullptr},
    {"csv", 0, OptionValue::file, "FILE", "every sample as CSV: sample,lba,gb or minutes,<figure>,...", 0, 0, nullptr},
    {"svg", 0, OptionValue::file, "FILE", "a chart of the samples over the disc, one panel per figure", 0, 0, nullptr},
    {"force", 0, OptionValue::none, nullptr,
     "scan a drive whose vendor is not PLEXTOR, which is otherwise refused with 3 before anything is sent", 0, 0,
     nullptr},
};

int run_scan(Arguments &args, Library &library) {
    const auto index = take_drive_index(args, scan_options[drive_scan_option]);
    const auto csv_path = args.value(scan_options[csv_option]);
    const auto svg_path = args.value(scan_options[svg_option]);
    const bool force = args.flag(scan_options[force_scan_option]);
    const auto kind_name = args.take_word();
    args.expect_no_more();
    if (!kind_name) throw UsageError("say which scan: cx, pi, pif, jb-dvd or jb-cd");
    const ScanKind &kind = find_kind(*kind_name);
    const auto samples_asked = args.number(scan_options[samples_option]);
    if (!samples_asked) throw UsageError("--samples N is needed");
    const long samples = *samples_asked;
    const long interval = args.number(scan_options[interval_option]).value_or(0);
    // Both would be committed in turn, and the chart would take the place of the samples.
    if (csv_path && svg_path && same_file(*csv_path, *svg_path))
        throw UsageError("--csv " + *csv_path + " and --svg " + *svg_path + " are one file");
    // The file would end up holding the samples instead of the transcript.
    const std::string &transcript = library.options().record;
    for (const auto &[path, option] : {std::pair{csv_path, "--csv"}, std::pair{svg_path, "--svg"}})
        if (path && !transcript.empty() && same_file(transcript, *path))
            throw UsageError(std::string("--record and ") + option + " name the same file");

    // The drive first: no file is touched for a drive index without a drive.
    ScanResult r;
    r.kind = &kind;
    // Without -d the first PLEXTOR drive is preferred to drive 0, as the help says.
    r.index = library.choose(index, "PLEXTOR");
    r.drive = library.drive(r.index);
    DRIVE_STRUCT *drive = r.drive;
    // Compares the vendor already known for the drive; with --force another maker's drive passes
    // too.
    expect_plextor(r.index, drive, "Plextor quality scans", force);
    // Then the files, before anything reaches the drive; each takes its
    // place only once the scan has given its samples.
    const bool json = library.options().json;
    const std::unique_ptr<OutputFile> csv = output(csv_path, "--csv", json);
    const std::unique_ptr<OutputFile> svg = output(svg_path, "--svg", json);
    // Runs after the files are set up and before the start, so a refused disc leaves without a
    // commit and the old files stay as they were.
    r.disc_type = scan_disc(drive, r.index, kind);
    r.asked = samples;
    r.figures = kind.figures;
    r.positions = DiscPositions{kind.blocks_per_sample, kind.for_dvd};
    r.limits = kind.limits;

    // Ctrl-C ends the scan on the drive before the program exits.
    platform::InterruptGuard guard;
    r.started = std::time(nullptr);
    // Relies on rejected not returning: everything below assumes a scan that is running on the
    // drive and has to be ended.
    if (kind.start(drive) != 1) rejected(drive, std::string("starting the ") + kind.name + " scan failed");
    if (!json) {
        field("Drive", drive_name(r.index, drive), 0);
        field("Scan", std::string(kind.name) + ", " + kind.title, 0);
        field("Disc", disc_type_name(r.disc_type), 0);
        field("Date", date_text(r.started, "%Y-%m-%d %H:%M:%S UTC"), 0);
        // Puts the heading on the screen before the first read, which may take a while.
        std::fflush(stdout);
    }

    ProgressBar progress(samples, !json);
    std::optional<Failure> read_failure, end_failure;
    // Both failures come back through the last two arguments, so the summary and the files can be
    // finished before either is thrown. The note about written samples is passed only when a file
    // was asked for.
    read_samples(r, interval, [&](const ScanResult &done) { progress.update(done.read); },
                 (csv || svg) ? "the samples before it were written" : "", read_failure, end_failure);
    progress.clear();

    if (!json) print_summary(r);
    // A scan cut short writes what it read, if anything.
    const bool written = r.read > 0;
    // With no sample read, neither file is committed and whatever was there before remains.
    if (written) {
        if (csv) csv->commit(csv_text(r));
        if (svg) svg->commit(svg_text(r));
    }
    if (!json) {
        if (csv && written) field("CSV", csv->path(), 0);
        if (svg && written) field("SVG", svg->path(), 0);
    }
    // Null unless samples were written, so that the JSON does not name a file that was left alone.
    const OutputFile *csv_written = written ? csv.get() : nullptr, *svg_written = written ? svg.get() : nullptr;
    // Thrown ahead of a failure to end the scan: when both occurred, the read error is the one
    // reported.
    if (read_failure) {
        if (json) read_failure->document = scan_json(r, csv_written, svg_written, failure_json(*read_failure));
        throw *read_failure;
    }
    if (end_failure) throw *end_failure;
    if (json) print_json(scan_json(r, csv_written, svg_written));
    if (r.interrupted) {
        // Flushes the results first so that they come before the message on standard error.
        std::fflush(stdout);
        std::fprintf(stderr, "kelmora: interrupted; the scan was ended on the drive\n");
        return exit_interrupted;
    }
    // A scan that was not judged, such as jitter, exits with success just like one that passed.
    return r.verdict.result == Verdict::Result::fail ? exit_verdict_fail : exit_success;
}

}  // namespace

// Drops the kind it finds; the call matters for the error raised on an unknown name, which lets
// the report refuse it early.
void check_scan_kind(const std::string &name) { find_kind(name); }

ReportedScan scan_for_report(int index, DRIVE_STRUCT *drive, const std::string &kind_name, long samples) {
    const ScanKind &kind = find_kind(kind_name);
    ReportedScan reported;
    // Fills the shared reported object and returns a copy of it, so a caller can return the result
    // directly or, as after a rejected start, use it just to set the document.
    const auto not_run = [&](const std::string &why) {
        reported.document = Json::object().set("scan", kind.name).set("title", kind.title).set("not_run", why);
        return reported;
    };
    if (platform::interrupted()) return not_run("interrupted");
    // Another maker's drive may take a Plextor command for one of its own.
    if (!same_text(trimmed(drive->vendor), "PLEXTOR")) return not_run("not a Plextor drive");
    const std::optional<int> loaded = loaded_disc_type(drive);
    if (!loaded) return not_run("the unit is not ready");
    // An unknown disc type is let through for the drive to decide; a known one must match, so pi
    // with a CD loaded is not run.
    if (*loaded != DISC_TYPE_UNKNOWN && !(kind.for_dvd ? is_dvd(*loaded) : is_cd(*loaded)))
        return not_run(std::string("the scan reads ") + (kind.for_dvd ? "DVDs" : "CDs") + "; the drive holds a " +
                       disc_type_name(*loaded));
    ScanResult r;
    r.kind = &kind;
    r.index = index;
    r.drive = drive;
    r.disc_type = *loaded;
    r.asked = samples;
    r.figures = kind.figures;
    r.positions = DiscPositions{kind.blocks_per_sample, kind.for_dvd};
    r.limits = kind.limits;
    r.started = std::time(nullptr);
    if (kind.start(drive) != 1) {
        reported.failure = rejection(drive, std::string("starting the ") + kind.name + " scan failed");
        // The returned copy is ignored; the document it sets then gains the failure, and the
        // report lists that failure under the drive as well.
        not_run("the drive rejected its start");
        reported.document.set("failure", failure_json(*reported.failure));
        return reported;
    }
    std::optional<Failure> read_failure, end_failure;
    // No pause between reads, no progress callback and no note about files, since the report
    // writes a page of its own.
    read_samples(r, 0, nullptr, "", read_failure, end_failure);
    // As in run_scan, the read error comes before a failure to end the scan.
    reported.failure = read_failure ? read_failure : end_failure;
    // Stays empty without samples; the report still adds it to its list, which keeps the charts in
    // step with the scans.
    if (r.read > 0) reported.svg = svg_text(r);
    reported.document = scan_json(r, nullptr, nullptr, reported.failure ? failure_json(*reported.failure) : Json());
    reported.verdict_failed = r.verdict.result == Verdict::Result::fail;
    return reported;
}

// The limits in the help are a copy in words. What judges a scan is the limits of its ScanKind, so
// a change there has to be repeated here, as does a new kind of scan.
const Command scan_command{
    "scan", "a Plextor quality scan: cx, pi, pif, jb-dvd or jb-cd",
    "Usage: kelmora scan cx|pi|pif|jb-dvd|jb-cd --samples N [-d N] [--interval MS]\n"
    "                    [--csv FILE] [--svg FILE] [--json]\n"
    "\n"
    "Starts a quality scan on a Plextor drive, reads the drive's figures N times and\n"
    "ends the scan, then shows the totals, maxima and averages and the verdict. The\n"
    "unit must be ready with a disc of the scan's kind: CD scans (cx, jb-cd) read\n"
    "CDs, DVD scans (pi, pif, jb-dvd) DVDs. A progress bar runs while standard output\n"
    "is a terminal. Ctrl-C ends the scan on the drive, shows and writes what was\n"
    "read so far and exits with 130.\n"
    "\n"
    "Scans:\n"
    "  cx      CD errors: C1 (E11 + E21 + E31), C2 (E22), CU (E32)\n"
    "  pi      DVD PI errors, summed over 8 ECC blocks\n"
    "  pif     DVD PI failures, of one ECC block\n"
    "  jb-dvd  DVD jitter and beta\n"
    "  jb-cd   CD jitter and beta\n"
    "\n"
    "Verdict: pass or fail against the limits drive testers use: PI at most 280 in\n"
    "8 ECC blocks (ECMA-267), PIF at most 4 in one ECC block, no C2 and no CU\n"
    "errors on CDs; for each, where it was exceeded and by how much. Jitter and\n"
    "beta are not judged, nor is a scan that was interrupted or stopped by a read\n"
    "error. A failing verdict exits with 6.\n"
    "\n",
    option_table(scan_options),
    "\n"
    "The files replace what was there only once the scan has ended. A scan that is\n"
    "refused before it starts leaves them as they were; one stopped by a read error\n"
    "writes the samples read before it, marked as stopped there, and exits with 3.\n"
    "--csv and --svg must name two files. A FILE of - is standard output; the\n"
    "summary then goes to standard error.\n"
    "\n"
    "A sample's place on the disc is worked out from the blocks one sample covers:\n"
    "8 ECC blocks for pi, one for pif and jb-dvd, one second for cx and jb-cd.\n"
    "Jitter and beta are in percent.\n"
    "\n"
    "Example: kelmora --simulate scan pi --samples 2000 --svg pi.svg\n",
    run_scan};

}  // namespace kelmora_tool
