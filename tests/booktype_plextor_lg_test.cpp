/*
 * Checks how the book type getters and setters for Plextor and LG drives turn drive replies into
 * output values, and caller values into commands. Tests with scripted answers queue one reply per
 * expected command, call the library on drive(0), then compare the commands sent, in order, with a
 * literal list. The SetThenGet tests put a stateful drive model behind the same calls and check
 * that what was set is read back. Setters read the current state first, so the replies to reads
 * must be queued ahead of those to writes.
 */
#include <string>
#include <vector>

#include "models/lg_drive.h"
#include "models/plextor_drive.h"
#include "book_type_outputs.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::good;
using kelmora_sim::invalid_opcode;

// Byte 3 picks the medium, 0x0A for DVD+R and 0x0E for DVD+R DL. Byte 9 is the 8-byte reply length
// that the tests also expect as the transfer length.
const Bytes plextor_read_plus_r{0xE9, 0x00, 0x22, 0x0A, 0, 0, 0, 0, 0, 0x08, 0, 0};
const Bytes plextor_read_plus_r_dl{0xE9, 0x00, 0x22, 0x0E, 0, 0, 0, 0, 0, 0x08, 0, 0};
// Differs from the reads in byte 1, 0x10 instead of 0x00, and in byte 5, where 1 selects DVD-ROM
// and 0 the medium's own type.
Bytes plextor_set(uint8_t media, uint8_t as_dvd_rom) {
    return {0xE9, 0x10, 0x22, media, 0x00, as_dvd_rom, 0, 0, 0, 0x08, 0, 0};
}
// Byte 8 holds the length of the four-byte block, in the read as in the write.
const Bytes lg_read{0xFA, 0, 0, 0, 0, 0, 0, 0, 0x04, 0};
// Bytes 2 to 5 are the signature the drive model insists on; with 0x41 in place of 0x42 it rejects
// the write.
const Bytes lg_write{0xFC, 0x00, 0x2B, 0x52, 0x54, 0x42, 0, 0, 0x04, 0};

// Answer to a Plextor book type read: both switches in byte 2.
kelmora_sim::Answer switches(uint8_t byte2) { return good({0, 0, byte2, 0, 0, 0, 0, 0}); }

class BookTypeTest : public SimTest {
protected:
    void add(const std::string &vendor) { layer.add_drive(address, vendor, "DVD WRITER", "1.00"); }

    // The same drive again with an empty script and no models, as after a power cycle.
    kelmora_sim::Drive &fresh_device() {
        // The vendor is taken from drive(0), so start() must have run before this is called.
        auto &device = layer.add_drive(address, drive(0)->vendor, "DVD WRITER", "1.00");
        // Drops what was logged earlier, so that the exact command lists hold only what the call
        // under test sent.
        layer.clear_log();
        return device;
    }

    const kelmora_sim::Address address{0, 0, 0};
};

class PlextorBookType : public BookTypeTest {
protected:
    void SetUp() override {
        BookTypeTest::SetUp();
        add("PLEXTOR");
        start();
    }
};

