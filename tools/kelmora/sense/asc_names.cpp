/*
 * Finds a pair's name by binary search on the key (asc << 8) | ascq, so the table must stay
 * sorted.
 */
#include "sense/asc_names.h"

#include <algorithm>

namespace kelmora_tool {

const char *asc_ascq_name(unsigned asc, unsigned ascq) {
    const AscName *end = asc_names + asc_name_count;
    const AscName *found = std::lower_bound(asc_names, end, (asc << 8) | ascq, [](const AscName &entry, unsigned key) {
        return (static_cast<unsigned>(entry.asc) << 8 | entry.ascq) < key;
    });
    // A missing pair lands on the next larger entry or the end, hence these tests.
    return found != end && found->asc == asc && found->ascq == ascq ? found->name : nullptr;
}

}  // namespace kelmora_tool
