/*
 * Covers block reads, MODE SENSE and START STOP UNIT in two ways. Scripted answers pin down the
 * exact command bytes and the return value for success and refusal. An MmcDrive model then takes
 * the place of the script and shows what the same calls deliver from a disc or do to the tray.
 * SetUp adds the drive but leaves start() to each test, so a model can be put in first.
 */
#include <functional>
#include <vector>

#include "models/mmc_drive.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::DiscKind;
using kelmora_sim::good;
using kelmora_sim::MmcDrive;

class TransfersAndUnitControl : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim = &layer.add_drive({0, 1, 0}, "SIMDRIVE", "DVDRW SD-1610", "1.00");
    }
    kelmora_sim::Drive *sim = nullptr;
};

// One call with the command it should produce. The length is both the expected transfer length and
// the size of the buffer handed to the call, so a value that is too small would let the library
// write past the buffer.
struct Transfer {
    const char *name;
    std::function<int(DRIVE_STRUCT *, unsigned char *)> call;
    // In the mode_sense rows byte 2 is the page code with the two-bit page control above it: 0x2A
    // with control 1 is 0x6A, and 0x3F with control 3 is 0xFF. Control 5 keeps its low two bits
    // and acts as 1, giving 0x41 for page 0x01.
    Bytes cdb;
    uint32_t length;
};

// read_cd reserves 3072 bytes per block whatever fields are selected, and sends the count as 24
// bits in bytes 6 to 8, so 0x012345 goes out whole. Its field selection is cut to a byte: 0x110
// becomes 0x10. read_10 has 2048 bytes per block and a 16-bit count in bytes 7 and 8, where 300 is
// 0x012C. In mode_sense a length of 0x10040 is cut to 0x0040 in the command, while the transfer
// length stays 0x10040.
const Transfer transfers[] = {
    {"read_cd 2 blocks", [](DRIVE_STRUCT *d, unsigned char *b) { return read_cd(d, b, 0x01020304, 2, 0xF8); },
     {0xBE, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0x02, 0xF8, 0, 0}, 6144},
    {"read_cd 256 blocks", [](DRIVE_STRUCT *d, unsigned char *b) { return read_cd(d, b, 0, 256, 0x110); },
     {0xBE, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x10, 0, 0}, 256 * 3072},
    {"read_cd 300 blocks", [](DRIVE_STRUCT *d, unsigned char *b) { return read_cd(d, b, 16, 300, 0x10); },
     {0xBE, 0, 0, 0, 0, 0x10, 0, 0x01, 0x2C, 0x10, 0, 0}, 300 * 3072},
    {"read_cd 0x012345 blocks", [](DRIVE_STRUCT *d, unsigned char *b) { return read_cd(d, b, 0, 0x012345, 0x10); },
     {0xBE, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0x10, 0, 0}, 0x012345u * 3072},
    {"read_10 1 block at 300", [](DRIVE_STRUCT *d, unsigned char *b) { return read_10(d, b, 300, 1); },
     {0x28, 0, 0x00, 0x00, 0x01, 0x2C, 0, 0, 0x01, 0}, 2048},
    {"read_10 255 blocks", [](DRIVE_STRUCT *d, unsigned char *b) { return read_10(d, b, 0xFFFFFFFF, 255); },
     {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0}, 255 * 2048},
    {"read_10 300 blocks", [](DRIVE_STRUCT *d, unsigned char *b) { return read_10(d, b, 16, 300); },
     {0x28, 0, 0, 0, 0, 0x10, 0, 0x01, 0x2C, 0}, 300 * 2048},
    {"read_10 65535 blocks", [](DRIVE_STRUCT *d, unsigned char *b) { return read_10(d, b, 0, 0xFFFF); },
     {0x28, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0}, 0xFFFFu * 2048},
    {"mode_sense current", [](DRIVE_STRUCT *d, unsigned char *b) { return mode_sense(d, 0x2A, 0, b, 2048); },
     {0x5A, 0, 0x2A, 0, 0, 0, 0, 0x08, 0x00, 0}, 2048},
    {"mode_sense changeable", [](DRIVE_STRUCT *d, unsigned char *b) { return mode_sense(d, 0x2A, 1, b, 40); },
     {0x5A, 0, 0x6A, 0, 0, 0, 0, 0x00, 0x28, 0}, 40},
    {"mode_sense saved, all pages", [](DRIVE_STRUCT *d, unsigned char *b) { return mode_sense(d, 0x3F, 3, b, 0x10040); },
     {0x5A, 0, 0xFF, 0, 0, 0, 0, 0x00, 0x40, 0}, 0x10040},
    {"mode_sense control 5", [](DRIVE_STRUCT *d, unsigned char *b) { return mode_sense(d, 0x01, 5, b, 8); },
     {0x5A, 0, 0x41, 0, 0, 0, 0, 0x00, 0x08, 0}, 8},
};

