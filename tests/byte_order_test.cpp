/*
 * Checks that the big-endian integers and the packed-decimal byte keep their storage layout and
 * convert back, with assignment yielding the raw stored content instead of the number.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kelmora.h"

namespace {

TEST(BeUint16, StoresMostSignificantFirstAndReturnsTheRawContent) {
    beuint16 field;
    // Memory holds 0x12 then 0x34, which a little-endian host reads as 0x3412; the expectation
    // depends on that order.
    EXPECT_EQ(field = 0x1234, 0x3412);
    EXPECT_EQ(field.bytes[0], 0x12);
    EXPECT_EQ(field.bytes[1], 0x34);
    EXPECT_EQ(static_cast<uint16_t>(field), 0x1234);

    const unsigned char raw[2] = {0x01, 0x00};
    std::memcpy(&field, raw, 2);
    EXPECT_EQ(static_cast<uint16_t>(field), 256);
}

TEST(BeUint32, StoresMostSignificantFirstAndReturnsTheRawContent) {
    beuint32 field;
    EXPECT_EQ(field = 0x12345678u, 0x78563412);
    const unsigned char expected[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(std::memcmp(field.bytes, expected, 4), 0);
    EXPECT_EQ(static_cast<uint32_t>(field), 0x12345678u);
}

TEST(BcdInt8, AssignsAndConverts) {
    // Above 99 the last two decimal digits remain: 255 is stored as 0x55, 100 as 0x00.
    const struct {
        uint8_t value;
        unsigned char stored;
    } cases[] = {{42, 0x42}, {99, 0x99}, {0, 0x00}, {7, 0x07}, {100, 0x00}, {255, 0x55}};
    for (const auto &c : cases) {
        bcdint8 field;
        EXPECT_EQ(field = c.value, c.stored) << int(c.value);
        EXPECT_EQ(field.byte, c.stored);
    }
    // Reading adds ten times the high nibble to the low one without a digit check: 0xFF gives 15 *
    // 10 + 15 = 165.
    const struct {
        unsigned char stored;
        uint8_t value;
    } reads[] = {{0x59, 59}, {0x10, 10}, {0xFF, 165}};
    for (const auto &r : reads) {
        bcdint8 field;
        field.byte = r.stored;
        EXPECT_EQ(static_cast<uint8_t>(field), r.value);
    }
}

TEST(BcdInt8, RoundTripsEveryTwoDigitValue) {
    for (unsigned v = 0; v <= 99; ++v) {
        bcdint8 field;
        field = static_cast<uint8_t>(v);
        EXPECT_EQ(static_cast<uint8_t>(field), v);
    }
}

}  // namespace
