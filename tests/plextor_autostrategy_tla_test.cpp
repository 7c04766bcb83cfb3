/*
 * Tests the Plextor calls for the AutoStrategy mode, the strategy database and the TLA code. Most
 * tests queue raw answers and compare the command bytes, lengths and stored results, including
 * what happens to the outputs on refusal. The others install a PlextorDrive model, so that a
 * change made by one call can be seen both in the model and in the next read. Database calls
 * depend on each other: the entry count is read first, and the read then uses it to work out its
 * length.
 */
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "models/plextor_drive.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::Answer;
using kelmora_sim::good;
using kelmora_sim::invalid_field_in_cdb;
using kelmora_sim::PlextorDrive;

class PlextorAutoStrategy : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        plextor = &layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    }
    kelmora_sim::Drive *plextor = nullptr;
};

TEST_F(PlextorAutoStrategy, ModeCommandsCarryTheChangeBitAndTheLowNibble) {
    struct Case {
        const char *name;
        // Gives query and set one signature, so both go through the same checks.
        std::function<int(DRIVE_STRUCT *, int *)> call;
        // A set is 0x10 plus the low four bits of the mode: 0x23 becomes 0x13. A query leaves the
        // byte 0, which is why setting mode 0 still sends 0x10.
        uint8_t byte2;
    } const cases[] = {
        {"query", [](DRIVE_STRUCT *d, int *m) { return plextor_get_autostrategy(d, m); }, 0x00},
        {"set 0x23", [](DRIVE_STRUCT *d, int *m) { return plextor_set_autostrategy(d, 0x23, m); },
         0x13},
        {"set 0", [](DRIVE_STRUCT *d, int *m) { return plextor_set_autostrategy(d, 0, m); }, 0x10},
        {"set 0x0F", [](DRIVE_STRUCT *d, int *m) { return plextor_set_autostrategy(d, 0x0F, m); },
         0x1F},
    };
    start();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        layer.clear_log();
        int mode = -1;
        // The mode comes back in the low nibble of byte 2, so 0xA5 has to be reported as 5.
        plextor->answer(good({0x00, 0x00, 0xA5}));
        EXPECT_EQ(k.call(drive(), &mode), 1);
        EXPECT_EQ(mode, 0x05);
        const auto sent = layer.last_command();
        EXPECT_EQ(sent.cdb(), (Bytes{0xE4, 0x00, k.byte2, 0, 0, 0, 0, 0, 0, 0, 0x08, 0}));
        EXPECT_EQ(sent.direction(), Direction::in);
        EXPECT_EQ(sent.length, 8u);

        // A refused command must leave the caller's variable alone, so -1 has to survive.
        mode = -1;
        plextor->answer(invalid_field_in_cdb());
        EXPECT_EQ(k.call(drive(), &mode), 0);
        EXPECT_EQ(mode, -1);
    }
}

TEST_F(PlextorAutoStrategy, NullOutputsStillSendTheQueriesAndAFailedCountIsNotStored) {
    start();
    // One answer suits all three calls: the mode is read from byte 2 and the entry count from byte
    // 6.
    plextor->answer_n(3, good({0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00}));
    EXPECT_EQ(plextor_get_autostrategy(drive(), nullptr), 1);
    EXPECT_EQ(plextor_set_autostrategy(drive(), 1, nullptr), 1);
    EXPECT_EQ(plextor_get_autostrategy_db_entry_count(drive(), nullptr), 1);
    EXPECT_EQ(layer.commands().size(), 3u);

    int count = -1;
    plextor->answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_get_autostrategy_db_entry_count(drive(), &count), 0);
    EXPECT_EQ(count, -1);
}