// A set bit means DVD-ROM (0), a clear one the medium's own type (10 or 14). Bit 1 belongs to
// DVD+R and bit 0 to DVD+R DL, so 0x02 gives 0 and 14, while 0x01 gives 10 and 0. The 0xFC row
// shows that the other six bits are ignored.
TEST_F(PlextorBookType, GetTakesEachMediaFromItsOwnBit) {
    const struct {
        uint8_t plus_r_byte2, plus_r_dl_byte2;
        int plus_r, plus_r_dl;
    } cases[] = {
        {0x03, 0x03, 0, 0},
        {0x00, 0x00, 10, 14},
        {0x02, 0x02, 0, 14},
        {0x01, 0x01, 10, 0},
        {0xFC, 0xFC, 10, 14},
    };
    for (const auto &c : cases) {
        // The int conversion makes the bytes print as hex numbers; a uint8_t would be streamed as
        // a character.
        SCOPED_TRACE(testing::Message() << std::hex << int{c.plus_r_byte2} << " "
                                        << int{c.plus_r_dl_byte2});
        fresh_device().answer(switches(c.plus_r_byte2)).answer(switches(c.plus_r_dl_byte2));
        int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
        EXPECT_EQ(plextor_get_bitset(drive(0), &plus_r, &plus_r_dl, &plus_rw), 1);
        EXPECT_EQ(plus_r, c.plus_r);
        EXPECT_EQ(plus_r_dl, c.plus_r_dl);
        EXPECT_EQ(plus_rw, BOOK_TYPE_UNSUPPORTED);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(sent(), (std::vector<Bytes>{plextor_read_plus_r, plextor_read_plus_r_dl}));
        for (const auto &entry : layer.commands()) {
            EXPECT_EQ(entry.direction(), Direction::in);
            EXPECT_EQ(entry.length, 8u);
        }
    }
}

// The DVD+RW output is written even when the call returns 0, while the other two keep the caller's
// values. The dual layer read is not attempted after the first one fails.
TEST_F(PlextorBookType, GetFailingAtTheFirstReadStillReportsNoDvdPlusRwSetting) {
    fresh_device().answer(invalid_opcode());
    int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
    EXPECT_EQ(plextor_get_bitset(drive(0), &plus_r, &plus_r_dl, &plus_rw), 0);
    EXPECT_EQ(plus_r, untouched);
    EXPECT_EQ(plus_r_dl, untouched);
    EXPECT_EQ(plus_rw, BOOK_TYPE_UNSUPPORTED);
    EXPECT_EQ(sent(), std::vector<Bytes>{plextor_read_plus_r});
}

// The first read alone decides the result: a failed second read is reported through the dual layer
// output, not through the return value.
TEST_F(PlextorBookType, GetWithAnUnreadableDualLayerSwitchSucceeds) {
    fresh_device().answer(switches(0x02)).answer(invalid_opcode());
    int plus_r = untouched, plus_r_dl = untouched;
    EXPECT_EQ(plextor_get_bitset(drive(0), &plus_r, &plus_r_dl, nullptr), 1);
    EXPECT_EQ(plus_r, 0);
    EXPECT_EQ(plus_r_dl, BOOK_TYPE_UNREADABLE);
}

TEST_F(PlextorBookType, GetWithoutOutputsStillSendsBothReads) {
    fresh_device().answer(switches(0)).answer(switches(0));
    EXPECT_EQ(plextor_get_bitset(drive(0), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{plextor_read_plus_r, plextor_read_plus_r_dl}));
}

