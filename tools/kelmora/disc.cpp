/*
 * Turns the library's numbers for a disc, its profile, its status and its speeds into the text and
 * JSON the tool prints. The text and JSON speed functions share one helper that picks the CD or
 * DVD base rate, so they agree on when a multiple exists. The disc type comes from asking the
 * drive, and its absence is passed on as an empty optional, which drops the multiple.
 */
#include "disc.h"

#include "library.h"

namespace kelmora_tool {

namespace {

constexpr double dvd_1x_kbps = 1385.0;
// 75 sectors a second of 2352 bytes make 176400 bytes, so kB means 1000 bytes here.
constexpr double cd_1x_kbps = 176.4;

// The multiple of 1x and its unit, for a CD or DVD.
std::optional<std::pair<double, const char *>> multiple(int kbps, std::optional<int> disc_type) {
    // The divisor is a double, so fractions survive: 22160 / 1385.0 gives 16.0.
    if (disc_type && is_dvd(*disc_type)) return std::make_pair(kbps / dvd_1x_kbps, "DVD");
    if (disc_type && is_cd(*disc_type)) return std::make_pair(kbps / cd_1x_kbps, "CD");
    return std::nullopt;
}

}  // namespace

// This range test needs the library's DVD types numbered in one run between these two ends.
bool is_dvd(int disc_type) { return disc_type >= DISC_TYPE_DVD_R && disc_type <= DISC_TYPE_DVD_RAM; }
bool is_cd(int disc_type) { return (disc_type & 0xF0) != 0; }

std::string disc_type_name(int disc_type) {
    switch (disc_type) {
    case DISC_TYPE_DVD_R: return "DVD-R";
    case DISC_TYPE_DVD_RW: return "DVD-RW";
    case DISC_TYPE_DVD_PLUS_R: return "DVD+R";
    case DISC_TYPE_DVD_PLUS_RW: return "DVD+RW";
    case DISC_TYPE_DVD_PLUS_R_DL: return "DVD+R DL";
    case DISC_TYPE_DVD_ROM: return "DVD-ROM";
    case DISC_TYPE_DVD_RAM: return "DVD-RAM";
    case DISC_TYPE_CD_ROM: return "CD-ROM";
    case DISC_TYPE_CD_R: return "CD-R";
    case DISC_TYPE_CD_RW: return "CD-RW";
    default: return "unknown";
    }
}

std::string profile_name(int profile) {
    const char *name = profile_to_string(profile);
    // A std::string must not be built from a null pointer, so a number without a name becomes "".
    return name != nullptr ? name : "";
}

std::string disc_label(int disc_type, std::optional<int> profile) {
    const std::string t10 = profile ? profile_name(*profile) : "";
    std::string name = disc_type_name(disc_type);
    // The profile's name steps in only for an unknown type and a nonzero profile that has a name.
    // The profile text below then leaves that name out, as it does whenever both names are equal.
    if (disc_type == DISC_TYPE_UNKNOWN && profile && *profile != 0 && !t10.empty()) name = t10;
    std::string inner;
    if (profile && *profile == 0)
        inner = "no current profile; ";
    else if (profile)
        inner = format("profile 0x%04X", *profile) + (t10.empty() || t10 == name ? "" : " " + t10) + "; ";
    return name + " (" + inner + format("disc type %d)", disc_type);
}

std::string disc_status_name(int status) {
    switch (status) {
    case DISC_STATUS_EMPTY: return "empty";
    case DISC_STATUS_INCOMPLETE: return "incomplete";
    case DISC_STATUS_COMPLETE: return "complete";
    default: return "other";
    }
}

std::vector<std::string> media_names(int media) {
    static const std::pair<int, const char *> names[] = {
        {MEDIA_CD_R, "CD-R"}, {MEDIA_CD_RW, "CD-RW"}, {MEDIA_DVD_ROM, "DVD-ROM"},
        {MEDIA_DVD_R, "DVD-R"}, {MEDIA_DVD_RAM, "DVD-RAM"},
    };
    std::vector<std::string> named;
    // The table's order sets the order of the result; bits without an entry are skipped, and 0
    // gives an empty list.
    for (const auto &[bit, name] : names)
        if ((media & bit) != 0) named.push_back(name);
    return named;
}

std::optional<int> loaded_disc_type(DRIVE_STRUCT *drive) {
    if (!unit_ready(drive)) return std::nullopt;
    // Stays unknown if the identification stores no type, which callers can tell from the empty
    // result of a unit that is not ready.
    int disc_type = DISC_TYPE_UNKNOWN;
    determine_disc_type(drive, &disc_type, nullptr, nullptr);
    return disc_type;
}

std::string speed_text(int kbps, std::optional<int> disc_type) {
    std::string text = format("%d kB/s", kbps);
    if (const auto m = multiple(kbps, disc_type)) text += format(" (%.1fx %s)", m->first, m->second);
    return text;
}

std::string speeds_text(const std::vector<int> &kbps, std::optional<int> disc_type) {
    std::string speeds, multiples;
    const char *of = nullptr;
    for (int speed : kbps) {
        // Taken before the speed is appended, so the first entry gets no comma. Both lists can
        // share it because the disc type is the same for every speed: either all have a multiple
        // or none has.
        const std::string separator = speeds.empty() ? "" : ", ";
        speeds += separator + std::to_string(speed);
        if (const auto m = multiple(speed, disc_type)) {
            multiples += separator + format("%.1fx", m->first);
            of = m->second;
        }
    }
    return speeds + " kB/s" + (of != nullptr ? " (" + multiples + " " + of + ")" : "");
}

Json speed_json(int kbps, std::optional<int> disc_type) {
    const auto m = multiple(kbps, disc_type);
    return Json::object()
        .set("kbps", kbps)
        .set("multiple", m ? Json::number(m->first, 1) : Json())
        .set("of", m ? Json(m->second) : Json());
}

}  // namespace kelmora_tool