TEST_F(PlextorAutoStrategy, EntryCountIsHeaderByteSixUnsigned) {
    start();
    int count = -1;
    // 0xFF must come out as 255 and not as -1. The leading 0x1FE6 = 8166 fits that count: 8 + 255
    // * 32 = 8168 bytes, less the two of the length field.
    plextor->answer(good({0x1F, 0xE6, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(plextor_get_autostrategy_db_entry_count(drive(), &count), 1);
    EXPECT_EQ(count, 255);
    const auto sent = layer.last_command();
    EXPECT_EQ(sent.cdb(), (Bytes{0xE4, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0}));
    EXPECT_EQ(sent.direction(), Direction::in);
    EXPECT_EQ(sent.length, 8u);
}

// The length goes out as 16 bits in bytes 9 and 10, so databases of more
// than seven entries are not cut short; up to seven, byte 9 stays 0.
TEST_F(PlextorAutoStrategy, DatabaseReadAsksForTheWholeDatabase) {
    // The length is 8 header bytes plus 32 per entry. Seven entries give 232 = 0x00E8, eight give
    // 264 = 0x0108, the first size that needs byte 9.
    struct Case {
        int count;
        uint32_t length;
        uint8_t byte9, byte10;
    } const cases[] = {
        {0, 8, 0x00, 0x08},   {3, 104, 0x00, 0x68},    {7, 232, 0x00, 0xE8},
        {8, 264, 0x01, 0x08}, {255, 8168, 0x1F, 0xE8},
    };
    start();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.count);
        layer.clear_log();
        std::vector<uint8_t> buffer(k.length);
        // Eight bytes are enough for each case, since only the request is checked here. The buffer
        // still has the full length that the command announces.
        plextor->answer(good(Bytes(8, 0)));
        EXPECT_EQ(plextor_get_autostrategy_db(drive(), &k.count, buffer.data()), 1);
        const auto sent = layer.last_command();
        EXPECT_EQ(sent.cdb(), (Bytes{0xE4, 0x02, 0, 0, 0, 0, 0, 0, 0, k.byte9, k.byte10, 0}));
        EXPECT_EQ(sent.direction(), Direction::in);
        EXPECT_EQ(sent.length, k.length);
    }
}

TEST_F(PlextorAutoStrategy, DatabaseReadRefusesCountsTheHeaderCannotHold) {
    start();
    uint8_t buffer[8];
    // The count is one byte in the header, so 0 to 255 is the valid range. Values outside it, like
    // a null count, are refused before anything is sent, as the empty log shows.
    for (int count : {-1, 256}) EXPECT_EQ(plextor_get_autostrategy_db(drive(), &count, buffer), 0);
    EXPECT_EQ(plextor_get_autostrategy_db(drive(), nullptr, buffer), 0);
    EXPECT_TRUE(layer.commands().empty());
}

TEST_F(PlextorAutoStrategy, ModifySendsTheChangeBlockWithTheLowBytesOfBothValues) {
    start();
    plextor->answer(good()).answer(good());
    EXPECT_EQ(plextor_modify_autostrategy_db(drive(), 5, 1), 1);
    // Neither value is range checked: 0x105 goes out as 0x05 and 0x2FF as 0xFF, so this call
    // addresses the same entry as the one before.
    EXPECT_EQ(plextor_modify_autostrategy_db(drive(), 0x105, 0x2FF), 1);
    const auto sent = layer.commands();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto &s : sent) {
        // The command is the same for both calls, as the entry and the new value travel in the
        // data. Its length 0x0A is the 10 bytes of that block.
        EXPECT_EQ(s.cdb(), (Bytes{0xE5, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0}));
        EXPECT_EQ(s.direction(), Direction::out);
        EXPECT_EQ(s.length, 10u);
    }
    // The block starts with its own length, 0x0008, which leaves out the two length bytes.
    EXPECT_EQ(sent[0].data_out,
              (Bytes{0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x05, 0x01}));
    EXPECT_EQ(sent[1].data_out,
              (Bytes{0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x05, 0xFF}));
}

// The parameter is the number of entries in the model's database.
class PlextorDatabase : public PlextorAutoStrategy, public testing::WithParamInterface<size_t> {};

TEST_P(PlextorDatabase, WholeDatabaseArrivesAndAChangeShowsInTheNextRead) {
    auto &model = plextor->emplace<PlextorDrive>(GetParam());
    start();
    int count = -1;
    ASSERT_EQ(plextor_get_autostrategy_db_entry_count(drive(), &count), 1);
    ASSERT_EQ(count, static_cast<int>(GetParam()));

    const size_t length = 8 + GetParam() * 32;
    // The fill differs from the zeros written later, so bytes that never arrived stand out in the
    // comparison.
    std::vector<uint8_t> database(length, 0xEE);
    ASSERT_EQ(plextor_get_autostrategy_db(drive(), &count, database.data()), 1);
    EXPECT_EQ(database[6], GetParam());
    for (size_t i = 0; i < GetParam(); ++i) {
        const auto &entry = model.autostrategy_database[i];
        ASSERT_TRUE(std::equal(entry.begin(), entry.end(), database.begin() + 8 + i * 32))
            << "entry " << i;
    }

    // Entries are numbered from 0, so the last is 7 or 254. The parameter must be at least 1, or
    // this would wrap to 255.
    const uint8_t last = static_cast<uint8_t>(GetParam() - 1);
    ASSERT_EQ(plextor_modify_autostrategy_db(drive(), last, 0x00), 1);
    EXPECT_EQ(model.autostrategy_database[last][1], 0x00);
    ASSERT_EQ(plextor_get_autostrategy_db(drive(), &count, database.data()), 1);
    // The changed value is byte 1 of the entry. With eight entries that is 8 + 7 * 32 + 1 = 233.
    EXPECT_EQ(database[8 + last * 32 + 1], 0x00);

    // The parameter itself is one past the last entry. Even 255 fits in a byte, so it reaches the
    // drive uncut and is refused there.
    EXPECT_EQ(plextor_modify_autostrategy_db(drive(), GetParam(), 0x00), 0);
    // Sense key 5 is an illegal request, and additional code 0x26 an invalid field in the
    // parameter list: the drive objects to the data, not to the command.
    EXPECT_EQ(drive()->sense_area[2], 0x05);
    EXPECT_EQ(drive()->sense_area[12], 0x26);
}