// For each medium 0 asks for DVD-ROM, 255 or its own number (10 or 14) for its own type, and 31
// for the value just read. The DVD+RW argument does not affect the outcome. Values are not all
// checked up front: with 10 and 2 the DVD+R set has already gone out when the 2 is refused, so a
// result of 0 can leave the drive half changed.
TEST_F(PlextorBookType, SetSendsOnlyAcceptedValuesAndStopsAtTheFirstRefusal) {
    const struct {
        const char *name;
        uint8_t plus_r_byte2;
        bool plus_r_dl_readable;
        int plus_r, plus_r_dl, plus_rw;
        std::vector<Bytes> sets;
        int result;
    } cases[] = {
        {"dvd-rom and own type", 0x00, true, 0, 255, 9,
         {plextor_set(0x0A, 1), plextor_set(0x0E, 0)}, 1},
        {"own types", 0x03, true, 10, 14, 31, {plextor_set(0x0A, 0), plextor_set(0x0E, 0)}, 1},
        {"255 for dvd+r", 0x00, true, 255, 0, 0, {plextor_set(0x0A, 0), plextor_set(0x0E, 1)}, 1},
        {"unchanged rewrites what was read", 0x02, true, 31, 31, 31,
         {plextor_set(0x0A, 1), plextor_set(0x0E, 1)}, 1},
        {"dvd+rw type refused for dvd+r", 0x00, true, 9, 0, 31, {}, 0},
        {"dual layer type refused for dvd+r", 0x00, true, 14, 14, 31, {}, 0},
        {"dvd-r refused for dvd+r dl after dvd+r was set", 0x00, true, 10, 2, 31,
         {plextor_set(0x0A, 0)}, 0},
        {"dvd+r type refused for dvd+r dl", 0x00, true, 0, 10, 31, {plextor_set(0x0A, 1)}, 0},
        {"unreadable dual layer switch kept: half done", 0x02, false, 31, 31, 31,
         {plextor_set(0x0A, 1)}, 0},
        {"unreadable dual layer switch replaced", 0x02, false, 31, 0, 31,
         {plextor_set(0x0A, 1), plextor_set(0x0E, 1)}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &device = fresh_device();
        // Bit 1 is clear in the second reply, and bit 0 is clear in the first one. Keeping both
        // values with 0x02 here must therefore send 1 twice, which shows that each medium is taken
        // from its own reply.
        device.answer(switches(c.plus_r_byte2));
        // The dual layer read answers with byte 2 = 0x01: DVD-ROM.
        device.answer(c.plus_r_dl_readable ? switches(0x01) : invalid_opcode());
        device.answer_n(c.sets.size(), switches(0));
        EXPECT_EQ(plextor_set_bitset(drive(0), c.plus_r, c.plus_r_dl, c.plus_rw), c.result);
        // Both reads are expected even when the first value is refused.
        std::vector<Bytes> expected{plextor_read_plus_r, plextor_read_plus_r_dl};
        expected.insert(expected.end(), c.sets.begin(), c.sets.end());
        EXPECT_EQ(sent(), expected);
        const auto commands = layer.commands();
        // Starts after the two reads. The sets too are sent as 8-byte transfers from the drive.
        for (size_t i = 2; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i].direction(), Direction::in);
            EXPECT_EQ(commands[i].length, 8u);
        }
    }
}

TEST_F(PlextorBookType, SetUnchangedOnAnUnreadableDriveSendsNoSet) {
    fresh_device().answer(invalid_opcode());
    EXPECT_EQ(plextor_set_bitset(drive(0), 31, 31, 31), 0);
    EXPECT_EQ(sent(), std::vector<Bytes>{plextor_read_plus_r});
}

// Both reads succeed and the third answer rejects the DVD+R set, so the valid dual layer request
// is never sent.
TEST_F(PlextorBookType, RejectedDvdPlusRSetStopsBeforeTheDualLayerSet) {
    fresh_device().answer(switches(0)).answer(switches(0)).answer(invalid_opcode());
    EXPECT_EQ(plextor_set_bitset(drive(0), 0, 0, 31), 0);
    EXPECT_EQ(sent(), (std::vector<Bytes>{plextor_read_plus_r, plextor_read_plus_r_dl,
                                          plextor_set(0x0A, 1)}));
}

TEST_F(PlextorBookType, SetThenGetOnAPlextorDrive) {
    // Created once, outside the loop, because the steps build on each other: the 31 in the second
    // step keeps the DVD-ROM switch set by the first, and the 31 in the third keeps the dual layer
    // one from the second.
    auto &plextor = fresh_device().emplace<kelmora_sim::PlextorDrive>();
    const struct {
        int plus_r, plus_r_dl;
        bool plus_r_as_dvd_rom, plus_r_dl_as_dvd_rom;
        int read_plus_r, read_plus_r_dl;
    } steps[] = {
        {0, 14, true, false, 0, 14},
        {31, 0, true, true, 0, 0},
        {255, 31, false, true, 10, 0},
        {10, 255, false, false, 10, 14},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << s.plus_r << ", " << s.plus_r_dl);
        ASSERT_EQ(plextor_set_bitset(drive(0), s.plus_r, s.plus_r_dl, 9), 1);
        EXPECT_EQ(plextor.plus_r_as_dvd_rom, s.plus_r_as_dvd_rom);
        EXPECT_EQ(plextor.plus_r_dl_as_dvd_rom, s.plus_r_dl_as_dvd_rom);
        int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
        ASSERT_EQ(plextor_get_bitset(drive(0), &plus_r, &plus_r_dl, &plus_rw), 1);
        EXPECT_EQ(plus_r, s.read_plus_r);
        EXPECT_EQ(plus_r_dl, s.read_plus_r_dl);
        EXPECT_EQ(plus_rw, BOOK_TYPE_UNSUPPORTED);
    }
}

