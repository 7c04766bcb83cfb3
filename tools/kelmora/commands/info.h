// What info gathers about a drive, for other commands' reports.
#pragma once

#include <optional>

#include "failure.h"
#include "kelmora.h"
#include "output/output.h"

namespace kelmora_tool {

// The drive's entry of info --json; `silent` is set to the failure of a
// drive that did not answer at all, else reset.
Json gather_drive_json(int index, DRIVE_STRUCT *drive, std::optional<Failure> &silent);

}  // namespace kelmora_tool
