// A house's own limits: named profiles in a small JSON file, each holding
// the largest figures per sample its discs may show.
//
//   {"profiles": {"customer-a": {"PI8": 200, "PIF": 3},
//                 "burn-in": {"C1": 220, "jitter": 9.5}}}
//
// Keys: PI8 (PI errors in 8 ECC blocks), PIF (PI failures in one ECC
// block), C1, C2, CU (per second of a CD), jitter and beta (in percent). A
// key a profile leaves out keeps the standard limit, where there is one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scan/kinds.h"
#include "scan/verdict.h"

namespace kelmora_tool {

struct LimitProfile {
    std::string name = "standard";  // the standard limits alone
    // The file it came from; empty for the standard limits.
    std::string file;
    std::vector<Limit> limits;  // in the drive's steps (jitter in 1/100 %)
};

// The profile `name` of the file at `path`, or its only one when no name is
// given; a file that cannot be read, is not such a file, or lacks the
// profile is a usage error naming the line and the key.
LimitProfile read_limit_profile(const std::string &path, const std::optional<std::string> &name);

// The limits a scan of this kind is judged against under the profile: the
// kind's standard ones, replaced or joined by the profile's for its figures.
std::vector<Limit> limits_for(const ScanKind &kind, const LimitProfile &profile);

}  // namespace kelmora_tool