class LgBookType : public BookTypeTest {
protected:
    void SetUp() override {
        BookTypeTest::SetUp();
        add("HL-DT-ST");
        start();
    }
};

// Byte 0 holds DVD+R and byte 1 DVD+R DL, so 0xA1 gives 10 and 0xE5 gives 14. Low nibbles and the
// last two bytes are ignored, and values are not checked against the medium: 2, 9 and 15 come
// through as they are.
TEST_F(LgBookType, GetPassesTheHighNibblesOn) {
    const struct {
        Bytes block;
        int plus_r, plus_r_dl;
    } cases[] = {
        {{0xA1, 0xE5, 0x33, 0x44}, 10, 14},
        {{0x00, 0xF0, 0x00, 0x00}, 0, 15},
        {{0x2F, 0x9F, 0xFF, 0xFF}, 2, 9},
    };
    for (const auto &c : cases) {
        fresh_device().answer(good(c.block));
        int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
        EXPECT_EQ(lg_get_bitset(drive(0), &plus_r, &plus_r_dl, &plus_rw), 1);
        EXPECT_EQ(plus_r, c.plus_r);
        EXPECT_EQ(plus_r_dl, c.plus_r_dl);
        EXPECT_EQ(plus_rw, BOOK_TYPE_UNSUPPORTED);
        const auto read = layer.last_command();
        EXPECT_EQ(read.cdb(), lg_read);
        EXPECT_EQ(read.direction(), Direction::in);
        EXPECT_EQ(read.length, 4u);
    }
}

// Unlike the Plextor getter, this one leaves even the DVD+RW output alone on failure.
TEST_F(LgBookType, FailedGetTouchesNoOutput) {
    fresh_device().answer(invalid_opcode());
    int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
    EXPECT_EQ(lg_get_bitset(drive(0), &plus_r, &plus_r_dl, &plus_rw), 0);
    EXPECT_EQ(plus_r, untouched);
    EXPECT_EQ(plus_r_dl, untouched);
    EXPECT_EQ(plus_rw, untouched);
}

// The type goes into the high nibble and the rest of the block is written as zero, whatever was
// read: 0x91 kept becomes 0x90, and 0x55, 0x66 are not carried over. 255 and 31 are special and
// are not cut to four bits; other values are, so 0x1A gives 0xA0, -1 gives 0xF0 and 16 gives 0x00.
TEST_F(LgBookType, SetWritesTheWholeBlockWithTheSignature) {
    const struct {
        const char *name;
        Bytes present;
        int plus_r, plus_r_dl;
        Bytes written;
    } cases[] = {
        {"own types", {0x00, 0x00, 0, 0}, 255, 255, {0xA0, 0xE0, 0x00, 0x00}},
        {"dvd-rom and dvd+r dl", {0xA0, 0xA0, 0, 0}, 0, 14, {0x00, 0xE0, 0x00, 0x00}},
        {"dual layer kept", {0x00, 0xE1, 0x55, 0x66}, 2, 31, {0x20, 0xE0, 0x00, 0x00}},
        {"both kept", {0x91, 0x3F, 0, 0}, 31, 31, {0x90, 0x30, 0x00, 0x00}},
        {"low four bits only", {0x00, 0x00, 0, 0}, 0x1A, -1, {0xA0, 0xF0, 0x00, 0x00}},
        {"sixteen is dvd-rom", {0xA0, 0xE0, 0, 0}, 16, 15, {0x00, 0xF0, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device().answer(good(c.present)).answer(good());
        EXPECT_EQ(lg_set_bitset(drive(0), c.plus_r, c.plus_r_dl, 9), 1);
        const auto commands = layer.commands();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].cdb(), lg_read);
        EXPECT_EQ(commands[1].cdb(), lg_write);
        EXPECT_EQ(commands[1].direction(), Direction::out);
        EXPECT_EQ(commands[1].length, 4u);
        EXPECT_EQ(commands[1].data_out, c.written);
    }
}

