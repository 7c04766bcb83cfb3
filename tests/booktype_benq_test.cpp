/*
 * Checks the benq_* calls against simulated drives: which command bytes they send, in which order,
 * and what they return and store. A test sets up a device, calls the library on drive(0) and
 * compares the log from sent() with the expected commands. The device is either a BenqDrive model,
 * which keeps its settings between calls, or a script of answers used up one per command; with
 * neither, a command fails. Each new device starts with an empty log, so expectations cover just
 * the calls made since. A second fixture varies the vendor text, and the last test drives the
 * model directly, without the library.
 */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "models/benq_drive.h"
#include "book_type_outputs.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::BenqDrive;
using kelmora_sim::good;
using kelmora_sim::invalid_opcode;

// Entering and leaving differ in byte 1 alone. The four bytes after it are part of the command:
// the model test at the end shows that a wrong one is rejected.
const Bytes enter{0xFD, 0xF1, 0x42, 0x45, 0x4E, 0x51, 0, 0, 0, 0, 0, 0};
const Bytes leave{0xFD, 0xF2, 0x42, 0x45, 0x4E, 0x51, 0, 0, 0, 0, 0, 0};
// The +R and +R DL reads share byte 1 and differ in byte 2; the +RW read has 0x00 in byte 1.
const Bytes read_plus_r{0xFF, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes read_plus_rw{0xFF, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes read_plus_r_dl{0xFF, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// c is the whole code byte, with the book type in its high nibble. Single and dual layer +R are
// told apart by byte 3, while +RW has its own value in byte 1.
Bytes write_plus_r(uint8_t c) { return {0xFE, 0x05, c, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}; }
Bytes write_plus_r_dl(uint8_t c) { return {0xFE, 0x05, c, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}; }
Bytes write_plus_rw(uint8_t c) { return {0xFE, 0x04, c, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}; }
// Shares its first six bytes with write_option; a read carries its selector in byte 8, a write its
// option in byte 6 and its value in byte 9.
Bytes read_option(uint8_t selector) {
    return {0xFD, 0xFB, 0x42, 0x45, 0x4E, 0x51, 0, 0, selector, 0, 0, 0};
}
Bytes write_option(uint8_t option, uint8_t value) {
    return {0xFD, 0xFB, 0x42, 0x45, 0x4E, 0x51, option, 0, 0, value, 0, 0};
}

using Getter = int (*)(DRIVE_STRUCT *, int *);
using Setter = int (*)(DRIVE_STRUCT *, int);

// One BenQ drive, reached as drive(0). Tests replace the simulated device behind it as often as
// they like without calling start() again, because each replacement takes the same address and
// identity.
class BenqBookType : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive(address, "BENQ", "DVD DD DW1640", "BSRB");
        start();
    }

    // The same drive again with an empty script and no models.
    kelmora_sim::Drive &fresh_device() {
        // Clearing the log here drops what start() and earlier cases sent, so sent() can be
        // compared as a whole.
        auto &device = layer.add_drive(address, "BENQ", "DVD DD DW1640", "BSRB");
        layer.clear_log();
        return device;
    }
    BenqDrive &fresh_benq() { return fresh_device().emplace<BenqDrive>(); }
    // A BenQ drive whose commands that start with prefix are rejected.
    BenqDrive &benq_rejecting(Bytes prefix) {
        // Rejects goes in ahead of BenqDrive, so that a matching command is refused and leaves the
        // model's state as it was. The callers pass all twelve bytes, so a write is refused for
        // that one value alone.
        auto &device = fresh_device();
        device.emplace<Rejects>(std::move(prefix));
        return device.emplace<BenqDrive>();
    }

    const kelmora_sim::Address address{0, 0, 0};
};

// The first enter and leave pair is a trial with nothing inside it; after it, each read gets a
// pair of its own. The reads go +R, +RW, +R DL, which is not the order of the output parameters.
TEST_F(BenqBookType, GetEntersAndLeavesAroundEachRead) {
    auto &benq = fresh_benq();
    Outputs out;
    EXPECT_EQ(benq_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, leave, enter, read_plus_r, leave, enter,
                                          read_plus_rw, leave, enter, read_plus_r_dl, leave}));
    for (const auto &entry : layer.commands()) {
        // Opcode 0xFF marks the three reads; the enter and leave commands start with 0xFD and move
        // no data.
        const bool read = entry.cdb()[0] == 0xFF;
        EXPECT_EQ(entry.direction(), read ? Direction::in : Direction::out);
        EXPECT_EQ(entry.length, read ? 128u : 0u);
    }
    EXPECT_FALSE(benq.in_vendor_mode());
}

