// Book type settings: what a drive writes as the book type of DVD+R, DVD+R DL
// and DVD+RW media.
#pragma once

#include <string>
#include <vector>

#include "kelmora.h"
#include "output/output.h"

namespace kelmora_tool {

struct MediaBookTypes {
    int plus_r = BOOK_TYPE_UNREADABLE;
    int plus_r_dl = BOOK_TYPE_UNREADABLE;
    int plus_rw = BOOK_TYPE_UNREADABLE;
};

// One maker's reading of the settings, from a command the drive answered.
struct MakerBookTypes {
    const char *maker;    // "Plextor", "LG", "NEC", "BenQ"
    const char *setting;  // "permanent" or "temporary"
    MediaBookTypes values;
};

// Asks the drive with each maker's own commands and keeps those it answered.
std::vector<MakerBookTypes> read_book_types_by_maker(DRIVE_STRUCT *drive);

// "DVD+R", "unsupported", ... for a book type code or a marker.
std::string book_type_name(int code);
// "DVD+R (10)"; a code the library has only a placeholder name for says so:
// "<b0rked> (5): no DVD book type has this code".
std::string book_type_label(int code);
// {"code": 10, "name": "DVD+R"}
Json book_type_json(int code);

void print_book_types(const MediaBookTypes &values, int depth);
Json book_types_json(const MediaBookTypes &values);

}  // namespace kelmora_tool
