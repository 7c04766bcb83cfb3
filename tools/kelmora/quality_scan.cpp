// scan: a Plextor quality scan, started, read N times and ended on the drive.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "commands.h"
#include "output.h"
#include "scan_chart.h"
#include "platform.h"

namespace kelmora_tool {

namespace {

// One row of the table in scan_kinds: run_scan calls start once, then read for each sample. The
// value lists in figures are empty here, and run_scan fills a copy. The read functions address the
// series by position, so the order of figures must match the function beside it.
struct ScanKind {
    const char *name;
    const char *title;
    int (*start)(DRIVE_STRUCT *);
    // Appends one sample of every figure; false when the drive rejected the read.
    bool (*read)(DRIVE_STRUCT *, std::vector<Series> &);
    std::vector<Series> figures;
};

// The drive call hands out C1, CU and C2 in that order, while the table lists C1, C2, CU, hence
// the crossed indices. A rejected read appends nothing, so the series keep equal lengths, which
// write_csv relies on.
bool read_cd_errors(DRIVE_STRUCT *drive, std::vector<Series> &s) {
    int c1 = 0, cu = 0, c2 = 0;
    if (plextor_read_cd_error_info(drive, &c1, &cu, &c2) != 1) return false;
    s[0].values.push_back(c1);
    s[1].values.push_back(c2);
    s[2].values.push_back(cu);
    return true;
}

bool read_pi(DRIVE_STRUCT *drive, std::vector<Series> &s) {
    int value = 0;
    if (plextor_read_pi_info(drive, &value) != 1) return false;
    s[0].values.push_back(value);
    return true;
}

bool read_jitter_beta(DRIVE_STRUCT *drive, std::vector<Series> &s) {
    int jitter = 0, beta = 0;
    if (plextor_read_jb_info(drive, &jitter, &beta) != 1) return false;
    s[0].values.push_back(jitter);
    s[1].values.push_back(beta);
    return true;
}

const char *const blue = "#2166ac";
const char *const orange = "#e08214";
const char *const red = "#d6301d";
const char *const green = "#1b7837";
const char *const purple = "#762a83";

// Built on the first call and kept until the program ends, so the reference that find_kind returns
// stays valid. The flag before the colour tells counts, which are totalled, from measurements,
// which get a minimum instead.
const std::vector<ScanKind> &scan_kinds() {
    static const std::vector<ScanKind> kinds = {
        {"cx", "CD errors", plextor_start_cx, read_cd_errors,
         {{"C1", "E11 + E21 + E31, errors the first decoder corrected", true, blue, {}},
          {"C2", "E22, errors the second decoder corrected", true, orange, {}},
          {"CU", "E32, uncorrectable errors", true, red, {}}}},
        {"pi", "DVD PI errors", plextor_start_pisum8, read_pi,
         {{"PI", "PI errors, summed over 8 ECC blocks", true, blue, {}}}},
        {"pif", "DVD PI failures", plextor_start_pif, read_pi,
         {{"PIF", "PI failures", true, red, {}}}},
        {"jb-dvd", "DVD jitter and beta", plextor_start_jitterbeta_dvd, read_jitter_beta,
         {{"jitter", "timing jitter of the read signal", false, green, {}},
          {"beta", "asymmetry of the read signal", false, purple, {}}}},
        {"jb-cd", "CD jitter and beta", plextor_start_jitterbeta_cd, read_jitter_beta,
         {{"jitter", "timing jitter of the read signal", false, green, {}},
          {"beta", "asymmetry of the read signal", false, purple, {}}}},
    };
    return kinds;
}

const ScanKind &find_kind(const std::string &name) {
    for (const ScanKind &k : scan_kinds())
        if (same_text(name, k.name)) return k;
    // The names are typed by hand here, in run_scan and in the help text, so a new row in
    // scan_kinds needs all three changed.
    throw UsageError("no scan '" + name + "' (cx, pi, pif, jb-dvd or jb-cd)");
}

// An output file, opened before the scan starts so that a path that cannot
// be written stops the command before anything reaches the drive.
std::ofstream open_output(const std::optional<std::string> &path, const char *option) {
    std::ofstream out;
    // A closed stream tells run_scan, through is_open, that the option was not given.
    if (!path) return out;
    // Binary: the same bytes on every system, "\n" ending each line.
    out.open(*path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) throw UsageError(std::string(option) + ": cannot write " + *path + ": " + std::strerror(errno));
    return out;
}

// Redraws one line in place by returning the cursor to its start. The total must be above 0,
// because update divides by it; run_scan asks for at least 1.
class ProgressBar {
public:
    explicit ProgressBar(long total) : total_(total), shown_(platform::standard_output_is_terminal()) {}

