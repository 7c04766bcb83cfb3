// The loaded disc as the tool names it, and speeds as multiples of the
// disc's 1x.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kelmora.h"
#include "output/output.h"

namespace kelmora_tool {

bool is_dvd(int disc_type);
bool is_cd(int disc_type);
// "DVD+R", "CD-R", ..., "unknown"
std::string disc_type_name(int disc_type);

// The MMC profile's name as T10 gives it, "" for a number without one.
std::string profile_name(int profile);
// The disc type with the drive's profile: "DVD+RW (profile 0x001A; disc
// type 4)", "DVD-R (profile 0x0011 DVD-R Sequential Recording; disc type
// 1)"; a disc the library has no type for is named by its profile, "DVD+RW
// Dual Layer (profile 0x002A; disc type 0)".
std::string disc_label(int disc_type, std::optional<int> profile);
// "empty", "incomplete", "complete" or "other", for a DISC_STATUS_ value.
std::string disc_status_name(int status);
// The names of the MEDIA_ bits set, in the capabilities page's order.
std::vector<std::string> media_names(int media);

// The disc in a drive that is ready, from TEST UNIT READY and the disc
// identification; empty when the unit is not ready.
std::optional<int> loaded_disc_type(DRIVE_STRUCT *drive);

// "22160 kB/s (16.0x DVD)"; the multiple only for a CD or DVD.
std::string speed_text(int kbps, std::optional<int> disc_type);
// "22160, 11080, 5540 kB/s (16.0x, 8.0x, 4.0x DVD)"; at least one speed.
std::string speeds_text(const std::vector<int> &kbps, std::optional<int> disc_type);
// {"kbps": 22160, "multiple": 16.0, "of": "DVD"}, multiple and of null
// without a CD or DVD.
Json speed_json(int kbps, std::optional<int> disc_type);

}  // namespace kelmora_tool
