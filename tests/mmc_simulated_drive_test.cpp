// Whole flows of the standard exports against the simulated MMC drive.
#include <cstring>

#include "models/mmc_drive.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::Disc;
using kelmora_sim::DiscKind;
using kelmora_sim::MmcDrive;

uint32_t be32_at(const unsigned char *p) {
    // The casts come before the shifts because a byte is promoted to signed int, where 0x80 << 24
    // would not fit. Bytes 00 00 00 34 (hex) give 52.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Fixture whose drive is answered by a model instead of a queue. SetUp only adds the drive and
// leaves start() to the test, so that the models can be put in place first.
class SimulatedDrive : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim = &layer.add_drive({0, 1, 0}, "SIMDRIVE", "DVDRW SD-1610", "1.00");
    }
    // Installs the model, then starts. The returned reference lets a test change discs and look at
    // the drive's state behind the exports.
    MmcDrive &start_with(DiscKind kind) {
        auto &model = sim->emplace<MmcDrive>(kind);
        start();
        return model;
    }
    kelmora_sim::Drive *sim = nullptr;
};

// One drive goes through all discs without a restart, so nothing remembered from the previous disc
// may leak into the next result. The capacities do not all count alike: the CD-R's 359849 is one
// below its 359850 blocks, while the DVD+R's 2295104 is one above the 2295103 that the nominal
// performance answer gives as its end.
TEST_F(SimulatedDrive, EveryDiscOfTheCatalogueIsIdentified) {
    const struct {
        DiscKind kind;
        int disc_type, book_type, layers, capacity;
        const char *media_id;
        const char *writer;  // null: get_writer_info fails
    } cases[] = {
        {DiscKind::cd_rom, DISC_TYPE_CD_ROM, 0, 1, 299999, "", nullptr},
        {DiscKind::cd_r, DISC_TYPE_CD_R, 0, 1, 359849, "", nullptr},
        {DiscKind::cd_rw, DISC_TYPE_CD_RW, 0, 1, 332849, "", nullptr},
        {DiscKind::dvd_rom, DISC_TYPE_DVD_ROM, 0, 1, 2083360, "", nullptr},
        {DiscKind::dvd_r, DISC_TYPE_DVD_R, 2, 1, 2298496, "VEGAMDR16A", "SIMDRIVE A0001 SD-1610"},
        {DiscKind::dvd_rw, DISC_TYPE_DVD_RW, 3, 1, 2297888, "VEGAMDRW04", "SIMDRIVE A0002 SD-1610"},
        {DiscKind::dvd_plus_r, DISC_TYPE_DVD_PLUS_R, 10, 1, 2295104, "NOVADISC-R16-01",
         "SIMDRIVE A0003 SD-1610"},
        {DiscKind::dvd_plus_rw, DISC_TYPE_DVD_PLUS_RW, 9, 1, 2295104, "NOVADISC-W08-02",
         "SIMDRIVE A0004 SD-1610"},
        {DiscKind::dvd_plus_r_dl, DISC_TYPE_DVD_PLUS_R_DL, 14, 2, 4173824, "NOVADISC-D08-01",
         "SIMDRIVE A0005 SD-1610"},
        {DiscKind::dvd_ram, DISC_TYPE_DVD_RAM, 1, 1, 2236704, "ORBIT-RAM-01", "SIMDRIVE A0006 SD-1610"},
    };
    auto &mmc = start_with(DiscKind::none);
    for (const auto &c : cases) {
        // The load comes before the trace, which takes its name from the disc now in the drive.
        mmc.load(c.kind);
        SCOPED_TRACE(mmc.disc().name);
        int disc_type = -1, book_type = -1, layers = -1, capacity = -1;
        EXPECT_EQ(determine_disc_type(drive(), &disc_type, &book_type, &layers), 1);
        EXPECT_EQ(disc_type, c.disc_type);
        EXPECT_EQ(book_type, c.book_type);
        EXPECT_EQ(layers, c.layers);
        EXPECT_EQ(get_capacity(drive(), &capacity), 1);
        EXPECT_EQ(capacity, c.capacity);

        // Just large enough: "NOVADISC-R16-01" has 15 characters and needs the sixteenth byte for
        // its terminator.
        char media_id[16];
        std::memset(media_id, 'x', sizeof media_id);
        EXPECT_EQ(get_manufacturer_id(drive(), media_id), 1);
        EXPECT_STREQ(media_id, c.media_id);

        // The preset text shows that a failing call leaves the buffer alone.
        char writer[64] = "untouched";
        EXPECT_EQ(get_writer_info(drive(), writer), c.writer != nullptr ? 1 : 0);
        EXPECT_STREQ(writer, c.writer != nullptr ? c.writer : "untouched");
    }
}

