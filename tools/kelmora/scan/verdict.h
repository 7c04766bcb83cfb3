// A scan's samples judged against the limits drive testers hold discs to.
#pragma once

#include <string>
#include <vector>

#include "output/output.h"
#include "scan/chart.h"

namespace kelmora_tool {

// The largest count per sample that a figure may reach.
struct Limit {
    std::string figure;  // the Series it applies to: "PI", "C2", ...
    long maximum = 0;
    // The ECC blocks the limit counts over; 0 for a limit of no errors at
    // all, which holds whatever a sample covers.
    int ecc_blocks = 0;
    std::string about;  // "PI errors in 8 ECC blocks at most 280 (ECMA-267)"
};

// The limits the scans are judged against.
extern const Limit pi_limit;   // PI summed over 8 ECC blocks at most 280 (ECMA-267)
extern const Limit pif_limit;  // PI failures at most 4 in one ECC block
extern const Limit c2_limit;   // no C2 errors
extern const Limit cu_limit;   // no uncorrectable errors

struct LimitResult {
    Limit limit;
    bool judged = false;
    std::string not_judged_because;  // when not judged
    size_t samples_over = 0;
    size_t first_over_at = 0;  // sample number from 1; 0 when none is over
    long largest = 0;
    size_t largest_at = 0;
    long excess = 0;  // largest - maximum, when over
};

struct Verdict {
    enum class Result { pass, fail, not_judged } result = Result::not_judged;
    std::string note;  // why nothing was judged, or empty
    std::vector<LimitResult> limits;
};

// Judges the figures against each limit; a limit counted over other ECC
// blocks than one sample covers (`ecc_blocks_per_sample`) is not judged.
Verdict judge(const std::vector<Series> &figures, int ecc_blocks_per_sample, const std::vector<Limit> &limits);

// "pass", "fail", "not judged"
std::string result_text(Verdict::Result result);
// One line for a limit, for a person: "kept: no CU error in 25 samples",
// "exceeded in 3 of 200 samples, the first at sample 17 (LBA 2048, 0.004
// GB); the largest 312 at sample 57 (LBA 7168, 0.015 GB), 32 over the limit".
std::string limit_line(const LimitResult &result, size_t samples, const DiscPositions &positions);
Json verdict_json(const Verdict &verdict);

}  // namespace kelmora_tool
