// A scan read back from the CSV file `scan --csv` wrote.
#pragma once

#include <string>
#include <vector>

#include "scan/chart.h"
#include "scan/kinds.h"

namespace kelmora_tool {

struct ScanFile {
    std::string path;
    const ScanKind *kind = nullptr;
    // From the comment lines before the header row ("# drive: ..."); empty
    // where the file does not say, which older versions did not.
    std::string drive, disc, date;
    std::vector<std::string> missing;  // the fields the file lacks: "kind", "drive", ...
    std::vector<Series> figures;       // the kind's, with the file's values in the drive's steps
    DiscPositions positions;
    // The comment line after the samples of a scan a read error stopped.
    std::string stopped;
};

// Reads the file at `path`: comment lines ("# key: value") before the header
// row, the header "sample,lba,gb|minutes,<figures>" or the older
// "sample,<figures>", then one row per sample. Where no kind is named it is
// told by the figures (and gb or minutes). A file that cannot be read or is
// no such file fails with file_failure, naming its line.
ScanFile read_scan_file(const std::string &path);

}  // namespace kelmora_tool