TEST_F(SimulatedDrive, PressedDiscReportsItsBookType) {
    auto &mmc = start_with(DiscKind::none);
    // Book types 2 and 3 change the reported disc type of a pressed disc. 10, which the catalogue
    // lists for DVD+R, does not: the type stays DVD-ROM, though the book type itself is still
    // passed on.
    const struct {
        uint8_t book_type;
        int disc_type;
    } cases[] = {{2, DISC_TYPE_DVD_R}, {3, DISC_TYPE_DVD_RW}, {10, DISC_TYPE_DVD_ROM}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int{c.book_type});
        // A changed copy is loaded, so the catalogue entry stays as it was for other tests.
        Disc disc = kelmora_sim::disc_of(DiscKind::dvd_rom);
        disc.book_type = c.book_type;
        mmc.load(disc);
        int code = -1, book = -1;
        // The pointer for the layers may be null if the caller does not want them.
        determine_disc_type(drive(), &code, &book, nullptr);
        EXPECT_EQ(code, c.disc_type);
        EXPECT_EQ(book, c.book_type);
    }
}

// The steps build on one another: speeds, tray state and sense data left by one call are what the
// next checks look at, so their order matters.
TEST_F(SimulatedDrive, DvdPlusRFromIdentificationToEject) {
    auto &mmc = start_with(DiscKind::dvd_plus_r);
    int disc_type = -1;
    determine_disc_type(drive(), &disc_type, nullptr, nullptr);
    ASSERT_EQ(disc_type, DISC_TYPE_DVD_PLUS_R);
    char media_id[16];
    get_manufacturer_id(drive(), media_id);
    EXPECT_STREQ(media_id, "NOVADISC-R16-01");
    char serial[128];
    get_drive_serial_number(drive(), serial);
    EXPECT_STREQ(serial, "SIM2024A0001");

    ASSERT_EQ(set_read_speed(drive(), 5540), 1);
    EXPECT_EQ(mmc.read_speed(), 5540u);
    EXPECT_EQ(mmc.write_speed(), 22000u);  // the setter's companion speed
    // The plain speed setter passes the end on as 2295104, the figure get_capacity reports for
    // this disc; set_streaming below ends one block earlier.
    EXPECT_EQ(mmc.streaming_end_lba(), 2295104u);
    int speed = -1;
    get_read_speed(drive(), &speed);
    EXPECT_EQ(speed, 5540);

    ASSERT_EQ(set_streaming(drive(), 11080, 8310, 1), 1);
    EXPECT_EQ(mmc.read_speed(), 11080u);
    EXPECT_EQ(mmc.write_speed(), 8310u);
    EXPECT_TRUE(mmc.streaming_exact());
    EXPECT_EQ(mmc.streaming_end_lba(), 2295103u);

    // 0xFFFF asks for the fastest read; the drive caps what it cannot do.
    ASSERT_EQ(set_cd_speed(drive(), 0xFFFF, 40000), 1);
    EXPECT_EQ(mmc.read_speed(), MmcDrive::fastest_dvd);
    EXPECT_EQ(mmc.write_speed(), MmcDrive::fastest_dvd);
    // Reads back what the drive settled on, not the 0xFFFF that was asked for.
    get_read_speed(drive(), &speed);
    EXPECT_EQ(speed, static_cast<int>(MmcDrive::fastest_dvd));

    unsigned char performance[1024] = {};
    ASSERT_TRUE(get_nominal_performance(drive(), 0, 3, performance));
    // The length leaves out its own four bytes: four more header bytes and three descriptors of 16
    // give 52. The descriptors therefore start at byte 8, each with its end address at offset 4
    // and its speed at offset 12, which puts the second speed at 8 + 16 + 12 = 36.
    ASSERT_EQ(be32_at(performance), 4u + 3 * 16);  // three write speeds
    EXPECT_EQ(be32_at(performance + 8 + 4), 2295103u);
    EXPECT_EQ(be32_at(performance + 8 + 12), 22160u);
    EXPECT_EQ(be32_at(performance + 8 + 16 + 12), 11080u);

    // 0, 1 opens the tray and 1, 1 further down closes it. The disc stays in the tray meanwhile,
    // so it is identified again afterwards.
    ASSERT_EQ(start_stop_unit(drive(), 0, 1), 1);
    EXPECT_TRUE(mmc.tray_open());
    determine_disc_type(drive(), &disc_type, nullptr, nullptr);
    EXPECT_EQ(disc_type, DISC_TYPE_UNKNOWN);
    int capacity = -1;
    // A failing get_capacity does not touch the caller's value. It also leaves the sense data that
    // the text below is made from, so no other command may come between the two.
    EXPECT_EQ(get_capacity(drive(), &capacity), 0);
    EXPECT_EQ(capacity, -1);
    EXPECT_STREQ(drive_sense_area_to_string(drive()), "Medium not present - tray open");

    // Speed setting without a disc still reaches the drive, over no blocks.
    ASSERT_EQ(set_write_speed(drive(), 4155), 1);
    EXPECT_EQ(mmc.write_speed(), 4155u);
    EXPECT_EQ(mmc.streaming_end_lba(), 0u);

    ASSERT_EQ(start_stop_unit(drive(), 1, 1), 1);
    determine_disc_type(drive(), &disc_type, nullptr, nullptr);
    EXPECT_EQ(disc_type, DISC_TYPE_DVD_PLUS_R);
}

