// What a drive can read and write, how fast, and the state of the loaded
// disc: the current profile, the capabilities page, the write speeds offered
// and the disc information, decoded.
#include <vector>

#include "models/mmc_drive.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::check_condition;
using kelmora_sim::DiscKind;
using kelmora_sim::good;
using kelmora_sim::MmcDrive;

// Writes big-endian, the byte order of SCSI fields: 5540 is 0x15A4 and is stored as 0x15, 0xA4.
// The caller must have sized the buffer, as nothing is checked here.
void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A MODE SENSE(10) answer: the header, `descriptors` bytes of block
// descriptors, then a capabilities page of `page_length` bytes after its
// two-byte head.
Bytes capabilities_answer(uint8_t page_length, uint16_t descriptors = 0) {
    // The two length fields leave out different bytes. With a page_length of 0x1C and no
    // descriptors the answer has 8 + 2 + 28 = 38 bytes; the length at the start says 36, leaving
    // out its own two bytes, and the page says 28, leaving out its head.
    Bytes answer(8u + descriptors + 2u + page_length, 0);
    put16(answer, 0, static_cast<uint32_t>(answer.size() - 2));
    put16(answer, 6, descriptors);
    answer[8u + descriptors] = 0x2A;
    answer[8u + descriptors + 1] = page_length;
    return answer;
}

// Bytes 7 and 8 are the allocation length, 0x0100, which is the 256 bytes of data area the
// capabilities test expects.
const Bytes mode_sense_2a{0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0x00, 0};
// Bytes 8 and 9 ask for at most 0x0032 = 50 descriptors.
const Bytes get_performance_type_3{0xAC, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x32, 0x03, 0};

class DriveCapabilities : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim = &layer.add_drive({0, 1, 0}, "SIMDRIVE", "DVDRW SD-1610", "1.00");
    }
    // Points at the drive the layer holds; the tests script its answers through this.
    kelmora_sim::Drive *sim = nullptr;
};

TEST_F(DriveCapabilities, CurrentProfileComesFromTheConfigurationHeader) {
    start();
    // The current profile is in the last two bytes of the eight-byte header, here 0x002A. The
    // header is all that is asked for, hence the allocation length of 8 below.
    sim->answer(good({0, 0, 0, 0x0C, 0, 0, 0x00, 0x2A}));
    int profile = -1;
    EXPECT_EQ(get_current_profile(drive(), &profile), 1);
    EXPECT_EQ(profile, 0x2A);
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x46, 0x02, 0, 0, 0, 0, 0, 0x00, 0x08, 0}));
    EXPECT_EQ(layer.last_command().length, 8u);
    EXPECT_EQ(layer.last_command().direction(), Direction::in);

    sim->answer(kelmora_sim::invalid_opcode());
    // A refused command sets the profile to 0 instead of leaving the 0x2A from before, unlike the
    // other getters tested here, which leave their outputs alone.
    EXPECT_EQ(get_current_profile(drive(), &profile), 0);
    EXPECT_EQ(profile, 0);
    sim->answer(good({0, 0, 0, 4, 0, 0, 0x00, 0x1B}));
    EXPECT_EQ(get_current_profile(drive(), nullptr), 1);
}

TEST_F(DriveCapabilities, ProfilesAreNamedAsT10NamesThem) {
    const std::pair<int, const char *> names[] = {
        {0x00, "No current profile"}, {0x08, "CD-ROM"},  {0x0A, "CD-RW"},
        {0x10, "DVD-ROM"},            {0x11, "DVD-R Sequential Recording"},
        {0x1A, "DVD+RW"},             {0x1B, "DVD+R"},   {0x2A, "DVD+RW Dual Layer"},
        {0x2B, "DVD+R Dual Layer"},   {0x43, "BD-RE"},   {0xFFFF, "Non-conforming"},
    };
    for (const auto &[profile, name] : names) EXPECT_STREQ(profile_to_string(profile), name) << profile;
    // The whole int has to match: cut to 16 bits, 0x1001B would be named as 0x1B, DVD+R, and -1 as
    // 0xFFFF, Non-conforming.
    for (int unnamed : {0x06, 0x19, 0x2C, 0x1001B, -1}) EXPECT_EQ(profile_to_string(unnamed), nullptr) << unnamed;
}

