// The ASC/ASCQ names the build took from libsgutils2: in order for the
// lookup, and the words T10 gives, on every platform the tool is built for.
#include <gtest/gtest.h>

#include <string>

#include "sense/asc_names.h"

namespace kelmora_tool_test {
namespace {

using kelmora_tool::asc_ascq_name;

TEST(SenseNames, TheTableIsInOrderAndNamesWhatT10Assigns) {
    ASSERT_GT(kelmora_tool::asc_name_count, 1000u) << "the build had no libsgutils2";
    for (size_t i = 1; i < kelmora_tool::asc_name_count; ++i) {
        const auto &before = kelmora_tool::asc_names[i - 1], &entry = kelmora_tool::asc_names[i];
        EXPECT_LT(before.asc << 8 | before.ascq, entry.asc << 8 | entry.ascq) << "entry " << i;
    }
    const struct {
        unsigned asc, ascq;
        const char *name;
    } assigned[] = {
        {0x00, 0x00, "No additional sense information"},
        {0x11, 0x00, "Unrecovered read error"},
        {0x24, 0x00, "Invalid field in cdb"},
        {0x3A, 0x02, "Medium not present - tray open"},
        {0x73, 0x03, "Power calibration area error"},
    };
    for (const auto &a : assigned) {
        const char *name = asc_ascq_name(a.asc, a.ascq);
        ASSERT_NE(name, nullptr) << a.name;
        EXPECT_EQ(std::string(name), a.name);
    }
    // Unassigned and vendor-specific pairs have no name.
    EXPECT_EQ(asc_ascq_name(0x11, 0x55), nullptr);
    EXPECT_EQ(asc_ascq_name(0x80, 0x01), nullptr);
    EXPECT_EQ(asc_ascq_name(0xFF, 0xFF), nullptr);
}

}  // namespace
}  // namespace kelmora_tool_test