// The lead-out time comes from 359850 + 150 = 360000 frames; at 75 a second that is 4800 seconds,
// or 80 minutes.
TEST_F(SimulatedDrive, CdRHandsOutItsAtip) {
    start_with(DiscKind::cd_r);
    unsigned char *atip = nullptr;
    int length = -1;
    ASSERT_EQ(read_atip(drive(), &atip, &length), 1);
    // The checks below read up to byte 14 of the block, so a wrong length has to end the test
    // here.
    ASSERT_EQ(length, 26);
    EXPECT_EQ(atip[6] & 0x40, 0);  // CD-R, not CD-RW
    // Minutes, seconds and frames are plain binary numbers, not BCD: 97 is stored as 0x61.
    EXPECT_EQ(Bytes(atip + 8, atip + 11), (Bytes{97, 26, 66}));
    // Lead-out after 359850 blocks and the 150-frame pre-gap: 80:00:00.
    EXPECT_EQ(Bytes(atip + 12, atip + 15), (Bytes{80, 0, 0}));
    kelmora_free(atip);

    int disc_type = -1;
    determine_disc_type(drive(), &disc_type, nullptr, nullptr);
    EXPECT_EQ(disc_type, DISC_TYPE_CD_R);
}

TEST_F(SimulatedDrive, WithoutADiscTheDriveIsNotReady) {
    start_with(DiscKind::none);
    test_unit_ready(drive());
    // In fixed-format sense data byte 2 holds the sense key, here 2 for not ready, and byte 12 the
    // additional code, 0x3A for medium not present. The code is the same for an open and a closed
    // tray; only the text tells them apart.
    EXPECT_EQ(drive()->sense_area[2], 0x02);
    EXPECT_EQ(drive()->sense_area[12], 0x3A);
    EXPECT_STREQ(drive_sense_area_to_string(drive()), "Medium not present - tray closed");

    unsigned char atip_header_only = 0;
    // Without a disc nothing is allocated and the pointer keeps this local address, so there is
    // nothing to free.
    unsigned char *atip = &atip_header_only;
    EXPECT_EQ(read_atip(drive(), &atip, nullptr), 0);
    unsigned char info[34];
    EXPECT_EQ(read_disc_information(drive(), info, sizeof info), 0);

    // GET CONFIGURATION and READ FORMAT CAPACITIES still answer.
    GET_DATA_STRUCT holder;
    EXPECT_EQ(get_feature_ex(drive(), 0x0000, &holder), 1);
    EXPECT_EQ(holder.current_profile, 0);
    unsigned char capacities[12] = {};
    ASSERT_EQ(read_format_capacity(drive(), capacities, sizeof capacities), 1);
    EXPECT_EQ(capacities[8] & 0x03, 0x03);  // no media present
}