// The book type is the code shifted right by four: 0xA1 gives 10, 0xE1 gives 14 and 0x25 gives 2.
// The low nibble is varied as well, as in 0x9F, which must still give 9.
TEST_F(BenqBookType, GetReportsTheHighNibbleOfEachMedia) {
    const struct {
        uint8_t plus_r, plus_r_dl, plus_rw;
        Outputs out;
    } cases[] = {
        {0xA1, 0xE1, 0x92, {10, 14, 9}},
        {0x01, 0x25, 0x32, {0, 2, 3}},
        {0x9F, 0x00, 0xA1, {9, 0, 10}},
    };
    for (const auto &c : cases) {
        auto &benq = fresh_benq();
        benq.set_plus_r(c.plus_r);
        benq.set_plus_r_dl(c.plus_r_dl);
        benq.set_plus_rw(c.plus_rw);
        Outputs out;
        EXPECT_EQ(benq_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
        EXPECT_EQ(out, c.out);
    }
}

// The +R read comes first and succeeds with the model's initial 0xA1, so 10 is stored. After the
// +RW failure the dual layer read is not sent, but the leave command still is.
TEST_F(BenqBookType, GetWhoseDvdPlusRwReadFailsKeepsWhatItStoredAndLeavesTheMode) {
    auto &benq = benq_rejecting(read_plus_rw);
    Outputs out;
    EXPECT_EQ(benq_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 0);
    EXPECT_EQ(out, (Outputs{10, untouched, untouched}));
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, leave, enter, read_plus_r, leave, enter,
                                          read_plus_rw, leave}));
    EXPECT_FALSE(benq.in_vendor_mode());
}

TEST_F(BenqBookType, GetStopsWhenTheFirstEnterOrLeaveFails) {
    // With no model and no script the device fails the very first enter.
    fresh_device();
    Outputs out;
    EXPECT_EQ(benq_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 0);
    EXPECT_EQ(sent(), std::vector<Bytes>{enter});

    // Here the trial enter works and its leave is refused, which must end the call before any
    // read. The same out serves both halves, as neither may store anything.
    benq_rejecting(leave);
    EXPECT_EQ(benq_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 0);
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, leave}));
    EXPECT_EQ(out, Outputs{});
}

// After the successful trial, get ignores the outcome of the enter and leave around a read. The
// set and option calls have no trial: their single enter must succeed, and just the leave may
// fail.
TEST_F(BenqBookType, RejectedEntersAndLeavesAroundTheCommandsDoNotFailThem) {
    // The two good answers serve the trial pair. The loop then scripts three commands per media in
    // the order the reads are sent, +R, +RW, +R DL, so 0x92 ends up in the last output as 9.
    auto &device = fresh_device().answer(good()).answer(good());
    for (uint8_t code : {0xA1, 0x92, 0xE1})
        device.answer(invalid_opcode()).answer(good({code})).answer(invalid_opcode());
    Outputs out;
    EXPECT_EQ(benq_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(out, (Outputs{10, 14, 9}));
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, leave, enter, read_plus_r, leave, enter,
                                          read_plus_rw, leave, enter, read_plus_r_dl, leave}));

    // 31 leaves a media unchanged, so a single write lies between enter and leave.
    fresh_device().answer(good()).answer(good()).answer(invalid_opcode());
    EXPECT_EQ(benq_set_bitset(drive(0), 0, 31, 31), 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, write_plus_r(0x01), leave}));

    // An answer of zeros means WOPC is on, because its bit is stored inverted.
    fresh_device().answer(good()).answer(good({0x00, 0x00, 0x00, 0x00})).answer(invalid_opcode());
    int on = untouched;
    EXPECT_EQ(benq_get_wopc(drive(0), &on), 1);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, read_option(0x03), leave}));

    fresh_device().answer(good()).answer(good()).answer(invalid_opcode());
    EXPECT_EQ(benq_set_speedlimit(drive(0), 1), 1);
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, write_option(1, 1), leave}));
}