TEST_F(TransfersAndUnitControl, EachTransferSendsItsCommandWithTheCallersValues) {
    start();
    for (const auto &t : transfers) {
        SCOPED_TRACE(t.name);
        // The first answer serves the call that must succeed, the second the repeat at the end of
        // the loop. The two marker bytes show that data arrives at the start of the caller's
        // buffer.
        sim->answer(good({0x5A, 0xA5})).answer(kelmora_sim::invalid_field_in_cdb());
        // As long as the command says: the library copies that much in and out.
        std::vector<unsigned char> transfer(t.length);
        unsigned char *buffer = transfer.data();
        EXPECT_EQ(t.call(drive(), buffer), 1);
        const auto sent = layer.last_command();
        EXPECT_EQ(sent.cdb(), t.cdb);
        EXPECT_EQ(sent.length, t.length);
        EXPECT_EQ(sent.direction(), Direction::in);
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(buffer[1], 0xA5);
        EXPECT_EQ(t.call(drive(), buffer), 0);
    }
}

TEST_F(TransfersAndUnitControl, StartStopUnitPutsLoadEjectAndStartInByteFour) {
    start();
    // Start is bit 0 and load/eject is bit 1. Any nonzero argument sets its bit: 0x100 still gives
    // 0x02 although its low byte is zero.
    const struct {
        int start, load_eject;
        uint8_t byte4;
    } cases[] = {
        {0, 0, 0x00}, {1, 0, 0x01}, {0, 1, 0x02}, {1, 1, 0x03}, {0, 5, 0x02}, {-1, 0x100, 0x03},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ", " << c.load_eject);
        sim->answer(good());
        EXPECT_EQ(start_stop_unit(drive(), c.start, c.load_eject), 1);
        const auto sent = layer.last_command();
        // The 0x01 in byte 1 is the immediate bit, with which the drive reports status without
        // waiting for the movement to end.
        EXPECT_EQ(sent.cdb(), (Bytes{0x1B, 0x01, 0, 0, c.byte4, 0}));
        EXPECT_EQ(sent.direction(), Direction::in);
        EXPECT_EQ(sent.length, 0u);
    }
    sim->answer(kelmora_sim::medium_not_present());
    EXPECT_EQ(start_stop_unit(drive(), 0, 1), 0);
}

TEST_F(TransfersAndUnitControl, Read10DeliversTheDiscBlocks) {
    sim->emplace<MmcDrive>(DiscKind::dvd_plus_r);
    start();
    std::vector<unsigned char> buffer(3 * 2048);
    ASSERT_EQ(read_10(drive(), buffer.data(), 1000, 3), 1);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(buffer.begin() + i * 2048, buffer.begin() + (i + 1) * 2048),
                  MmcDrive::user_data(1000 + i));
    }
    // 1001 is 0x3E9, so the lowest byte of the block number is 0xE9, at offset 3 of the second
    // block.
    EXPECT_EQ(buffer[2048 + 3], 0xE9);  // block 1001 big-endian
    // Past the last block the drive refuses.
    EXPECT_EQ(read_10(drive(), buffer.data(), 2295103, 2), 0);
    // Byte 12 of the sense data is the additional sense code; 0x21 means block address out of
    // range. Block 2295103 exists, but the second one asked for does not.
    EXPECT_EQ(drive()->sense_area[12], 0x21);
}

