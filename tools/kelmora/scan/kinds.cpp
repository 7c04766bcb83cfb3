#include "scan/kinds.h"

#include <cstdio>

#include "arguments.h"
#include "disc.h"
#include "library.h"
#include "platform/platform.h"

namespace kelmora_tool {

namespace {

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

constexpr long ecc_block = 16;
constexpr long cd_blocks_per_second = 75;

// The drive gives jitter in hundredths of a percent of the channel bit
// clock, beta in tenths of a percent.
std::vector<Series> jitter_and_beta() {
    return {{"jitter", "timing jitter of the read signal", false, green, {}, {}, "%", 100},
            {"beta", "asymmetry of the read signal", false, purple, {}, {}, "%", 10}};
}

}  // namespace

const std::vector<ScanKind> &scan_kinds() {
    static const std::vector<ScanKind> kinds = {
        {"cx", "CD errors", false, plextor_start_cx, read_cd_errors,
         {{"C1", "E11 + E21 + E31, errors the first decoder corrected", true, blue, {}, {}},
          {"C2", "E22, errors the second decoder corrected", true, orange, {}, c2_limit.maximum},
          {"CU", "E32, uncorrectable errors", true, red, {}, cu_limit.maximum}},
         0,
         {c2_limit, cu_limit},
         cd_blocks_per_second},
        {"pi", "DVD PI errors", true, plextor_start_pisum8, read_pi,
         {{"PI", "PI errors, summed over 8 ECC blocks", true, blue, {}, pi_limit.maximum}},
         8,
         {pi_limit},
         8 * ecc_block},
        {"pif", "DVD PI failures", true, plextor_start_pif, read_pi,
         {{"PIF", "PI failures of one ECC block", true, red, {}, pif_limit.maximum}},
         1,
         {pif_limit},
         ecc_block},
        {"jb-dvd", "DVD jitter and beta", true, plextor_start_jitterbeta_dvd, read_jitter_beta, jitter_and_beta(),
         0, {}, ecc_block},
        {"jb-cd", "CD jitter and beta", false, plextor_start_jitterbeta_cd, read_jitter_beta, jitter_and_beta(),
         0, {}, cd_blocks_per_second},
    };
    return kinds;
}

const ScanKind &find_kind(const std::string &name) {
    for (const ScanKind &k : scan_kinds())
        if (same_text(name, k.name)) return k;
    throw UsageError("no scan " + quoted(name) + " (cx, pi, pif, jb-dvd or jb-cd)");
}

// Refuses a scan that cannot give figures: a unit that is not ready, or a
// disc of the other kind (CD scans read CDs, DVD scans DVDs).
int scan_disc(DRIVE_STRUCT *drive, int index, const ScanKind &kind) {
    const std::optional<int> loaded = loaded_disc_type(drive);
    if (!loaded) not_ready(drive, drive_name(index, drive));
    const int disc_type = *loaded;
    if (kind.for_dvd ? is_dvd(disc_type) : is_cd(disc_type)) return disc_type;
    // A disc the library has no type for (a DVD+RW DL, a profile the drive
    // made up) may well be scannable: say so and go ahead.
    if (disc_type == DISC_TYPE_UNKNOWN) {
        std::fflush(stdout);
        std::fprintf(stderr, "kelmora: the disc in %s is of a type the library does not know; scanning anyway\n",
                     drive_name(index, drive).c_str());
        return disc_type;
    }
    refused(drive,
            format("the %s scan reads %s; %s holds a %s", kind.name, kind.for_dvd ? "DVDs" : "CDs",
                   drive_name(index, drive).c_str(), disc_type_name(disc_type).c_str()),
            "wrong_disc");
}

std::string stop_text(const ScanResult &r) {
    if (!r.read_error.empty())
        return "stopped at " + r.positions.sample_text(static_cast<size_t>(r.read + 1)) + " by a read error: " +
               r.read_error;
    if (r.interrupted && r.read < r.asked) return format("interrupted after %ld of %ld samples", r.read, r.asked);
    return "";
}

void read_samples(ScanResult &r, long interval, const std::function<void(const ScanResult &)> &each,
                  const std::string &hint, std::optional<Failure> &read_failure, std::optional<Failure> &end_failure) {
    DRIVE_STRUCT *drive = r.drive;
    while (r.read < r.asked && !platform::interrupted()) {
        if (!r.kind->read(drive, r.figures)) {
            read_failure = rejection(drive, format("reading sample %ld failed", r.read + 1), r.read > 0 ? hint : "");
            r.read_error = outcome_description(drive);
            break;
        }
        ++r.read;
        if (each) each(r);
        if (r.read < r.asked) platform::pause_for(interval);
    }
    r.interrupted = platform::interrupted();
    if (plextor_end_scan(drive) != 1) end_failure = rejection(drive, "ending the scan failed");
    r.verdict = judge(r.figures, r.kind->ecc_blocks_per_sample, r.limits);
    // Limits judged on part of the disc say nothing of the rest: the limit
    // lines still describe the samples read, the result is not given.
    if (r.read < r.asked) {
        r.verdict.result = Verdict::Result::not_judged;
        r.verdict.note = stop_text(r);
    }
}

}  // namespace kelmora_tool
