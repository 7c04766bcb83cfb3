// The names T10 gives to ASC/ASCQ pairs, in a table the build generates from
// libsgutils2, the same on every platform.
#pragma once

#include <cstddef>

namespace kelmora_tool {

struct AscName {
    unsigned char asc, ascq;
    const char *name;  // "Unrecovered read error"
};

// Sorted by ASC, then ASCQ. Empty where the build had no libsgutils2.
extern const AscName asc_names[];
extern const size_t asc_name_count;

// The name of the pair, or null for a pair the table does not name.
const char *asc_ascq_name(unsigned asc, unsigned ascq);

}  // namespace kelmora_tool
