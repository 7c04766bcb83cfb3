// The Plextor quality scans: how each is started and read on the drive, the
// figures it gives and the limits they are judged against.
#pragma once

#include <string>
#include <vector>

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

// The disc type of a unit ready with a disc the scan reads; fails with
// exit_rejected for a unit that is not ready ("not_ready") or a disc of the
// other kind ("wrong_disc"). A disc of a type the library does not know is
// scanned, with a line on standard error.
int scan_disc(DRIVE_STRUCT *drive, int index, const ScanKind &kind);

}  // namespace kelmora_tool
