/*
 * Holds the library's setting catalogues against a hand-written table that gives, for each kind,
 * its values and texts in display order. The first test walks that table and asks the library for
 * position to value, value to text and position to text, which must agree, then steps outside the
 * valid positions. The other tests cover unknown kinds and values without a text, answered by -1
 * or a null pointer, and the texts that several kinds have in common.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelmora.h"

namespace {

struct Entry {
    int value;
    const char *text;
};

// The index in entries is the position asked of the library, so reordering a row changes what the
// test demands.
struct Catalogue {
    int kind;
    std::vector<Entry> entries;
};

// Rows follow the meaning of the texts, not the size of the values: 0x84 (0.9x) stands between
// 0x81 (0.8x) and 0x00 (off).
const Catalogue catalogues[] = {
    {SETTING_GIGAREC_RATIO,
     {{0x83, "0.6x"},
      {0x82, "0.7x"},
      {0x81, "0.8x"},
      {0x84, "0.9x"},
      {0x00, "off"},
      {0x04, "1.1x"},
      {0x01, "1.2x"},
      {0x02, "1.3x"},
      {0x03, "1.4x"}}},
    {SETTING_SIGNED_STEP,
     {{0x84, "-4"},
      {0x83, "-3"},
      {0x82, "-2"},
      {0x81, "-1"},
      {0x00, "off"},
      {0x01, "+1"},
      {0x02, "+2"},
      {0x03, "+3"},
      {0x04, "+4"}}},
    {SETTING_LEVEL_0_6, {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}}},
    {SETTING_LEVEL_0_8,
     {{0, "0"}, {1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, "6"}, {7, "7"}, {8, "8"}}},
    {SETTING_CD_SPEED_PCAV,
     {{8, "48x/52x CAV"},
      {7, "40x P-CAV"},
      {6, "32x P-CAV"},
      {5, "24x P-CAV"},
      {4, "20x CLV"},
      {3, "16x CLV"},
      {2, "10x CLV"},
      {1, "8x CLV"},
      {0, "4x CLV"}}},
    {SETTING_CD_SPEED_CAV,
     {{5, "48x/52x CAV"},
      {4, "40x CAV"},
      {3, "32x CAV"},
      {2, "24x CAV"},
      {1, "8x CLV"},
      {0, "4x CLV"}}},
    {SETTING_DVD_SPEED,
     {{4, "16x CAV"}, {3, "12x CAV"}, {2, "8x CAV"}, {1, "5x CAV"}, {0, "2x CLV"}}},
};

TEST(SettingCatalogues, EveryKindListsItsValuesAndTextsInDisplayOrder) {
    for (const Catalogue &c : catalogues) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        const int count = static_cast<int>(c.entries.size());
        EXPECT_EQ(get_number_of_settings(c.kind), count);
        for (int position = 0; position < count; ++position) {
            SCOPED_TRACE("position " + std::to_string(position));
            const Entry &e = c.entries[static_cast<size_t>(position)];
            EXPECT_EQ(index_to_setting(c.kind, position), e.value);
            EXPECT_STREQ(setting_to_string(c.kind, e.value), e.text);
            EXPECT_STREQ(index_to_string(c.kind, position), e.text);
        }
        // count is the first position past the end: of the five DVD speeds 4 is the last valid
        // position, and 5 must already give -1 and null.
        for (int position : {-1, count, count + 1, 255}) {
            EXPECT_EQ(index_to_setting(c.kind, position), -1) << position;
            EXPECT_EQ(index_to_string(c.kind, position), nullptr) << position;
        }
    }
}

TEST(SettingCatalogues, UnknownKindsAreRefused) {
    // 256 plus a valid kind has that kind's low byte, so it would be accepted if the kind were cut
    // to eight bits.
    for (int kind : {0, 8, -1, 256 + SETTING_GIGAREC_RATIO}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(get_number_of_settings(kind), -1);
        for (int position : {-1, 0, 4}) {
            EXPECT_EQ(index_to_setting(kind, position), -1);
            EXPECT_EQ(index_to_string(kind, position), nullptr);
        }
        EXPECT_EQ(setting_to_string(kind, 0), nullptr);
    }
}

TEST(SettingCatalogues, ValuesWithoutATextGiveNull) {
    // Some of these are valid in their low byte alone: 0x100 ends in 0x00 (off) and -0x7F in 0x81
    // (-1). Null shows that the whole int counts.
    struct Case {
        int kind, value;
    } const cases[] = {
        {SETTING_GIGAREC_RATIO, 5},  {SETTING_GIGAREC_RATIO, 0x85}, {SETTING_GIGAREC_RATIO, 0x100},
        {SETTING_GIGAREC_RATIO, -1}, {SETTING_SIGNED_STEP, 0x80},   {SETTING_SIGNED_STEP, -0x7F},
        {SETTING_LEVEL_0_6, 9},      {SETTING_LEVEL_0_8, -1},       {SETTING_CD_SPEED_PCAV, 9},
        {SETTING_CD_SPEED_CAV, 6},   {SETTING_DVD_SPEED, 5},        {SETTING_DVD_SPEED, -1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(setting_to_string(k.kind, k.value), nullptr) << k.kind << ", " << k.value;
}

// The level kinds share one text table, so the shorter one names 7 and 8
// although it has no position for them.
TEST(SettingCatalogues, LevelsUpToSixStillNameSevenAndEight) {
    EXPECT_STREQ(setting_to_string(SETTING_LEVEL_0_6, 7), "7");
    EXPECT_STREQ(setting_to_string(SETTING_LEVEL_0_6, 8), "8");
    EXPECT_EQ(index_to_setting(SETTING_LEVEL_0_6, 7), -1);
    EXPECT_EQ(setting_to_string(SETTING_LEVEL_0_6, 3), setting_to_string(SETTING_LEVEL_0_8, 3));
}

TEST(SettingCatalogues, SharedTextsAreOneStringForEveryKind) {
    EXPECT_EQ(setting_to_string(SETTING_GIGAREC_RATIO, 0),
              setting_to_string(SETTING_SIGNED_STEP, 0));
    // EXPECT_EQ on char pointers compares addresses, not letters. The same text has a different
    // position in each kind: 8x CLV is 7 here and 4 in the CAV kind.
    const char *const cd_48x = index_to_string(SETTING_CD_SPEED_PCAV, 0);
    const char *const cd_8x = index_to_string(SETTING_CD_SPEED_PCAV, 7);
    const char *const cd_4x = index_to_string(SETTING_CD_SPEED_PCAV, 8);
    EXPECT_EQ(index_to_string(SETTING_CD_SPEED_CAV, 0), cd_48x);
    EXPECT_EQ(index_to_string(SETTING_CD_SPEED_CAV, 4), cd_8x);
    EXPECT_EQ(index_to_string(SETTING_CD_SPEED_CAV, 5), cd_4x);
}

}  // namespace