TEST_F(DriveCapabilities, DiscStatusErasableAndSessionsFromDiscInformation) {
    start();
    const struct {
        const char *name;
        // The low two bits of byte2 are the disc status and bit 4 is the erasable flag: 0x1E gives
        // status 2 and erasable 1, while 0x05 gives status 1 and erasable 0. The session count is
        // split between bytes 4 and 9, so 0x2C and 0x01 make 0x012C = 300.
        uint8_t byte2, sessions_low, sessions_high;
        int status, erasable, sessions;
    } cases[] = {
        {"empty DVD+RW", 0x10, 1, 0, DISC_STATUS_EMPTY, 1, 1},
        {"appendable CD-R", 0x05, 3, 0, DISC_STATUS_INCOMPLETE, 0, 3},
        {"closed CD-RW of 300 sessions", 0x1E, 0x2C, 0x01, DISC_STATUS_COMPLETE, 1, 300},
        {"DVD-RAM", 0x13, 1, 0, DISC_STATUS_OTHER, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes answer(34, 0);
        // The length leaves out its own two bytes: 34 - 2.
        answer[1] = 32;
        answer[2] = c.byte2;
        answer[4] = c.sessions_low;
        answer[9] = c.sessions_high;
        sim->answer(good(answer));
        int status = -1, erasable = -1, sessions = -1;
        EXPECT_EQ(get_disc_status(drive(), &status, &erasable, &sessions), 1);
        EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x51, 0, 0, 0, 0, 0, 0, 0x00, 0x22, 0}));
        EXPECT_EQ(layer.last_command().length, 34u);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(erasable, c.erasable);
        EXPECT_EQ(sessions, c.sessions);
    }
}

TEST_F(DriveCapabilities, DiscStatusRefusesAnswersThatAreNotStandardDiscInformation) {
    start();
    // Long enough to reach byte 9, and its low bits would read as a complete disc, so only the
    // data type in the top three bits of byte 2 can get it refused.
    Bytes track_resources(12, 0);
    track_resources[1] = 10;
    track_resources[2] = 0x42;  // Data Type 010b
    // The opposite case: byte 2 is that of a standard answer, but the six bytes end before byte 9,
    // where the high half of the session count is.
    Bytes too_short(6, 0);
    too_short[1] = 4;
    too_short[2] = 0x02;
    const std::pair<const char *, kelmora_sim::Answer> answers[] = {
        {"rejected", kelmora_sim::medium_not_present()},
        {"another data type", good(track_resources)},
        {"shorter than the sessions' high byte", good(too_short)},
    };
    for (const auto &[name, answer] : answers) {
        SCOPED_TRACE(name);
        sim->answer(answer);
        int status = -1, erasable = -1, sessions = -1;
        EXPECT_EQ(get_disc_status(drive(), &status, &erasable, &sessions), 0);
        EXPECT_EQ(status, -1);
        EXPECT_EQ(erasable, -1);
        EXPECT_EQ(sessions, -1);
    }
}

TEST_F(DriveCapabilities, CapabilitiesPageGivesMediaAndSpeeds) {
    start();
    const struct {
        const char *name;
        uint8_t page_length;
        uint16_t descriptors;
        int write_speed;  // from bytes 28-29 when the page has them, else 20-21
    } cases[] = {
        {"MMC-3 page", 0x1C, 0, 5540},
        {"behind a block descriptor", 0x1C, 8, 5540},
        {"MMC-1 page without the selected write speed", 0x14, 0, 2770},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes answer = capabilities_answer(c.page_length, c.descriptors);
        // Block descriptors sit between header and page, so the page starts at 8 or, behind one
        // descriptor of 8 bytes, at 16. All offsets below are counted from there.
        const size_t page = 8u + c.descriptors;
        answer[page + 2] = 0x3F;  // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM
        // Bit 1, CD-RW, is clear here but set in the read byte, so mixing up the two bytes would
        // be noticed. Method 2, test write and the reserved bit have no media flag and must not
        // turn up in the results.
        answer[page + 3] = 0x3D;  // writes CD-R, test write, a reserved bit, DVD-R, DVD-RAM
        // Every speed has a value of its own, so a field read from the wrong offset cannot pass.
        put16(answer, page + 8, 22160);
        put16(answer, page + 14, 11080);
        put16(answer, page + 18, 16620);
        put16(answer, page + 20, 2770);
        // A page_length of 0x1C makes a page of 30 bytes, whose last two are 28 and 29. With 0x14
        // the page ends at byte 21, and this write would run past the end of the answer.
        if (c.page_length >= 0x1C) put16(answer, page + 28, 5540);
        sim->answer(good(answer));
        int reads = -1, writes = -1, max_read = -1, read = -1, max_write = -1, write = -1;
        EXPECT_EQ(get_capabilities(drive(), &reads, &writes, &max_read, &read, &max_write, &write), 1);
        EXPECT_EQ(layer.last_command().cdb(), mode_sense_2a);
        EXPECT_EQ(layer.last_command().length, 256u);
        EXPECT_EQ(reads, MEDIA_CD_R | MEDIA_CD_RW | MEDIA_DVD_ROM | MEDIA_DVD_R | MEDIA_DVD_RAM);
        EXPECT_EQ(writes, MEDIA_CD_R | MEDIA_DVD_R | MEDIA_DVD_RAM);
        EXPECT_EQ(max_read, 22160);
        EXPECT_EQ(read, 11080);
        EXPECT_EQ(max_write, 16620);
        EXPECT_EQ(write, c.write_speed);
    }
}