    void update(long done) {
        if (!shown_) return;
        // At 500 of 2000 samples this gives 10 of 40 cells and 25 percent. At run_scan's bound of
        // 1000000 samples the larger product is 100000000, which a 32-bit long still holds.
        const int filled = static_cast<int>(done * width / total_);
        const int percent = static_cast<int>(done * 100 / total_);
        // With 2000 samples up to 20 updates in a row share a percent, and only the first of them
        // prints.
        if (percent == last_percent_ && done != total_) return;
        last_percent_ = percent;
        std::printf("\r[%s%s] %3d%%  %ld/%ld", std::string(static_cast<size_t>(filled), '#').c_str(),
                    std::string(static_cast<size_t>(width - filled), '.').c_str(), percent, done, total_);
        std::fflush(stdout);
    }
    void clear() {
        if (!shown_) return;
        std::printf("\r\033[K");
        std::fflush(stdout);
    }

private:
    static constexpr int width = 40;
    long total_;
    bool shown_;
    int last_percent_ = -1;
};

void print_summary(const std::vector<Series> &figures) {
    for (const Series &s : figures) {
        // A scan that failed or was interrupted before its first sample has no maximum to
        // dereference and no count to divide by.
        if (s.values.empty()) continue;
        const auto most = std::max_element(s.values.begin(), s.values.end());
        // A long has 32 bits on Windows, which a sum over a million samples could overflow.
        long long total = 0;
        for (long v : s.values) total += v;
        const double average = static_cast<double>(total) / static_cast<double>(s.values.size());
        if (s.counts) field(s.name + " total", std::to_string(total), 0);
        field(s.name + " maximum",
              format("%ld (sample %ld)", *most, static_cast<long>(most - s.values.begin()) + 1), 0);
        if (!s.counts) field(s.name + " minimum", std::to_string(*std::min_element(s.values.begin(), s.values.end())), 0);
        field(s.name + " average", format("%.2f", average), 0);
    }
}

int run_scan(Arguments &args, Session &session) {
    const auto index = take_drive_index(args);
    const auto samples_text = args.take_value("samples", 'n');
    const auto interval_text = args.take_value("interval");
    const auto csv_path = args.take_value("csv");
    const auto svg_path = args.take_value("svg");
    const auto kind_name = args.take_word();
    args.expect_no_more();
    if (!kind_name) throw UsageError("say which scan: cx, pi, pif, jb-dvd or jb-cd");
    const ScanKind &kind = find_kind(*kind_name);
    if (!samples_text) throw UsageError("--samples N is needed");
    const long samples = parse_number(*samples_text, 1, 1000000, "--samples");
    const long interval = interval_text ? parse_number(*interval_text, 0, 60000, "--interval") : 0;
    if (csv_path && svg_path && *csv_path == *svg_path)
        throw UsageError("--csv and --svg name the same file " + *csv_path);

    // The drive first: a file the user already has is emptied only for a scan that can run.
    const int i = session.choose(index, "PLEXTOR");
    DRIVE_STRUCT *drive = session.drive(i);
    std::ofstream csv = open_output(csv_path, "--csv");
    std::ofstream svg = open_output(svg_path, "--svg");
    std::vector<Series> figures = kind.figures;

    // Ctrl-C ends the scan on the drive before the program exits.
    platform::InterruptGuard guard;
    // The guard is set up before this call, so a Ctrl-C that arrives while the scan starts is
    // noted and still leads to plextor_end_scan.
    if (kind.start(drive) != 1) rejected(drive, std::string("starting the ") + kind.name + " scan failed");
    field("Drive", drive_name(i, drive), 0);
    field("Scan", std::string(kind.name) + ", " + kind.title, 0);
    std::fflush(stdout);

    ProgressBar progress(samples);
    std::string read_failure;
    long done = 0;
    while (done < samples && !platform::interrupted()) {
        if (!kind.read(drive, figures)) {
            // Fetched before plextor_end_scan, whose own command may replace the drive's sense
            // data.
            read_failure = sense_description(drive);
            break;
        }
        // Only successful reads count, so after a failure done + 1 is the number of the sample
        // that was rejected.
        progress.update(++done);
        if (done < samples) platform::pause_for(interval);
    }
    progress.clear();
    // Reached however the loop ended: all samples read, a rejected read or Ctrl-C. The drive is
    // not left scanning while the results are written.
    const bool ended = plextor_end_scan(drive) == 1;
    const std::string end_failure = ended ? "" : sense_description(drive);

    field("Samples", format("%ld of %ld", done, samples), 0);
    print_summary(figures);
    if (csv.is_open()) {
        write_csv(csv, figures);
        // Closing flushes the last buffered bytes, so the stream is tested afterwards; a full disk
        // may show only then.
        csv.close();
        if (!csv) throw UsageError("--csv: writing " + *csv_path + " failed");
        field("CSV", *csv_path, 0);
    }
    if (svg.is_open()) {
        write_svg(svg, std::string(kind.title) + " (" + kind.name + ")",
                  drive_name(i, drive) + format(", %ld sample%s", done, done == 1 ? "" : "s"), figures);
        svg.close();
        if (!svg) throw UsageError("--svg: writing " + *svg_path + " failed");
        field("SVG", *svg_path, 0);
    }
    // Failures are thrown only now, after the samples read so far were shown and saved. A rejected
    // read takes precedence over a failed end, and both over an interrupt.
    if (!read_failure.empty())
        throw Failure(exit_rejected, format("reading sample %ld failed: ", done + 1) + read_failure);
    if (!ended) throw Failure(exit_rejected, "ending the scan failed: " + end_failure);
    // This does not look at done: a Ctrl-C after the last sample also gives exit_interrupted.
    if (platform::interrupted()) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelmora: interrupted; the scan was ended on the drive\n");
        return exit_interrupted;
    }
    return exit_success;
}

}  // namespace