// The commands go straight to the drive, past the exports, because the allocation length has to be
// chosen freely. It is 6 throughout, in bytes 8 and 9 for opcode 0xAD and in bytes 7 and 8 for the
// others.
TEST_F(SimulatedDrive, AnswersStopAtTheAllocationLength) {
    start_with(DiscKind::dvd_plus_r);
    const Bytes cdbs[] = {
        {0x46, 0x00, 0, 0, 0, 0, 0, 0x00, 0x06, 0},  // GET CONFIGURATION, all features
        {0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x06},  // READ DVD STRUCTURE
        {0xAD, 0, 0, 0, 0, 0, 0, 0x11, 0x00, 0x06},
        {0x51, 0, 0, 0, 0, 0, 0, 0x00, 0x06, 0},     // READ DISC INFORMATION
        {0x23, 0, 0, 0, 0, 0, 0, 0x00, 0x06, 0},     // READ FORMAT CAPACITIES
        {0x5A, 0, 0x2A, 0, 0, 0, 0, 0x00, 0x06, 0},  // MODE SENSE(10)
    };
    for (const auto &cdb : cdbs) {
        // The cast to int makes the opcode print as a hexadecimal number and not as a character.
        SCOPED_TRACE(testing::Message() << std::hex << int{cdb[0]});
        kelmora_sim::Command command;
        command.direction = Direction::in;
        command.cdb_length = static_cast<uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), command.cdb.begin());
        // Far more than 6, so that only the allocation length in the command can cut the answer.
        command.length = 4096;
        const auto answer = sim->execute(command);
        ASSERT_EQ(answer.kind, kelmora_sim::Answer::Kind::good);
        EXPECT_EQ(answer.data.size(), 6u);
    }
}

// A maker's vendor command, answered in front of the standard drive.
class VendorCommand : public kelmora_sim::Model {
public:
    std::optional<kelmora_sim::Answer> execute(const kelmora_sim::Command &command) override {
        // No value means that the command is not this model's and goes on to the next one.
        // Answering here would hide the standard drive behind it.
        if (command.opcode() != 0xE9) return std::nullopt;
        return kelmora_sim::good({0xE9, 0x01});
    }
};

TEST_F(SimulatedDrive, MakerModelsInFrontGetTheirCommandsAndUnknownOnesAreRejected) {
    // The order of the emplace calls is the order in which the models are asked, so the maker's
    // model has to come first.
    sim->emplace<VendorCommand>();
    sim->emplace<MmcDrive>(DiscKind::dvd_plus_r);
    start();
    kelmora_sim::Command command;
    command.direction = Direction::in;
    command.cdb_length = 12;
    command.cdb[0] = 0xE9;
    EXPECT_EQ(sim->execute(command).data, (Bytes{0xE9, 0x01}));

    // Neither model knows this opcode, so the drive rejects it itself: sense key 5, illegal
    // request, with code 0x20, invalid operation code.
    command.cdb[0] = 0xF0;
    const auto rejected = sim->execute(command);
    ASSERT_EQ(rejected.kind, kelmora_sim::Answer::Kind::check_condition);
    EXPECT_EQ(rejected.sense[2], 0x05);
    EXPECT_EQ(rejected.sense[12], 0x20);

    // INQUIRY stays the drive's own.
    command.cdb[0] = 0x12;
    EXPECT_EQ(sim->execute(command).data, sim->inquiry());
    // A standard flow still works with the maker's model in front, since that model declines every
    // opcode but 0xE9.
    int disc_type = -1;
    determine_disc_type(drive(), &disc_type, nullptr, nullptr);
    EXPECT_EQ(disc_type, DISC_TYPE_DVD_PLUS_R);
}

// Case is ignored and an underscore stands for a space, but the whole name has to match: "DVD"
// finds nothing although several names begin with it. "none" is a kind of its own and differs from
// the missing value returned for unknown names.
TEST_F(SimulatedDrive, DiscKindsAreFoundByName) {
    const struct {
        const char *name;
        std::optional<DiscKind> kind;
    } cases[] = {
        {"DVD+R", DiscKind::dvd_plus_r}, {"dvd+r dl", DiscKind::dvd_plus_r_dl},
        {"DVD+R_DL", DiscKind::dvd_plus_r_dl}, {"cd-rw", DiscKind::cd_rw},
        {"none", DiscKind::none}, {"DVD-R", DiscKind::dvd_r}, {"DVD", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kelmora_sim::disc_kind_named(c.name), c.kind);
    }
}

}  // namespace
}  // namespace kelmora_test