TEST_F(TransfersAndUnitControl, ReadCdReturnsTheSelectedFieldsOfEachSector) {
    sim->emplace<MmcDrive>(DiscKind::cd_rom);
    start();
    // Sized for the 3072 bytes per block that read_cd transfers, not for the 2352 a sector fills.
    // The 0xEE fill makes untouched bytes visible.
    std::vector<unsigned char> buffer(2 * 3072, 0xEE);
    // Sync, all headers, user data, EDC/ECC: the whole 2352-byte sector.
    ASSERT_EQ(read_cd(drive(), buffer.data(), 16, 2, 0xF8), 1);
    const Bytes sync{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // The frame is in BCD and is made by plain addition from 0x16, which holds only up to 0x19.
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Sectors lie back to back, so the second starts at 2352 and not at 3072.
        const auto sector = buffer.begin() + i * 2352;
        EXPECT_EQ(Bytes(sector, sector + 12), sync);
        // Block 16 + i is 00:02:(16 + i) after the 150-frame pre-gap, mode 1.
        EXPECT_EQ(Bytes(sector + 12, sector + 16), (Bytes{0x00, 0x02, static_cast<uint8_t>(0x16 + i), 0x01}));
        EXPECT_EQ(Bytes(sector + 16, sector + 16 + 2048), MmcDrive::user_data(16 + i));
    }
    // Offset 4704 is the first byte after the two sectors and must keep its fill.
    EXPECT_EQ(buffer[2 * 2352], 0xEE);

    // User data alone is what READ(10) gives.
    ASSERT_EQ(read_cd(drive(), buffer.data(), 20, 1, 0x10), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2048), MmcDrive::user_data(20));

    // A DVD is not read with READ CD.
    sim->find<MmcDrive>()->load(DiscKind::dvd_rom);
    EXPECT_EQ(read_cd(drive(), buffer.data(), 0, 1, 0x10), 0);
    // Additional sense code 0x30 is an incompatible medium.
    EXPECT_EQ(drive()->sense_area[12], 0x30);
}

TEST_F(TransfersAndUnitControl, StartStopUnitMovesTheTray) {
    auto &mmc = sim->emplace<MmcDrive>(DiscKind::cd_r);
    start();
    ASSERT_EQ(start_stop_unit(drive(), 0, 1), 1);
    EXPECT_TRUE(mmc.tray_open());
    EXPECT_FALSE(mmc.disc_present());
    // Sends a fresh command so that the sense area describes the state after the tray moved; the
    // text below is made from that area.
    test_unit_ready(drive());
    EXPECT_STREQ(drive_sense_area_to_string(drive()), "Medium not present - tray open");

    ASSERT_EQ(start_stop_unit(drive(), 1, 1), 1);
    EXPECT_FALSE(mmc.tray_open());
    EXPECT_TRUE(mmc.disc_present());
    test_unit_ready(drive());
    EXPECT_STREQ(drive_sense_area_to_string(drive()), "No additional sense information");

    // With load/eject at 0 the tray stays where it is and only the spindle stops or starts.
    ASSERT_EQ(start_stop_unit(drive(), 0, 0), 1);
    EXPECT_FALSE(mmc.spinning());
    ASSERT_EQ(start_stop_unit(drive(), 1, 0), 1);
    EXPECT_TRUE(mmc.spinning());
}

TEST_F(TransfersAndUnitControl, ModeSenseReadsTheCapabilitiesPage) {
    sim->emplace<MmcDrive>(DiscKind::dvd_rom);
    start();
    unsigned char page[64] = {};
    ASSERT_EQ(mode_sense(drive(), 0x2A, 0, page, sizeof page), 1);
    // The page follows the 8-byte mode header.
    EXPECT_EQ(page[8], 0x2A);
    EXPECT_EQ(page[7], 0x00);  // no block descriptor
    EXPECT_EQ(mode_sense(drive(), 0x2A, 3, page, sizeof page), 0);  // saved values
    EXPECT_EQ(mode_sense(drive(), 0x05, 0, page, sizeof page), 0);  // no write parameters page
}

}  // namespace
}  // namespace kelmora_test
