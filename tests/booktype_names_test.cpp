/*
 * Pins down what book_type_to_string returns for named codes, unassigned codes and values outside
 * 0 to 15, along with the numbers behind the marker constants.
 */
#include <gtest/gtest.h>

#include <string>

#include "kelmora.h"

namespace {

TEST(BookTypeNames, NamedCodes) {
    const struct {
        int code;
        const char *name;
    } cases[] = {
        {0, "DVD-ROM"}, {1, "DVD-RAM"}, {2, "DVD-R"},  {3, "DVD-RW"},
        {9, "DVD+RW"},  {10, "DVD+R"},  {14, "DVD+R DL"},
    };
    for (const auto &c : cases) {
        // Has to stop the test on null, because the next line builds a std::string from the
        // pointer.
        ASSERT_NE(book_type_to_string(c.code), nullptr) << c.code;
        EXPECT_EQ(std::string(book_type_to_string(c.code)), c.name) << c.code;
    }
}

TEST(BookTypeNames, UnassignedCodesShareOneText) {
    // Kept as a pointer: the loop below compares addresses, so equal text in a second string would
    // not be enough.
    const char *const shared = book_type_to_string(4);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(std::string(shared), "<b0rked>");
    for (int code : {5, 6, 7, 8, 11, 12, 13, 15})
        EXPECT_EQ(book_type_to_string(code), shared) << code;
}

TEST(BookTypeNames, MarkersAndValuesOutsideTheNibbleHaveNoName) {
    const int values[] = {16,
                          17,
                          256,
                          -4,
                          BOOK_TYPE_UNCHANGED,
                          BOOK_TYPE_DEFAULT,
                          BOOK_TYPE_UNREADABLE,
                          BOOK_TYPE_UNSUPPORTED,
                          BOOK_TYPE_NO_TEMPORARY};
    for (int value : values)
        EXPECT_EQ(book_type_to_string(value), nullptr) << value;
}

// Tables elsewhere write 31 and 255 as plain numbers, so these values must not drift. None falls
// within 0 to 15, so a marker cannot be mistaken for a code.
TEST(BookTypeNames, MarkerValues) {
    EXPECT_EQ(BOOK_TYPE_UNCHANGED, 31);
    EXPECT_EQ(BOOK_TYPE_DEFAULT, 255);
    EXPECT_EQ(BOOK_TYPE_UNREADABLE, -1);
    EXPECT_EQ(BOOK_TYPE_UNSUPPORTED, -2);
    EXPECT_EQ(BOOK_TYPE_NO_TEMPORARY, -3);
}

}  // namespace
