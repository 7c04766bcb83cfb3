/*
 * Turns a book type number from 0 to 15 into a fixed name, such as 10 into "DVD+R", and gives null
 * outside that range.
 */
#include "kelmora.h"

namespace {

constexpr char unnamed[] = "<b0rked>";

constexpr const char *book_type_names[16] = {
    "DVD-ROM", "DVD-RAM", "DVD-R", "DVD-RW", unnamed, unnamed, unnamed,    unnamed,
    unnamed,   "DVD+RW",  "DVD+R", unnamed,  unnamed, unnamed, "DVD+R DL", unnamed,
};

}  // namespace

extern "C" KELMORA_API const char *book_type_to_string(int book_type) {
    if (book_type < 0 || book_type > 15) return nullptr;
    return book_type_names[book_type];
}