// Each argument is a book type, 31 for no change or 255 for the media's own type. Types 0, 2, 3,
// 9, 10 and 14 become 0x01, 0x25, 0x32, 0x92, 0xA1 and 0xE1 whichever media they are set on; the
// other values tried, 1, 5, 26 and -1, fall back to 0x01.
TEST_F(BenqBookType, SetWritesEachChangedMediaInsideOneVendorMode) {
    const struct {
        const char *name;
        int plus_r, plus_r_dl, plus_rw;
        std::vector<Bytes> writes;
    } cases[] = {
        {"dvd-rom and own dual layer type", 0, 255, 31,
         {write_plus_r(0x01), write_plus_r_dl(0xE1)}},
        {"all unchanged", 31, 31, 31, {}},
        {"own types",
         255,
         255,
         255,
         {write_plus_r(0xA1), write_plus_r_dl(0xE1), write_plus_rw(0x92)}},
        {"dvd-r, dvd-rw, dvd+rw",
         2,
         3,
         9,
         {write_plus_r(0x25), write_plus_r_dl(0x32), write_plus_rw(0x92)}},
        {"types of other media",
         9,
         10,
         14,
         {write_plus_r(0x92), write_plus_r_dl(0xA1), write_plus_rw(0xE1)}},
        {"values without a code",
         5,
         -1,
         26,
         {write_plus_r(0x01), write_plus_r_dl(0x01), write_plus_rw(0x01)}},
        {"dvd-ram", 31, 1, 31, {write_plus_r_dl(0x01)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto &benq = fresh_benq();
        EXPECT_EQ(benq_set_bitset(drive(0), c.plus_r, c.plus_r_dl, c.plus_rw), 1);
        // Even with all three media unchanged, enter and leave are expected, with nothing between
        // them.
        std::vector<Bytes> expected{enter};
        expected.insert(expected.end(), c.writes.begin(), c.writes.end());
        expected.push_back(leave);
        EXPECT_EQ(sent(), expected);
        for (const auto &entry : layer.commands()) {
            EXPECT_EQ(entry.direction(), Direction::out);
            EXPECT_EQ(entry.length, 0u);
        }
        EXPECT_FALSE(benq.in_vendor_mode());
    }
}

// A refused write does not stop the ones after it: +RW is still written, and the failure shows in
// the result. The dual layer code keeps the model's initial 0xE1.
TEST_F(BenqBookType, SetGoesOnAfterARejectedWriteAndFails) {
    auto &benq = benq_rejecting(write_plus_r_dl(0x01));
    EXPECT_EQ(benq_set_bitset(drive(0), 0, 0, 0), 0);
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, write_plus_r(0x01), write_plus_r_dl(0x01),
                                          write_plus_rw(0x01), leave}));
    EXPECT_EQ(benq.plus_r(), 0x01);
    EXPECT_EQ(benq.plus_r_dl(), 0xE1);
    EXPECT_EQ(benq.plus_rw(), 0x01);
}

// The bare device refuses the enter command, so each operation must return 0 after that one
// command, without trying a leave. The check on value matters for the getters; the setters ignore
// the pointer.
TEST_F(BenqBookType, EveryOperationStopsWhenTheDriveRejectsTheVendorMode) {
    const struct {
        const char *name;
        std::function<int(DRIVE_STRUCT *, int *)> operation;
    } operations[] = {
        {"get bitset", [](DRIVE_STRUCT *d, int *v) { return benq_get_bitset(d, v, v, v); }},
        {"set bitset", [](DRIVE_STRUCT *d, int *) { return benq_set_bitset(d, 0, 0, 0); }},
        {"get speed limit", benq_get_speedlimit},
        {"get test write", benq_get_testwrite},
        {"get wopc", benq_get_wopc},
        {"set speed limit", [](DRIVE_STRUCT *d, int *) { return benq_set_speedlimit(d, 1); }},
        {"set test write", [](DRIVE_STRUCT *d, int *) { return benq_set_testwrite(d, 1); }},
        {"set wopc", [](DRIVE_STRUCT *d, int *) { return benq_set_wopc(d, 1); }},
    };
    for (const auto &o : operations) {
        SCOPED_TRACE(o.name);
        fresh_device();
        int value = untouched;
        EXPECT_EQ(o.operation(drive(0), &value), 0);
        EXPECT_EQ(value, untouched);
        EXPECT_EQ(sent(), std::vector<Bytes>{enter});
    }
}