TEST_F(DriveCapabilities, CapabilitiesWithoutAWholePageLeaveTheOutputsAlone) {
    start();
    Bytes other_page = capabilities_answer(0x1C);
    other_page[8] = 0x2B;
    Bytes cut = capabilities_answer(0x1C);
    // The length of 26 plus its own two bytes makes 28, which leaves 20 bytes for a page that
    // still claims 30.
    put16(cut, 0, 8 + 18);  // the answer ends before the write speeds
    Bytes beyond = capabilities_answer(0x1C);
    // The page would start at 8 + 240 = 248, while the answer has 38 bytes.
    put16(beyond, 6, 240);  // block descriptors that would push the page past the answer
    // In the last case a page_length of 0x0E gives 16 bytes, which end with the current read speed
    // at 14-15, before any write speed.
    const std::pair<const char *, kelmora_sim::Answer> answers[] = {
        {"rejected", kelmora_sim::invalid_field_in_cdb()},
        {"another page", good(other_page)},
        {"cut short", good(cut)},
        {"block descriptors past the answer", good(beyond)},
        {"a page too short", good(capabilities_answer(0x0E))},
    };
    for (const auto &[name, answer] : answers) {
        SCOPED_TRACE(name);
        sim->answer(answer);
        int reads = -1, writes = -1, max_read = -1, read = -1, max_write = -1, write = -1;
        EXPECT_EQ(get_capabilities(drive(), &reads, &writes, &max_read, &read, &max_write, &write), 0);
        // All six are checked because a page cut short still has readable media bits and read
        // speeds; none of them may be handed out on failure.
        for (int output : {reads, writes, max_read, read, max_write, write}) EXPECT_EQ(output, -1);
    }
}

// Builds an eight-byte header and 16 bytes per speed. Unless a claimed length is given, the length
// field is the true one without its own four bytes: three speeds make 56 bytes and a length of 52.
Bytes write_speed_descriptors(const std::vector<uint32_t> &speeds, uint32_t claimed = 0) {
    Bytes answer(8 + 16 * speeds.size(), 0);
    put32(answer, 0, claimed != 0 ? claimed : static_cast<uint32_t>(answer.size() - 4));
    for (size_t i = 0; i < speeds.size(); ++i) {
        put32(answer, 8 + 16 * i + 4, 2295103);  // End LBA
        put32(answer, 8 + 16 * i + 8, 22160);    // read speed
        // The write speed is the last field of a descriptor, behind a different read speed, so
        // reading the wrong one would show.
        put32(answer, 8 + 16 * i + 12, speeds[i]);
    }
    return answer;
}

TEST_F(DriveCapabilities, WriteSpeedsAreTheDescriptorsWriteSpeedsInTheDrivesOrder) {
    start();
    sim->answer(good(write_speed_descriptors({16620, 11080, 5540})));
    int speeds[4] = {-1, -1, -1, -1};
    int count = -1;
    EXPECT_EQ(get_write_speeds(drive(), speeds, 4, &count), 1);
    EXPECT_EQ(layer.last_command().cdb(), get_performance_type_3);
    EXPECT_EQ(layer.last_command().length, 808u);  // the header and 50 descriptors
    EXPECT_EQ(layer.last_command().direction(), Direction::in);
    EXPECT_EQ(count, 3);
    // The fourth element keeps its -1: nothing is written beyond the descriptors that came.
    EXPECT_EQ(std::vector<int>(speeds, speeds + 4), (std::vector<int>{16620, 11080, 5540, -1}));

    // Only the room given is written; the count says how many there are.
    sim->answer(good(write_speed_descriptors({16620, 11080, 5540})));
    int first[1] = {-1};
    EXPECT_EQ(get_write_speeds(drive(), first, 1, &count), 1);
    EXPECT_EQ(first[0], 16620);
    EXPECT_EQ(count, 3);
    sim->answer(good(write_speed_descriptors({16620})));
    // A null array with no room only asks for the count.
    EXPECT_EQ(get_write_speeds(drive(), nullptr, 0, &count), 1);
    EXPECT_EQ(count, 1);

    // A length that claims more than 50 descriptors is held to what fits.
    sim->answer(good(write_speed_descriptors({16620}, 0xFFFFFFFF)));
    // The count follows the claimed length, held to (808 - 8) / 16 = 50. Adding the length field's
    // four bytes to 0xFFFFFFFF in 32 bits would wrap to 3 and leave no descriptor at all.
    EXPECT_EQ(get_write_speeds(drive(), nullptr, 0, &count), 1);
    EXPECT_EQ(count, 50);

    sim->answer(kelmora_sim::medium_not_present());
    // Reset because the last call left 50 here; a failed call must not touch it.
    count = -1;
    EXPECT_EQ(get_write_speeds(drive(), speeds, 4, &count), 0);
    EXPECT_EQ(count, -1);
}

