// The Plextor quality scans: how each is started and read on the drive, the
// figures it gives and the limits they are judged against.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"

#include "kelmora.h"
#include "scan/chart.h"
#include "scan/verdict.h"

namespace kelmora_tool {

struct ScanKind {
    const char *name;
    const char *title;
    bool for_dvd;  // else for CDs
    int (*start)(DRIVE_STRUCT *);
    // Appends one sample of every figure; false when the drive rejected the read.
    bool (*read)(DRIVE_STRUCT *, std::vector<Series> &);
    std::vector<Series> figures;
    // The ECC blocks one sample counts over, as the start command asks the
    // drive (CDB byte 8); 0 for CD and jitter scans.
    int ecc_blocks_per_sample;
    std::vector<Limit> limits;
    // The blocks one sample covers, which place the samples on the disc:
    // the ECC blocks the start command asks for (16 blocks each), and for
    // scans that name none, one ECC block of a DVD or one second of a CD.
    long blocks_per_sample;
};

const std::vector<ScanKind> &scan_kinds();
// Fails with a usage error naming the scans for a name that is none of them.
const ScanKind &find_kind(const std::string &name);

// A scan's results, for the summary, the JSON and the files.
struct ScanResult {
    const ScanKind *kind = nullptr;
    int index = 0;
    DRIVE_STRUCT *drive = nullptr;
    int disc_type = DISC_TYPE_UNKNOWN;
    std::time_t started = 0;
    long asked = 0, read = 0;
    bool interrupted = false;
    // A read the drive rejected ended the scan: why, in words.
    std::string read_error;
    std::vector<Series> figures;
    DiscPositions positions;
    std::vector<Limit> limits;  // what the samples are judged against
    Verdict verdict;
};

// Why a scan ended before its last sample, or "" for a complete one.
std::string stop_text(const ScanResult &r);

// Reads the samples of a started scan, `each` told of every one, ends the
// scan on the drive and judges the samples against r.limits. A read the
// drive rejects ends the reading (`hint` then follows the failure, once
// samples were read); so does Ctrl-C.
void read_samples(ScanResult &r, long interval, const std::function<void(const ScanResult &)> &each,
                  const std::string &hint, std::optional<Failure> &read_failure, std::optional<Failure> &end_failure);

// The disc type of a unit ready with a disc the scan reads; fails with
// exit_rejected for a unit that is not ready ("not_ready") or a disc of the
// other kind ("wrong_disc"). A disc of a type the library does not know is
// scanned, with a line on standard error.
int scan_disc(DRIVE_STRUCT *drive, int index, const ScanKind &kind);

}  // namespace kelmora_tool
