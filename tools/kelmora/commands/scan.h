// A quality scan run for another command's report.
#pragma once

#include <optional>
#include <string>

#include "failure.h"
#include "kelmora.h"
#include "output/output.h"

namespace kelmora_tool {

// Throws a usage error for a name that is no scan kind.
void check_scan_kind(const std::string &name);

struct ReportedScan {
    // As scan --json gives it, or {"scan", "title", "not_run": why} for a
    // scan the drive or its disc cannot take (nothing is then sent).
    Json document;
    std::string svg;  // the chart of the samples read; empty for none
    std::optional<Failure> failure;  // a start, read or end the drive rejected
    bool verdict_failed = false;
};

// Runs the scan `kind` over `samples` reads on a Plextor drive holding a
// disc of the scan's kind, without progress bar or pauses.
ReportedScan scan_for_report(int index, DRIVE_STRUCT *drive, const std::string &kind, long samples);

}  // namespace kelmora_tool