// The simulated writer and a reader of the same make, through the exports.
TEST_F(DriveCapabilities, SimulatedWriterAndReaderAnswerAsTheyAre) {
    // From here the drive is played by a model instead of scripted answers. The reference is kept
    // so that the disc can be changed later in the test.
    auto &writer = sim->emplace<MmcDrive>(DiscKind::dvd_plus_rw);
    auto &reader_drive = layer.add_drive({0, 2, 0}, "SIMDRIVE", "DVD-ROM SD-1612", "1.00");
    auto &reader = reader_drive.emplace<MmcDrive>(DiscKind::dvd_r);
    reader.make_read_only();
    start();
    ASSERT_EQ(count, 2);

    int profile = 0, status = -1, erasable = -1, sessions = -1;
    EXPECT_EQ(get_current_profile(drive(0), &profile), 1);
    EXPECT_EQ(profile, 0x1A);
    EXPECT_EQ(get_disc_status(drive(0), &status, &erasable, &sessions), 1);
    EXPECT_EQ(status, DISC_STATUS_COMPLETE);
    EXPECT_EQ(erasable, 1);
    EXPECT_EQ(sessions, 1);
    int reads = 0, writes = 0, max_read = 0, read = 0, max_write = 0, write = 0;
    EXPECT_EQ(get_capabilities(drive(0), &reads, &writes, &max_read, &read, &max_write, &write), 1);
    // The loaded DVD+RW does not appear among these media flags; the profile above is what tells
    // of it.
    EXPECT_EQ(writes, MEDIA_CD_R | MEDIA_CD_RW | MEDIA_DVD_R | MEDIA_DVD_RAM);
    EXPECT_EQ(max_write, static_cast<int>(MmcDrive::fastest_dvd));
    int speeds[8] = {};
    int offered = 0;
    EXPECT_EQ(get_write_speeds(drive(0), speeds, 8, &offered), 1);
    // offered is the number the drive has, not the number copied, so this range stays inside the
    // array only because three speeds fit in eight.
    EXPECT_EQ(std::vector<int>(speeds, speeds + offered), (std::vector<int>{22160, 11080, 5540}));

    // An appendable disc of two sessions, then an empty one.
    writer.disc().status = DISC_STATUS_INCOMPLETE;
    // Changed after start-up and seen by the next call, as the disc's state is asked of the drive
    // each time. The null arguments here and below show that an output not wanted can be left out.
    writer.disc().sessions = 2;
    EXPECT_EQ(get_disc_status(drive(0), &status, nullptr, &sessions), 1);
    EXPECT_EQ(status, DISC_STATUS_INCOMPLETE);
    EXPECT_EQ(sessions, 2);
    writer.load(DiscKind::cd_r);
    // Set after load, which puts another disc in the drive; the status given to the previous one
    // would not count for it.
    writer.disc().status = DISC_STATUS_EMPTY;
    EXPECT_EQ(get_disc_status(drive(0), &status, &erasable, nullptr), 1);
    EXPECT_EQ(status, DISC_STATUS_EMPTY);
    EXPECT_EQ(erasable, 0);

    EXPECT_EQ(get_capabilities(drive(1), &reads, &writes, &max_read, &read, &max_write, &write), 1);
    EXPECT_EQ(reads, MEDIA_CD_R | MEDIA_CD_RW | MEDIA_DVD_ROM | MEDIA_DVD_R | MEDIA_DVD_RAM);
    // These variables still hold the writer's figures, so the zeros show that the call did write
    // them.
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(max_write, 0);
    EXPECT_EQ(write, 0);
    EXPECT_EQ(max_read, static_cast<int>(MmcDrive::fastest_dvd));
    // A drive that cannot write still answers: the call succeeds with a count of 0, which differs
    // from the failure that leaves the count alone.
    EXPECT_EQ(get_write_speeds(drive(1), speeds, 8, &offered), 1);
    EXPECT_EQ(offered, 0);
}

}  // namespace
}  // namespace kelmora_test