// A rejected read stops the setter before the write, since the block could not be filled from
// known values.
TEST_F(LgBookType, SetFailsWhenTheReadOrTheWriteIsRejected) {
    fresh_device().answer(invalid_opcode());
    EXPECT_EQ(lg_set_bitset(drive(0), 0, 0, 0), 0);
    EXPECT_EQ(sent(), std::vector<Bytes>{lg_read});

    fresh_device().answer(good({0xA0, 0xE0, 0, 0})).answer(invalid_opcode());
    EXPECT_EQ(lg_set_bitset(drive(0), 0, 0, 0), 0);
    EXPECT_EQ(sent(), (std::vector<Bytes>{lg_read, lg_write}));
}

TEST_F(LgBookType, SetThenGetOnAnLgDrive) {
    // The model keeps its state across the steps. The first one passes 31 for dual layer and reads
    // 14, the value the model starts with.
    auto &lg = fresh_device().emplace<kelmora_sim::LgDrive>();
    const struct {
        int plus_r, plus_r_dl;
        int read_plus_r, read_plus_r_dl;
    } steps[] = {
        {2, 31, 2, 14},
        {31, 0, 2, 0},
        {255, 255, 10, 14},
        {13, 9, 13, 9},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << s.plus_r << ", " << s.plus_r_dl);
        ASSERT_EQ(lg_set_bitset(drive(0), s.plus_r, s.plus_r_dl, 9), 1);
        EXPECT_EQ(lg.plus_r(), s.read_plus_r);
        EXPECT_EQ(lg.plus_r_dl(), s.read_plus_r_dl);
        int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
        ASSERT_EQ(lg_get_bitset(drive(0), &plus_r, &plus_r_dl, &plus_rw), 1);
        EXPECT_EQ(plus_r, s.read_plus_r);
        EXPECT_EQ(plus_r_dl, s.read_plus_r_dl);
        EXPECT_EQ(plus_rw, BOOK_TYPE_UNSUPPORTED);
    }
}

// Runs the model directly, without the library, so that the setter tests on it can rely on a wrong
// signature being refused.
TEST(LgDriveModel, TakesAWriteOnlyWithItsSignature) {
    kelmora_sim::LgDrive lg(10, 14);
    // All zero, so an accepted write would turn both types into DVD-ROM; the unchanged 0xA0, 0xE0
    // at the end shows that it was not taken.
    uint8_t block[4] = {0x00, 0x00, 0x00, 0x00};
    kelmora_sim::Command write;
    write.direction = Direction::out;
    write.cdb_length = 10;
    write.cdb = {0xFC, 0x00, 0x2B, 0x52, 0x54, 0x41, 0, 0, 0x04, 0};  // "+RTA"
    write.data = block;
    write.length = sizeof block;
    const auto answer = lg.execute(write);
    // Must hold before the answer is dereferenced below, hence an assertion that ends the test.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, kelmora_sim::Answer::Kind::check_condition);
    // Sense key 5, ILLEGAL REQUEST, in fixed format sense data.
    EXPECT_EQ(answer->sense[2], 0x05);
    EXPECT_EQ(lg.block(), (kelmora_sim::LgDrive::Block{0xA0, 0xE0, 0, 0}));
}

}  // namespace
}  // namespace kelmora_test
