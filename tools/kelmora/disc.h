// The loaded disc as the tool names it, and speeds as multiples of the
// disc's 1x.
#pragma once

#include <optional>
#include <string>

#include "kelmora.h"
#include "output/output.h"

namespace kelmora_tool {

bool is_dvd(int disc_type);
bool is_cd(int disc_type);
// "DVD+R", "CD-R", ..., "unknown"
std::string disc_type_name(int disc_type);

// The disc in a drive that is ready, from TEST UNIT READY and the disc
// identification; empty when the unit is not ready.
std::optional<int> loaded_disc_type(DRIVE_STRUCT *drive);

// "22160 kB/s (16.0x DVD)"; the multiple only for a CD or DVD.
std::string speed_text(int kbps, std::optional<int> disc_type);
// {"kbps": 22160, "multiple": 16.0, "of": "DVD"}, multiple and of null
// without a CD or DVD.
Json speed_json(int kbps, std::optional<int> disc_type);

}  // namespace kelmora_tool
