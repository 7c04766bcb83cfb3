/*
 * Checks the text that drive_sense_area_to_string returns for a drive's stored sense bytes. Each
 * test builds a DRIVE_STRUCT by hand, so no simulated layer is loaded and no drive command is
 * sent. Key, ASC and ASCQ go into the record, the returned text is compared, and where console
 * output matters the call runs inside capture_console. Most combinations must print nothing; key
 * 0x02 with ASC 0x04 prints a prefix and returns only the rest.
 */
#include <cstring>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

struct SenseCase {
    uint8_t key, asc, ascq;
    const char *text;
};

const SenseCase sense_cases[] = {
    {0x00, 0x00, 0x00, "No additional sense information"},
    {0x00, 0x00, 0x11, "???"},
    {0x00, 0x3A, 0x00, "???"},
    {0x02, 0x30, 0x00, "Incompatible medium installed"},
    {0x02, 0x30, 0x03, "Cleaning cardridge installed"},
    {0x02, 0x30, 0x07, "Cleaning failure"},
    {0x02, 0x30, 0x08, "???"},
    {0x02, 0x3A, 0x00, "Medium not present"},
    {0x02, 0x3A, 0x01, "Medium not present - tray closed"},
    {0x02, 0x3A, 0x02, "Medium not present - tray open"},
    {0x02, 0x3A, 0x05, ""},
    {0x02, 0x3E, 0x77, "Logical unit has not self-configured yet"},
    {0x02, 0x24, 0x00, "???"},
    {0x05, 0x1A, 0x09, "parameter list length error"},
    {0x05, 0x20, 0x00, "invalid operation command opcode"},
    {0x05, 0x21, 0x00, "logical block address out of range"},
    {0x05, 0x21, 0x02, "invalid address for write"},
    {0x05, 0x21, 0x03, "???"},
    {0x05, 0x24, 0x00, "invalid field in CDB"},
    {0x05, 0x24, 0x42, "invalid field in CDB"},
    {0x05, 0x26, 0x00, "Invalid field in parameter list"},
    {0x05, 0x26, 0x03, "Threshold parameters not supported"},
    {0x05, 0x26, 0x04, "???"},
    {0x05, 0x3A, 0x00, "???"},
    {0x25, 0x24, 0x00, "???"},  // incorrect-length bit set: the key is compared whole
    {0x06, 0x28, 0x00, "Not ready to ready change, medium might have changed"},
    {0x06, 0x28, 0x01, "Not ready"},
    {0x06, 0x29, 0x00, "Power on, reset, or bus device reset occurred"},
    {0x06, 0x29, 0x04, "Device internal reset"},
    {0x06, 0x29, 0x05, "???"},
    {0x06, 0x2A, 0x02, "Log parameters changed"},
    {0x06, 0x2A, 0x03, "???"},
    {0x06, 0x2E, 0x00, "Insufficient time for operation"},
    {0x06, 0x2E, 0x01, "???"},
    {0x06, 0x00, 0x00, "???"},
    {0x03, 0x11, 0x00, "???"},
};

// Follows the fixed sense format: response code 0x70 in byte 0, the key in byte 2, ASC in byte 12
// and ASCQ in byte 13. The other bytes stay zero.
DRIVE_STRUCT record_with_sense(uint8_t key, uint8_t asc, uint8_t ascq) {
    DRIVE_STRUCT drive{};
    drive.sense_area[0] = 0x70;
    drive.sense_area[2] = key;
    drive.sense_area[12] = asc;
    drive.sense_area[13] = ascq;
    return drive;
}

TEST(SenseText, MapsKeyAscAndQualifier) {
    for (const auto &c : sense_cases) {
        DRIVE_STRUCT drive = record_with_sense(c.key, c.asc, c.ascq);
        const char *text = nullptr;
        auto console = capture_console([&] { text = drive_sense_area_to_string(&drive); });
        EXPECT_STREQ(text, c.text) << std::hex << int(c.key) << "/" << int(c.asc) << "/" << int(c.ascq);
        EXPECT_EQ(console.out, "");
    }
}

TEST(SenseText, LooksOnlyAtKeyAscAndQualifier) {
    DRIVE_STRUCT drive = record_with_sense(0x02, 0x3A, 0x00);
    // Fills each of the 16 bytes except 2, 12 and 13, so a lookup that read another byte would
    // change the text.
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15}) drive.sense_area[i] = 0xEE;
    EXPECT_STREQ(drive_sense_area_to_string(&drive), "Medium not present");
}

TEST(SenseText, NotReadyPrintsItsPrefixWhateverTheSwitches) {
    // These tests have no fixture to set the switches, so the test sets them itself, to the values
    // SimTest::SetUp also uses.
    kelmora_enable_silent_mode(1);
    kelmora_enable_debug_mode(0);
    const struct {
        uint8_t ascq;
        const char *rest;
    } cases[] = {{0x01, " in progress of becoming ready"}, {0x02, ""}, {0x00, ""}};
    for (const auto &c : cases) {
        DRIVE_STRUCT drive = record_with_sense(0x02, 0x04, c.ascq);
        const char *text = nullptr;
        auto console = capture_console([&] { text = drive_sense_area_to_string(&drive); });
        EXPECT_STREQ(text, c.rest);
        EXPECT_EQ(console.out, "Logical unit not ready: ");
    }
}

TEST(SenseText, BothEmptyTextsAreTheSameConstant) {
    DRIVE_STRUCT not_present = record_with_sense(0x02, 0x3A, 0x05);
    DRIVE_STRUCT not_ready = record_with_sense(0x02, 0x04, 0x02);
    const char *a = drive_sense_area_to_string(&not_present);
    const char *b = nullptr;
    // Captured only to keep the prefix off the test's own output.
    capture_console([&] { b = drive_sense_area_to_string(&not_ready); });
    // On two const char pointers EXPECT_EQ compares addresses, not characters.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace kelmora_test