// The bounds in the help text repeat those that run_scan passes to parse_number, and must change
// with them.
const Command scan_command{
    "scan", "a Plextor quality scan: cx, pi, pif, jb-dvd or jb-cd",
    "Usage: kelmora scan cx|pi|pif|jb-dvd|jb-cd --samples N [-d N] [--interval MS]\n"
    "                    [--csv FILE] [--svg FILE]\n"
    "\n"
    "Starts a quality scan on a Plextor drive, reads the drive's figures N times and\n"
    "ends the scan, then shows the totals, maxima and averages. A progress bar runs\n"
    "while standard output is a terminal. Ctrl-C ends the scan on the drive, shows\n"
    "what was read so far and exits with 130.\n"
    "\n"
    "Scans:\n"
    "  cx      CD errors: C1 (E11 + E21 + E31), C2 (E22), CU (E32)\n"
    "  pi      DVD PI errors, summed over 8 ECC blocks\n"
    "  pif     DVD PI failures\n"
    "  jb-dvd  DVD jitter and beta\n"
    "  jb-cd   CD jitter and beta\n"
    "\n"
    "Options:\n"
    "  -n, --samples N  how many reads, 1 to 1000000\n"
    "  -d, --drive N    the drive (default: the first PLEXTOR drive, else 0)\n"
    "  --interval MS    a pause between reads, 0 (default) to 60000 milliseconds\n"
    "  --csv FILE       every sample as CSV: sample,<figure>,...\n"
    "  --svg FILE       a chart of the samples, one panel per figure\n"
    "\n"
    "Example: kelmora --simulate scan cx --samples 2000 --svg cx.svg\n",
    false, run_scan};

}  // namespace kelmora_tool