// Speed limit and test write share selector 0x04 and read bit 0 of answer bytes 0 and 1. WOPC uses
// selector 0x03 and bit 0 of byte 2, where a clear bit means on. The "off" rows for the first two
// set bit 0 in the other three bytes, so a getter looking at the wrong byte would report 1.
TEST_F(BenqBookType, OptionGettersReadOneBitEach) {
    const struct {
        const char *name;
        Getter getter;
        uint8_t selector;
        Bytes answer;
        int on;
    } cases[] = {
        {"speed limit on", benq_get_speedlimit, 0x04, {0x01, 0x00, 0x00, 0x00}, 1},
        {"speed limit off", benq_get_speedlimit, 0x04, {0xFE, 0x01, 0x01, 0x01}, 0},
        {"test write on", benq_get_testwrite, 0x04, {0x00, 0x01, 0x00, 0x00}, 1},
        {"test write off", benq_get_testwrite, 0x04, {0x01, 0xFE, 0x01, 0x01}, 0},
        {"wopc bit clear: on", benq_get_wopc, 0x03, {0x00, 0x00, 0x00, 0x00}, 1},
        {"wopc bit set: off", benq_get_wopc, 0x03, {0x00, 0x00, 0x01, 0x00}, 0},
        {"wopc other bits ignored", benq_get_wopc, 0x03, {0xFF, 0xFF, 0xFE, 0xFF}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device().answer(good()).answer(good(c.answer)).answer(good());
        int on = untouched;
        EXPECT_EQ(c.getter(drive(0), &on), 1);
        EXPECT_EQ(on, c.on);
        EXPECT_EQ(sent(), (std::vector<Bytes>{enter, read_option(c.selector), leave}));
        // Index 0 is the enter command, so index 1 is the read with its four-byte answer.
        const auto read = layer.commands()[1];
        EXPECT_EQ(read.direction(), Direction::in);
        EXPECT_EQ(read.length, 4u);
    }
}

// The script lets enter succeed and the read fail; the third answer is for the leave, which must
// still be sent. The output keeps its old value.
TEST_F(BenqBookType, OptionGetterLeavesTheModeAfterAFailedRead) {
    for (Getter getter : {benq_get_speedlimit, benq_get_testwrite, benq_get_wopc}) {
        fresh_device().answer(good()).answer(invalid_opcode()).answer(good());
        int on = untouched;
        EXPECT_EQ(getter(drive(0), &on), 0);
        EXPECT_EQ(on, untouched);
        ASSERT_EQ(layer.commands().size(), 3u);
        EXPECT_EQ(layer.last_command().cdb(), leave);
    }
}

// Options 1, 2 and 3 are speed limit, test write and WOPC. WOPC is inverted on the wire, so on
// goes out as 0. The 0x100 row has a zero low byte and still counts as on, so the setter must test
// the whole int before narrowing it.
TEST_F(BenqBookType, OptionSettersSendTheOptionAndItsStoredValue) {
    const struct {
        const char *name;
        Setter setter;
        int on;
        uint8_t option, value;
    } cases[] = {
        {"speed limit on", benq_set_speedlimit, 1, 1, 1},
        {"speed limit off", benq_set_speedlimit, 0, 1, 0},
        {"speed limit, any non-zero is on", benq_set_speedlimit, -1, 1, 1},
        {"test write, any non-zero is on", benq_set_testwrite, 7, 2, 1},
        {"test write off", benq_set_testwrite, 0, 2, 0},
        {"wopc on is sent as 0", benq_set_wopc, 1, 3, 0},
        {"wopc off is sent as 1", benq_set_wopc, 0, 3, 1},
        {"wopc, any non-zero is on", benq_set_wopc, 0x100, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_benq();
        EXPECT_EQ(c.setter(drive(0), c.on), 1);
        EXPECT_EQ(sent(), (std::vector<Bytes>{enter, write_option(c.option, c.value), leave}));
        const auto write = layer.commands()[1];
        EXPECT_EQ(write.direction(), Direction::out);
        EXPECT_EQ(write.length, 0u);
    }
}

// A refused write gives 0, yet the leave must follow so that the drive does not stay in the vendor
// mode.
TEST_F(BenqBookType, OptionSetterLeavesTheModeAfterARejectedWrite) {
    benq_rejecting(write_option(2, 1));
    EXPECT_EQ(benq_set_testwrite(drive(0), 1), 0);
    EXPECT_EQ(sent(), (std::vector<Bytes>{enter, write_option(2, 1), leave}));
}

// All calls work on one model without a fresh device in between, so each expectation builds on the
// calls before it.
TEST_F(BenqBookType, SetThenGetOnABenqDrive) {
    auto &benq = fresh_benq();
    Outputs out;
    // The types 0, 2 and 3 are stored as 0x01, 0x25 and 0x32, and their high nibbles read back as
    // the same numbers.
    ASSERT_EQ(benq_set_bitset(drive(0), 0, 2, 3), 1);
    EXPECT_EQ(benq.plus_r(), 0x01);
    EXPECT_EQ(benq.plus_r_dl(), 0x25);
    EXPECT_EQ(benq.plus_rw(), 0x32);
    ASSERT_EQ(benq_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(out, (Outputs{0, 2, 3}));

    // 255 returns the dual layer code to 0xE1, read as 14, while 31 keeps the 0 and 3 set before.
    ASSERT_EQ(benq_set_bitset(drive(0), 31, 255, 31), 1);
    ASSERT_EQ(benq_get_bitset(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(out, (Outputs{0, 14, 3}));

    // Each row lists all three options after its step, so a setter that disturbs another option is
    // caught. The rows depend on their order: test write, set in the second, must stay true to the
    // end.
    const struct {
        Setter setter;
        Getter getter;
        int on;
        bool speed_limit, test_write, wopc;
    } steps[] = {
        {benq_set_speedlimit, benq_get_speedlimit, 1, true, false, true},
        {benq_set_testwrite, benq_get_testwrite, 1, true, true, true},
        {benq_set_wopc, benq_get_wopc, 0, true, true, false},
        {benq_set_speedlimit, benq_get_speedlimit, 0, false, true, false},
        {benq_set_wopc, benq_get_wopc, 1, false, true, true},
    };
    for (const auto &s : steps) {
        ASSERT_EQ(s.setter(drive(0), s.on), 1);
        EXPECT_EQ(benq.speed_limit(), s.speed_limit);
        EXPECT_EQ(benq.test_write(), s.test_write);
        EXPECT_EQ(benq.wopc(), s.wopc);
        int on = untouched;
        ASSERT_EQ(s.getter(drive(0), &on), 1);
        EXPECT_EQ(on, s.on);
        EXPECT_FALSE(benq.in_vendor_mode());
    }
}

// OEM drives on BenQ mechanics, each with the BenQ command set.
class BenqVendorText : public SimTest {
protected:
    struct Vendor {
        const char *text;
        bool refused;
    };
    // The match is case-sensitive: ASUS is refused and asus is not. MYASUS is refused too, while
    // PIONEE, one letter short, and ASU S, with a space inside, pass.
    static constexpr Vendor vendors[] = {
        {"ASUS", true},   {"PIONEER", true},   {"MEDION", true}, {"MYASUS", true},
        {"asus", false},  {"Pioneer", false},  {"Medion", false}, {"BENQ", false},
        {"PIONEE", false}, {"ASU S", false},
    };

    // The position in vendors becomes the target number, so drive(i) and vendors[i] are the same
    // drive as long as drives are listed in target order. The drives must be added before start().
    void SetUp() override {
        SimTest::SetUp();
        for (uint8_t target = 0; target < std::size(vendors); ++target)
            layer.add_drive({0, target, 0}, vendors[target].text, "DVD WRITER", "1.00")
                .emplace<BenqDrive>();
        start();
    }
};

// A refused drive must get 0 with no command sent at all, so the vendor check has to come before
// the enter command. On the other drives the option getters must succeed with a null output.
TEST_F(BenqVendorText, OemDrivesAreNotSwitchedIntoTheVendorMode) {
    const struct {
        const char *name;
        std::function<int(DRIVE_STRUCT *)> operation;
    } operations[] = {
        {"get bitset", [](DRIVE_STRUCT *d) { int v; return benq_get_bitset(d, &v, &v, &v); }},
        {"set bitset", [](DRIVE_STRUCT *d) { return benq_set_bitset(d, 0, 0, 0); }},
        {"get speed limit", [](DRIVE_STRUCT *d) { return benq_get_speedlimit(d, nullptr); }},
        {"get test write", [](DRIVE_STRUCT *d) { return benq_get_testwrite(d, nullptr); }},
        {"get wopc", [](DRIVE_STRUCT *d) { return benq_get_wopc(d, nullptr); }},
        {"set speed limit", [](DRIVE_STRUCT *d) { return benq_set_speedlimit(d, 1); }},
        {"set test write", [](DRIVE_STRUCT *d) { return benq_set_testwrite(d, 1); }},
        {"set wopc", [](DRIVE_STRUCT *d) { return benq_set_wopc(d, 1); }},
    };
    // Stops the test if a drive is missing or extra, since the loop uses i for both the drive and
    // its entry in vendors.
    ASSERT_EQ(count, static_cast<int>(std::size(vendors)));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(std::string("vendor '") + drive(i)->vendor + "'");
        for (const auto &o : operations) {
            SCOPED_TRACE(o.name);
            layer.clear_log();
            EXPECT_EQ(o.operation(drive(i)), vendors[i].refused ? 0 : 1);
            if (vendors[i].refused)
                EXPECT_TRUE(layer.commands().empty());
            else
                EXPECT_EQ(layer.commands().front().cdb(), enter);
        }
    }
}

// Builds a command for calling the model directly. The length comes from the bytes given, so both
// the ten-byte and the twelve-byte commands below keep their true size.
kelmora_sim::Command command_of(const Bytes &cdb, Direction direction) {
    kelmora_sim::Command command;
    command.direction = direction;
    command.cdb_length = static_cast<uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), command.cdb.begin());
    return command;
}

TEST(BenqDriveModel, TakesItsCommandsOnlyInsideTheVendorModeAndLeavesOthersAlone) {
    BenqDrive benq;
    // True for a check condition with sense key 5, illegal request. No answer at all also gives
    // false, so the accepted commands below are backed up by checks of the model's state.
    auto rejected = [&](const Bytes &cdb, Direction direction) {
        const auto answer = benq.execute(command_of(cdb, direction));
        return answer && answer->kind == kelmora_sim::Answer::Kind::check_condition &&
               answer->sense[2] == 0x05;
    };
    EXPECT_TRUE(rejected(read_plus_r, Direction::in));
    EXPECT_TRUE(rejected(write_plus_r(0x01), Direction::out));
    EXPECT_TRUE(rejected(read_option(0x04), Direction::in));
    EXPECT_TRUE(rejected(write_option(1, 1), Direction::out));
    // The sixth byte is 0x52 in place of 0x51, so this is not a valid enter and the mode must stay
    // off.
    EXPECT_TRUE(rejected({0xFD, 0xF1, 0x42, 0x45, 0x4E, 0x52, 0, 0, 0, 0, 0, 0}, Direction::out));
    EXPECT_FALSE(benq.in_vendor_mode());
    EXPECT_EQ(benq.plus_r(), 0xA1);
    EXPECT_FALSE(benq.speed_limit());

    EXPECT_FALSE(rejected(enter, Direction::out));
    EXPECT_TRUE(benq.in_vendor_mode());
    EXPECT_FALSE(rejected(write_plus_r(0x01), Direction::out));
    EXPECT_EQ(benq.plus_r(), 0x01);

    // The model is still in the vendor mode here. For opcodes outside its set it must return no
    // answer, which is different from rejecting them.
    const Bytes others[] = {
        {0xE9, 0x00, 0x22, 0x0A, 0, 0, 0, 0, 0, 0x08, 0, 0},
        {0xFA, 0, 0, 0, 0, 0, 0, 0, 0x04, 0},
        {0xC9, 0x02, 0x00, 0x01, 0x42, 0x54, 0x59, 0x50, 0x45, 0, 0, 0},
    };
    for (const Bytes &other : others)
        EXPECT_FALSE(benq.execute(command_of(other, Direction::in)).has_value());
}

}  // namespace
}  // namespace kelmora_test
