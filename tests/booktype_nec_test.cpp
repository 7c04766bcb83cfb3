/*
 * Checks the NEC book type readers and writers down to the bytes of each command. A test gets a
 * fresh simulated drive, gives it a NecDrive model, a script of answers or neither, calls one
 * function and compares the result, the outputs and the logged commands. The combined reader
 * builds on the temporary and permanent reads, and the temporary writer compares against what the
 * combined read yields, so a change to the reading order shows up in several tests. The last test
 * calls the model directly, without a simulated layer.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "models/nec_drive.h"
#include "book_type_outputs.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::good;
using kelmora_sim::invalid_opcode;
using kelmora_sim::NecDrive;

// Reads and writes by media index (0 DVD+R, 1 DVD+RW, 2 DVD+R DL).
Bytes temporary_read(uint8_t index) {
    // Differs from the permanent read only in byte 9, which is 1 here and 0 there.
    return {0xC9, 0x02, index, 0x01, 0x42, 0x54, 0x59, 0x50, 0x45, 0x01, 0, 0};
}
Bytes permanent_read(uint8_t index) {
    return {0xC9, 0x02, index, 0x01, 0x42, 0x54, 0x59, 0x50, 0x45, 0x00, 0, 0};
}
Bytes temporary_write(uint8_t index, uint8_t t) {
    // The value byte carries the book type in its high nibble, so type 10 is passed as 0xA0. Byte
    // 1 alone tells this from a permanent write.
    return {0xC9, 0x03, index, t, 0x42, 0x54, 0x59, 0x50, 0x45, 0x00, 0, 0};
}
Bytes permanent_write(uint8_t index, uint8_t t) {
    return {0xC9, 0x01, index, t, 0x42, 0x54, 0x59, 0x50, 0x45, 0x00, 0, 0};
}

// Temporary settings by media index 10, 9, 14; permanent ones 2, 3, 0.
const NecDrive::Settings temporary_settings{10, 9, 14};
// All six values of the two sets differ, so an output that came from the wrong set or the wrong
// media index cannot match by chance.
const NecDrive::Settings permanent_settings{2, 3, 0};

using DeviceSetup = std::function<void(kelmora_sim::Drive &)>;
// Setups are stored as functions because each table row needs its model put on a newly made drive.
const DeviceSetup nec = [](kelmora_sim::Drive &d) {
    d.emplace<NecDrive>(temporary_settings, permanent_settings);
};
const DeviceSetup nec_without_temporary = [](kelmora_sim::Drive &d) {
    d.emplace<NecDrive>(temporary_settings, permanent_settings).set_temporary_readable(false);
};
// Adds no model, so a command that no scripted answer covers is rejected, as on another maker's
// drive.
const DeviceSetup plain = [](kelmora_sim::Drive &) {};

class NecBookType : public SimTest {
protected:
    // The base class is set up first, then the drive is added, and only then is start() called;
    // the tests reach the drive as drive(0).
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive(address, "_NEC", "DVD_RW ND-3550A", "1.05");
        start();
    }

    // The same drive again with an empty script and no models.
    kelmora_sim::Drive &fresh_device(const DeviceSetup &setup = plain) {
        // Adding at the same address takes the place of the earlier drive, so drive(0) reaches the
        // new one without another start().
        auto &device = layer.add_drive(address, "_NEC", "DVD_RW ND-3550A", "1.05");
        setup(device);
        // Makes sent() and writes_sent() count from this point, which lets one test go through
        // many rows.
        layer.clear_log();
        return device;
    }

    std::vector<Bytes> writes_sent() const {
        std::vector<Bytes> cdbs;
        // Mode 0x02 in byte 1 marks both kinds of read; everything else counts as a write.
        for (const auto &entry : layer.commands())
            if (entry.cdb()[1] != 0x02) cdbs.push_back(entry.cdb());
        return cdbs;
    }

    const kelmora_sim::Address address{0, 0, 0};
};

// An answer holds the media index in the low nibble of byte 0 and the book type in the high nibble
// of byte 1. So 0x12 0xE5 is type 14 for index 2, but for a DVD+R read the echo 2 does not match 0
// and the value is unreadable.
TEST_F(NecBookType, AnswerCountsOnlyWhenItEchoesTheMediaIndex) {
    // The enumerators double as media indexes and are cast into the expected command below, so
    // their order must stay.
    enum Media { plus_r, plus_rw, plus_r_dl };
    const struct {
        const char *name;
        kelmora_sim::Answer answer;
        Media media;
        int book_type;
    } cases[] = {
        {"dual layer echoed", good({0x12, 0xE5}), plus_r_dl, 14},
        {"dual layer answer to a dvd+r read", good({0x12, 0xE5}), plus_r, BOOK_TYPE_UNREADABLE},
        {"dvd+r echoed", good({0x00, 0xA0}), plus_r, 10},
        {"high nibble of the echo ignored", good({0xF1, 0x3F}), plus_rw, 3},
        // GOOD status without data: byte 0 keeps what the reader put there.
        {"nothing written: byte 0 stays 0xFF", kelmora_sim::target_status(STATUS_GOOD), plus_r,
         BOOK_TYPE_UNREADABLE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device().answer(c.answer);
        Outputs out;
        // Passing a single output limits the call to one read. The result is 1 even for a wrong
        // echo, because the command itself succeeded.
        EXPECT_EQ(nec_get_bitset_permanent(drive(0), c.media == plus_r ? &out.plus_r : nullptr,
                                           c.media == plus_r_dl ? &out.plus_r_dl : nullptr,
                                           c.media == plus_rw ? &out.plus_rw : nullptr),
                  1);
        const int got = c.media == plus_r    ? out.plus_r
                        : c.media == plus_rw ? out.plus_rw
                                             : out.plus_r_dl;
        EXPECT_EQ(got, c.book_type);
        const auto read = layer.last_command();
        EXPECT_EQ(read.cdb(), permanent_read(static_cast<uint8_t>(c.media)));
        EXPECT_EQ(read.direction(), Direction::in);
        EXPECT_EQ(read.length, 128u);
        EXPECT_EQ(layer.commands().size(), 1u);
    }
}

// Reads follow the media index, not the argument order: DVD+R DL is the second argument but is
// read last. With no outputs, index 2 is still read once, so the result can tell whether the drive
// answers.
TEST_F(NecBookType, PermanentReadsTheGivenOutputsInMediaIndexOrder) {
    const struct {
        bool plus_r, plus_r_dl, plus_rw;
        std::vector<Bytes> reads;
        Outputs out;
    } cases[] = {
        {true, true, true, {permanent_read(0), permanent_read(1), permanent_read(2)}, {2, 0, 3}},
        {true, true, false, {permanent_read(0), permanent_read(2)}, {2, 0, untouched}},
        {false, false, true, {permanent_read(1)}, {untouched, untouched, 3}},
        {false, false, false, {permanent_read(2)}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.plus_r << c.plus_r_dl << c.plus_rw);
        fresh_device(nec);
        Outputs out;
        EXPECT_EQ(nec_get_bitset_permanent(drive(0), c.plus_r ? &out.plus_r : nullptr,
                                           c.plus_r_dl ? &out.plus_r_dl : nullptr,
                                           c.plus_rw ? &out.plus_rw : nullptr),
                  1);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(sent(), c.reads);
    }
}

// The outputs are stored all or nothing: the DVD+R read succeeds with 2, yet plus_r stays
// untouched once the DVD+RW read is rejected, and index 2 is not read.
TEST_F(NecBookType, PermanentStoresNothingWhenAReadFails) {
    // Added before the NEC model so that it sees the command first and rejects this one read;
    // other commands pass on to the model.
    fresh_device().emplace<Rejects>(permanent_read(1));
    layer.drive(address)->emplace<NecDrive>(temporary_settings, permanent_settings);
    Outputs out;
    EXPECT_EQ(nec_get_bitset_permanent(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 0);
    EXPECT_EQ(out, Outputs{});
    EXPECT_EQ(sent(), (std::vector<Bytes>{permanent_read(0), permanent_read(1)}));

    // Without a model the lone read of index 2 is rejected, which turns the result into 0.
    fresh_device();
    EXPECT_EQ(nec_get_bitset_permanent(drive(0), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sent(), std::vector<Bytes>{permanent_read(2)});
}

// The probe is byte for byte the permanent read of index 2, so a probe in a command list can also
// be that read.
const Bytes probe = permanent_read(2);

// The first probe is sent only when there are outputs to prepare. All three temporary reads go out
// whatever the probe said, and the second probe follows only if none of them was accepted; it then
// decides the result, which is why a NEC drive without temporary settings still gives 1.
TEST_F(NecBookType, TemporaryProbesAroundItsThreeReads) {
    const struct {
        const char *name;
        DeviceSetup setup;
        bool outputs;
        std::vector<Bytes> commands;
        int result;
        Outputs out;
    } cases[] = {
        {"nec drive",
         nec,
         true,
         {probe, temporary_read(0), temporary_read(1), temporary_read(2)},
         1,
         {10, 14, 9}},
        {"nec drive, no outputs",
         nec,
         false,
         {temporary_read(0), temporary_read(1), temporary_read(2)},
         1,
         {}},
        {"nec drive without temporary setting",
         nec_without_temporary,
         true,
         {probe, temporary_read(0), temporary_read(1), temporary_read(2), probe},
         1,
         {BOOK_TYPE_NO_TEMPORARY, BOOK_TYPE_NO_TEMPORARY, BOOK_TYPE_NO_TEMPORARY}},
        {"nec drive without temporary setting, no outputs",
         nec_without_temporary,
         false,
         {temporary_read(0), temporary_read(1), temporary_read(2), probe},
         1,
         {}},
        {"another maker's drive",
         plain,
         true,
         {probe, temporary_read(0), temporary_read(1), temporary_read(2), probe},
         0,
         {}},
        {"another maker's drive, no outputs",
         plain,
         false,
         {temporary_read(0), temporary_read(1), temporary_read(2), probe},
         0,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device(c.setup);
        // On another maker's drive the first probe fails, so not even the markers are stored.
        Outputs out;
        if (c.outputs)
            EXPECT_EQ(nec_get_bitset_temporary(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw),
                      c.result);
        else
            EXPECT_EQ(nec_get_bitset_temporary(drive(0), nullptr, nullptr, nullptr), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(sent(), c.commands);
        for (const auto &entry : layer.commands()) {
            EXPECT_EQ(entry.direction(), Direction::in);
            EXPECT_EQ(entry.length, 128u);
        }
    }
}

TEST_F(NecBookType, TemporaryReportsEachMediaOnItsOwn) {
    // DVD+RW temporary read rejected, DVD+R DL answer without the echo.
    fresh_device()
        .answer(good({0x02, 0x00}))
        .answer(good({0x00, 0x20}))
        .answer(invalid_opcode())
        .answer(good({0x00, 0xE0}));
    Outputs out;
    // The answers are used up in order: probe, DVD+R, DVD+RW, DVD+R DL. One accepted temporary
    // read is enough for the result 1; a rejected read leaves the no-temporary marker, while an
    // accepted one with the wrong echo gives unreadable.
    EXPECT_EQ(nec_get_bitset_temporary(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(out, (Outputs{2, BOOK_TYPE_UNREADABLE, BOOK_TYPE_NO_TEMPORARY}));
}

// The markers are stored as soon as the first probe succeeds and are not taken back when the call
// fails later. The missing DVD+R DL output saves no command: probe, three reads and closing probe
// make five.
TEST_F(NecBookType, TemporaryFailingAfterAGoodProbeLeavesNoTemporaryMarkers) {
    fresh_device().answer(good({0x02, 0x00})).answer_n(4, invalid_opcode());
    Outputs out;
    EXPECT_EQ(nec_get_bitset_temporary(drive(0), &out.plus_r, nullptr, &out.plus_rw), 0);
    EXPECT_EQ(out, (Outputs{BOOK_TYPE_NO_TEMPORARY, untouched, BOOK_TYPE_NO_TEMPORARY}));
    EXPECT_EQ(layer.commands().size(), 5u);
}

// After the temporary pass, only outputs holding the unreadable or no-temporary marker are handed
// to the permanent reader. If none does, that reader runs without outputs and sends its single
// read of index 2, which explains the last probe in the first row. The result is 1 only if this
// second pass succeeds too.
TEST_F(NecBookType, CombinedReaderLooksUpThePermanentSettingWhereNoTemporaryOneCame) {
    const struct {
        const char *name;
        DeviceSetup setup;
        // One answer per command. In the DVD+RW row the third answer, 0x00 0x90, echoes index 0
        // instead of 1, so the 9 is dropped and the permanent read's 0x30 supplies 3.
        std::vector<kelmora_sim::Answer> script;
        // The outputs' contents before the call matter, because on another maker's drive nothing
        // overwrites them and leftover markers still trigger a permanent read.
        Outputs before;
        std::vector<Bytes> commands;
        int result;
        Outputs out;
    } cases[] = {
        {"every temporary setting read",
         nec,
         {},
         {},
         {probe, temporary_read(0), temporary_read(1), temporary_read(2), probe},
         1,
         {10, 14, 9}},
        {"no temporary setting",
         nec_without_temporary,
         {},
         {},
         {probe, temporary_read(0), temporary_read(1), temporary_read(2), probe, permanent_read(0),
          permanent_read(1), permanent_read(2)},
         1,
         {2, 0, 3}},
        {"dvd+rw answer without the echo",
         plain,
         {good({0x02, 0x00}), good({0x00, 0xA0}), good({0x00, 0x90}), good({0x02, 0xE0}),
          good({0x01, 0x30})},
         {},
         {probe, temporary_read(0), temporary_read(1), temporary_read(2), permanent_read(1)},
         1,
         {10, 14, 3}},
        {"another maker's drive: markers the caller left are looked up",
         plain,
         {},
         {BOOK_TYPE_UNREADABLE, 5, BOOK_TYPE_NO_TEMPORARY},
         {probe, temporary_read(0), temporary_read(1), temporary_read(2), probe, permanent_read(0)},
         0,
         {BOOK_TYPE_UNREADABLE, 5, BOOK_TYPE_NO_TEMPORARY}},
        {"another maker's drive: other values leave only the bare probe",
         plain,
         {},
         {},
         {probe, temporary_read(0), temporary_read(1), temporary_read(2), probe, probe},
         0,
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &device = fresh_device(c.setup);
        for (const auto &a : c.script) device.answer(a);
        Outputs out = c.before;
        EXPECT_EQ(nec_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(sent(), c.commands);
    }
}

// Each value is compared in full with the current one and only then cut to four bits: 26 differs
// from 10 and is sent, although its low four bits are 10 again, giving 0xA0. In the same way 255
// differs from every book type and goes out as 0xF0, while 31 skips the media.
TEST_F(NecBookType, WritersSendOnlyWhatDiffersInMediaIndexOrder) {
    using Writer = int (*)(DRIVE_STRUCT *, int, int, int);
    const struct {
        const char *name;
        Writer writer;
        DeviceSetup setup;
        int plus_r, plus_r_dl, plus_rw;
        std::vector<Bytes> writes;
    } cases[] = {
        // Temporary settings 10, 9, 14 by media index; permanent ones 2, 3, 0.
        {"temporary, all unchanged", nec_set_bitset_temporary, nec, 31, 31, 31, {}},
        {"temporary, values already set", nec_set_bitset_temporary, nec, 10, 14, 9, {}},
        {"temporary, dvd+r and dual layer",
         nec_set_bitset_temporary,
         nec,
         0,
         0,
         31,
         {temporary_write(0, 0x00), temporary_write(2, 0x00)}},
        {"temporary, media index order",
         nec_set_bitset_temporary,
         nec,
         3,
         2,
         1,
         {temporary_write(0, 0x30), temporary_write(1, 0x10), temporary_write(2, 0x20)}},
        {"temporary, 255 always sent", nec_set_bitset_temporary, nec, 255, 31, 31,
         {temporary_write(0, 0xF0)}},
        {"temporary, low four bits of a value above 15", nec_set_bitset_temporary, nec, 26, 31, 31,
         {temporary_write(0, 0xA0)}},
        {"temporary, compared with the permanent value where none can be read",
         nec_set_bitset_temporary,
         nec_without_temporary,
         2,
         14,
         3,
         {temporary_write(2, 0xE0)}},
        {"permanent, all unchanged", nec_set_bitset_permanent, nec, 31, 31, 31, {}},
        {"permanent, media index order",
         nec_set_bitset_permanent,
         nec,
         10,
         14,
         9,
         {permanent_write(0, 0xA0), permanent_write(1, 0x90), permanent_write(2, 0xE0)}},
        {"permanent, only dvd+rw differs", nec_set_bitset_permanent, nec, 2, 0, 0,
         {permanent_write(1, 0x00)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device(c.setup);
        EXPECT_EQ(c.writer(drive(0), c.plus_r, c.plus_r_dl, c.plus_rw), 1);
        EXPECT_EQ(writes_sent(), c.writes);
        for (const auto &entry : layer.commands()) {
            // Reads fetch data and would fail the checks below. A write carries everything in the
            // command itself, hence a length of 0.
            if (entry.cdb()[1] == 0x02) continue;
            EXPECT_EQ(entry.direction(), Direction::out);
            EXPECT_EQ(entry.length, 0u);
        }
    }
}

// All three settings are read before anything is written, even if only one is to change.
TEST_F(NecBookType, PermanentWriterReadsThenWrites) {
    fresh_device(nec);
    EXPECT_EQ(nec_set_bitset_permanent(drive(0), 31, 31, 31), 1);
    EXPECT_EQ(sent(),
              (std::vector<Bytes>{permanent_read(0), permanent_read(1), permanent_read(2)}));

    fresh_device(nec);
    // The permanent DVD+R value is 2, so 0 differs and needs a write.
    EXPECT_EQ(nec_set_bitset_permanent(drive(0), 0, 31, 31), 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{permanent_read(0), permanent_read(1), permanent_read(2),
                                          permanent_write(0, 0x00)}));
}

// A rejected write ends the call with 0, and nothing is rolled back: DVD+R keeps its new value 0,
// while DVD+R DL, which comes after the rejected DVD+RW, still holds 14.
TEST_F(NecBookType, WriterStopsAtTheFirstRejectedWrite) {
    fresh_device().emplace<Rejects>(temporary_write(1, 0x00));
    // The emplace above returns the model, so the drive is looked up again to add the NEC model
    // behind it.
    auto &device = *layer.drive(address);
    auto &model = device.emplace<NecDrive>(temporary_settings, permanent_settings);
    EXPECT_EQ(nec_set_bitset_temporary(drive(0), 0, 0, 0), 0);
    const auto writes = writes_sent();
    EXPECT_EQ(writes, (std::vector<Bytes>{temporary_write(0, 0x00), temporary_write(1, 0x00)}));
    EXPECT_EQ(model.temporary(0), 0);
    EXPECT_EQ(model.temporary(2), 14);
}

// The permanent writer gives up after its first rejected read. The temporary writer sends more
// reads before it fails, so only the absence of writes is checked there.
TEST_F(NecBookType, WritersFailWithoutWritingOnAnotherMakersDrive) {
    fresh_device();
    EXPECT_EQ(nec_set_bitset_permanent(drive(0), 0, 0, 0), 0);
    EXPECT_EQ(sent(), std::vector<Bytes>{permanent_read(0)});

    fresh_device();
    EXPECT_EQ(nec_set_bitset_temporary(drive(0), 0, 0, 0), 0);
    EXPECT_TRUE(writes_sent().empty());
}

// Arguments and model use different orders: setting 0, 2, 3 stores 0, 3, 2 by media index, and the
// getter turns it back into 0, 2, 3.
TEST_F(NecBookType, SetThenGetOnANecDrive) {
    auto &device = fresh_device();
    auto &model = device.emplace<NecDrive>(temporary_settings, permanent_settings);

    ASSERT_EQ(nec_set_bitset_temporary(drive(0), 0, 2, 3), 1);
    EXPECT_EQ(model.temporary(0), 0);
    EXPECT_EQ(model.temporary(1), 3);
    EXPECT_EQ(model.temporary(2), 2);
    Outputs out;
    ASSERT_EQ(nec_get_bitset_temporary(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(out, (Outputs{0, 2, 3}));

    // Three values unlike any temporary one, so the checks below can tell the two sets apart.
    ASSERT_EQ(nec_set_bitset_permanent(drive(0), 9, 10, 14), 1);
    EXPECT_EQ(model.permanent(0), 9);
    EXPECT_EQ(model.permanent(1), 14);
    EXPECT_EQ(model.permanent(2), 10);
    ASSERT_EQ(nec_get_bitset_permanent(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(out, (Outputs{9, 10, 14}));

    // The temporary settings stay what they were and still win in the combined read.
    ASSERT_EQ(nec_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(out, (Outputs{0, 2, 3}));
}

// A 0xC9 command that is malformed must be answered with a rejection by the model itself, not left
// to whatever comes after it. Each row breaks one thing: the last signature byte, the media index
// or the mode.
TEST(NecDriveModel, RejectsCommandsWithoutTheSignatureOrAMediaIndex) {
    NecDrive model;
    const struct {
        const char *name;
        Bytes cdb;
    } cases[] = {
        {"signature", {0xC9, 0x01, 0x00, 0x00, 0x42, 0x54, 0x59, 0x50, 0x58, 0x00, 0, 0}},
        {"media index 3", permanent_write(3, 0x00)},
        {"unknown mode", {0xC9, 0x04, 0x00, 0x00, 0x42, 0x54, 0x59, 0x50, 0x45, 0x00, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kelmora_sim::Command command;
        command.direction = Direction::out;
        command.cdb_length = 12;
        std::copy(c.cdb.begin(), c.cdb.end(), command.cdb.begin());
        const auto answer = model.execute(command);
        // An empty answer has to stop the test here, since the next lines look inside it.
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->kind, kelmora_sim::Answer::Kind::check_condition);
        EXPECT_EQ(answer->sense[2], 0x05);
    }
    // The signature row would have written 0 to the permanent DVD+R setting, so the 10 still there
    // shows that the rejected command changed nothing.
    EXPECT_EQ(model.permanent(0), 10);
}

}  // namespace
}  // namespace kelmora_test