// 8 is the smallest count whose length needs a second byte, 255 the largest the header can hold.
INSTANTIATE_TEST_SUITE_P(Entries, PlextorDatabase, testing::Values(size_t{8}, size_t{255}),
                         [](const testing::TestParamInfo<size_t> &info) {
                             // Test names may contain only letters, digits and underscores, hence
                             // "8_entries".
                             return std::to_string(info.param) + "_entries";
                         });

// A 256-byte 0xF1 answer with the given bytes from 41 on.
Answer drive_information(Bytes code) {
    Bytes answer(256, 0);
    // Nothing checks the size here: code may have at most 256 - 41 = 215 bytes.
    std::copy(code.begin(), code.end(), answer.begin() + 41);
    return good(answer);
}

// The two forms differ in byte 1 alone.
const Bytes first_form{0xF1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0};
const Bytes second_form{0xF1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0};

TEST_F(PlextorAutoStrategy, TlaCodeIsCheckedAndFallsBackToTheSecondForm) {
    struct Case {
        const char *name;
        // Holds one answer for each command listed in sent, or leftovers would reach the next
        // case.
        std::vector<Answer> answers;
        int result;
        Bytes output;
        std::vector<Bytes> sent;
    };
    const Answer rejected = invalid_field_in_cdb();
    // A zero first byte, or a refusal, leads to the second form; {0x00, '5'} shows that the bytes
    // after it do not count. Digits, spaces and zero bytes are accepted. Any other character, such
    // as 'A' or 0x7F, fails the call at once without trying the second form. On failure the output
    // is five zero bytes.
    const Case cases[] = {
        {"four digits at once",
         {drive_information({'0', '3', '0', '8'})},
         1,
         {'0', '3', '0', '8', 0},
         {first_form}},
        {"no code in the first form",
         {drive_information({0x00, '5'}), drive_information({'1', ' ', 0x00, 0x00})},
         1,
         {'1', ' ', 0, 0, 0},
         {first_form, second_form}},
        {"first form rejected",
         {rejected, drive_information({'0', '1', '2', '3'})},
         1,
         {'0', '1', '2', '3', 0},
         {first_form, second_form}},
        {"second form taken even without a code",
         {drive_information({}), drive_information({0x00, '1', '2', 0x00})},
         1,
         {0, '1', '2', 0, 0},
         {first_form, second_form}},
        {"both forms rejected",
         {rejected, rejected},
         0,
         {0, 0, 0, 0, 0},
         {first_form, second_form}},
        {"a letter", {drive_information({'0', 'A', '0', '8'})}, 0, {0, 0, 0, 0, 0}, {first_form}},
        {"a control character last",
         {drive_information({'0', '3', '0', 0x7F})},
         0,
         {0, 0, 0, 0, 0},
         {first_form}},
    };
    start();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        layer.clear_log();
        for (const Answer &a : k.answers) plextor->answer(a);
        char tla[5];
        // The fill proves that the call writes all five bytes itself, the closing zero and the
        // cleared output on failure included.
        std::memset(tla, 'x', sizeof tla);
        EXPECT_EQ(plextor_get_TLA(drive(), tla), k.result);
        // Compared as bytes and not as a string, because an accepted code may hold zeros at the
        // front or in the middle.
        EXPECT_EQ(Bytes(tla, tla + 5), k.output);
        const auto log = layer.commands();
        // Has to stop the test on a mismatch, since the loop indexes k.sent by the log's size.
        ASSERT_EQ(log.size(), k.sent.size());
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].cdb(), k.sent[i]);
            EXPECT_EQ(log[i].direction(), Direction::in);
            EXPECT_EQ(log[i].length, 256u);
        }
    }
}

TEST_F(PlextorAutoStrategy, ModelRoundTripsTheModeAndReportsItsTla) {
    auto &model = plextor->emplace<PlextorDrive>();
    model.tla = "0510";
    // Forces the fallback, which is why two commands are expected at the end.
    model.tla_in_first_form = false;
    start();
    int mode = -1;
    EXPECT_EQ(plextor_set_autostrategy(drive(), 0x23, &mode), 1);
    // The drive keeps the low nibble of 0x23, and the set call reports that value back, so a
    // caller should use it instead of the one passed in.
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(model.autostrategy_mode, 3);
    mode = -1;
    EXPECT_EQ(plextor_get_autostrategy(drive(), &mode), 1);
    EXPECT_EQ(mode, 3);

    layer.clear_log();
    char tla[5];
    EXPECT_EQ(plextor_get_TLA(drive(), tla), 1);
    EXPECT_STREQ(tla, "0510");
    EXPECT_EQ(layer.commands().size(), 2u);
}

}  // namespace
}  // namespace kelmora_test
