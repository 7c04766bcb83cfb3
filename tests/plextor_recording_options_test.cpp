/*
 * Checks the library's calls for the drive's recording options against scripted answers, with no
 * model of the drive behind them. One large table pins the exact command bytes, direction and
 * length that each call sends. The tests after it feed chosen answer bytes and check which bits
 * and bytes end up in the outputs, what is left in the outputs after a failure, and where calls
 * made of several commands stop. Answers are queued before the call that uses them, and the log of
 * commands shows how many were really sent.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::good;
using kelmora_sim::invalid_field_in_cdb;

// One command as it should appear in the log: its bytes, its direction and its transfer length.
struct Sent {
    Bytes cdb;
    Direction direction;
    uint32_t length;
};

void expect_sent(const std::vector<kelmora_sim::LogEntry> &log, const std::vector<Sent> &expected) {
    // The sizes must agree before the loop indexes the log. A failed ASSERT leaves this helper
    // only, and the calling test goes on with its next case.
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        EXPECT_EQ(log[i].cdb(), expected[i].cdb);
        EXPECT_EQ(log[i].direction(), expected[i].direction);
        EXPECT_EQ(log[i].length, expected[i].length);
        // These commands carry their settings in the command bytes, so even those with direction
        // out must send no data.
        EXPECT_TRUE(log[i].data_out.empty());
    }
}

// An 8-byte option answer with the given state byte and values from byte 3.
Bytes option_answer(uint8_t state, Bytes values = {}) {
    // At least 8 bytes, zero-filled. With two values 3 + 2 = 5, so the size stays 8; five values
    // fill it exactly, and a sixth would make the answer 9 bytes long.
    Bytes answer(std::max<size_t>(8, 3 + values.size()), 0);
    answer[2] = state;
    std::copy(values.begin(), values.end(), answer.begin() + 3);
    return answer;
}

class PlextorOptions : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        plextor = &layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
        // start() can run here because no model has to be put into the drive first. The tests
        // queue their answers after it.
        start();
    }
    kelmora_sim::Drive *plextor = nullptr;
};

struct CommandCase {
    const char *name;
    std::function<int(DRIVE_STRUCT *)> call;
    // The commands in the order they must go out. The size of this list also sets how many answers
    // the test queues.
    std::vector<Sent> sent;
};

// Short names that keep the rows of the table below readable.
const Direction in = Direction::in;
const Direction out = Direction::out;

TEST_F(PlextorOptions, EachExportSendsItsCommands) {
    // Places for the queries to write to. Their contents are not checked in this test.
    int a, b, c;
    unsigned char state[8];
    // This query asks for its 8 bytes in byte 9, while the change command that follows it has the
    // length in byte 10. The setters send the same query first, so the three rows that need it
    // share this constant.
    const Bytes query_hide_cdr{0xE9, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0x08, 0x00, 0};
    // The arguments are chosen to show how they are reduced. On/off arguments such as 5, 7 or 9
    // must be sent as a plain 1, and wider numbers keep their low byte, as 0x184 does in becoming
    // 0x84. The two GigaRec queries send identical commands and differ just in what they take from
    // the answer.
    const CommandCase cases[] = {
        {"test write on (5)",
         [](DRIVE_STRUCT *d) { return plextor_set_testwrite(d, 5); },
         {{{0xE9, 0x10, 0x21, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, in, 0}}},
        {"test write off",
         [](DRIVE_STRUCT *d) { return plextor_set_testwrite(d, 0); },
         {{{0xE9, 0x10, 0x21, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, in, 0}}},
        {"test write query",
         [&](DRIVE_STRUCT *d) { return plextor_get_testwrite(d, &a); },
         {{{0xE9, 0x00, 0x21, 0x00, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"GigaRec 0.9x, low byte only",
         [](DRIVE_STRUCT *d) { return plextor_set_gigarec(d, 0x184); },
         {{{0xE9, 0x10, 0x04, 0x00, 0x84, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"current GigaRec",
         [&](DRIVE_STRUCT *d) { return plextor_get_current_gigarec_setting(d, &a); },
         {{{0xE9, 0x00, 0x04, 0x00, 0x00, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"disc GigaRec",
         [&](DRIVE_STRUCT *d) { return plextor_get_disc_gigarec_setting(d, &a); },
         {{{0xE9, 0x00, 0x04, 0x00, 0x00, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"PoweRec on",
         [](DRIVE_STRUCT *d) { return plextor_set_powerrec(d, 2, nullptr); },
         {{{0xED, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0}, in, 8}}},
        {"PoweRec off",
         [](DRIVE_STRUCT *d) { return plextor_set_powerrec(d, 0, nullptr); },
         {{{0xED, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0}, in, 8}}},
        {"PoweRec query",
         [&](DRIVE_STRUCT *d) { return plextor_get_powerrec(d, &a, &b); },
         {{{0xED, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0}, in, 8}}},
        {"hide CD-R query, length in byte 9",
         [&](DRIVE_STRUCT *d) { return plextor_get_hidecdr_singlesession(d, &a, &b); },
         {{query_hide_cdr, in, 8}}},
        {"hide CD-R and single session both on",
         [](DRIVE_STRUCT *d) { return plextor_set_hidecdr_singlesession(d, 1, 9); },
         {{query_hide_cdr, in, 8}, {{0xE9, 0x10, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"single session alone",
         [](DRIVE_STRUCT *d) { return plextor_set_hidecdr_singlesession(d, 0, 1); },
         {{query_hide_cdr, in, 8}, {{0xE9, 0x10, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"SpeedRead on",
         [](DRIVE_STRUCT *d) { return plextor_set_speedread(d, 7); },
         {{{0xE9, 0x10, 0xBB, 0x01, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"SpeedRead off",
         [](DRIVE_STRUCT *d) { return plextor_set_speedread(d, 0); },
         {{{0xE9, 0x10, 0xBB, 0x00, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"SpeedRead query",
         [&](DRIVE_STRUCT *d) { return plextor_get_speedread(d, &a); },
         {{{0xE9, 0x00, 0xBB, 0x00, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"SilentMode state",
         [&](DRIVE_STRUCT *d) { return plextor_get_silent_mode_state(d, state); },
         {{{0xE9, 0x00, 0x08, 0x04, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"tray speed with flag: mode or 2, a in byte 6, b in byte 4",
         [](DRIVE_STRUCT *d) {
             // 0x111 is cut to 0x11 and lands in byte 6, while 0x22 goes into byte 4, so the two
             // speeds are swapped compared with the argument order. The mode in byte 3 is 1 with
             // the flag's bit 2 set, which makes 3.
             return plextor_set_silent_mode_tray_speed(d, 0x111, 0x22, 0x01, 1);
         },
         {{{0xE9, 0x00, 0x07, 0x03, 0x22, 0x00, 0x11, 0, 0, 0, 0, 0}, out, 0}}},
        {"tray speed without flag",
         [](DRIVE_STRUCT *d) {
             // Without the flag the mode goes out as given, cut to a byte: 0x102 becomes 0x02.
             return plextor_set_silent_mode_tray_speed(d, 0x40, 0x80, 0x102, 0);
         },
         {{{0xE9, 0x00, 0x07, 0x02, 0x80, 0x00, 0x40, 0, 0, 0, 0, 0}, out, 0}}},
        {"disc speed with flag on mode 1",
         [](DRIVE_STRUCT *d) {
             // Unlike the tray command, the disc command keeps its values in argument order in
             // bytes 4 to 6. The flag is joined by OR, so mode 1 becomes 3, and mode 2 in the next
             // row stays 2 instead of becoming 4.
             return plextor_set_silent_mode_disc_speed(d, 0x11, 0x22, 0x33, 1, 1);
         },
         {{{0xE9, 0x00, 0x06, 0x03, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0}, out, 0}}},
        {"disc speed with flag on mode 2",
         [](DRIVE_STRUCT *d) { return plextor_set_silent_mode_disc_speed(d, 1, 2, 3, 2, 1); },
         {{{0xE9, 0x00, 0x06, 0x02, 0x01, 0x02, 0x03, 0, 0, 0, 0, 0}, out, 0}}},
        {"disable with flag",
         [](DRIVE_STRUCT *d) { return plextor_set_silent_mode_disable(d, 4); },
         {{{0xE9, 0x00, 0x06, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, out, 0},
          {{0xE9, 0x00, 0x07, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, out, 0}}},
        {"disable without flag",
         [](DRIVE_STRUCT *d) { return plextor_set_silent_mode_disable(d, 0); },
         {{{0xE9, 0x00, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, out, 0},
          {{0xE9, 0x00, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, out, 0}}},
        {"VariRec on, selector 1: 1 + 2",
         [](DRIVE_STRUCT *d) { return plextor_set_varirec(d, 1, 0x181, 0x205, 1); },
         {{{0xE9, 0x10, 0x02, 0x03, 0x81, 0x05, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"VariRec on, selector 2: 2 + 2, not 2 | 2",
         [](DRIVE_STRUCT *d) { return plextor_set_varirec(d, 1, 0, 4, 2); },
         {{{0xE9, 0x10, 0x02, 0x04, 0x00, 0x04, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"VariRec off, selector 1",
         [](DRIVE_STRUCT *d) { return plextor_set_varirec(d, 0, 3, 4, 1); },
         {{{0xE9, 0x10, 0x02, 0x01, 0x03, 0x04, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"VariRec query, selector 0",
         [&](DRIVE_STRUCT *d) { return plextor_get_varirec(d, &a, &b, &c, 0); },
         {{{0xE9, 0x00, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"VariRec query, selector 1",
         [&](DRIVE_STRUCT *d) { return plextor_get_varirec(d, &a, &b, &c, 1); },
         {{{0xE9, 0x00, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
        {"VariRec query, selector 2 keeps bit 1",
         [&](DRIVE_STRUCT *d) { return plextor_get_varirec(d, &a, &b, &c, 2); },
         {{{0xE9, 0x00, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0x08, 0}, in, 8}}},
    };
    for (const CommandCase &k : cases) {
        SCOPED_TRACE(k.name);
        layer.clear_log();
        // One good answer for each expected command. The state byte is 0, so the hide CD-R setters
        // start from both switches off.
        plextor->answer_n(k.sent.size(), good(option_answer(0x00)));
        EXPECT_EQ(k.call(drive()), 1);
        expect_sent(layer.commands(), k.sent);
    }
}

TEST_F(PlextorOptions, TestWriteIsAnyNonZeroStateByteAndZeroAfterFailure) {
    // 7 is a result that neither on nor off can give, so a getter that does not write its output
    // is noticed.
    int on = 7;
    // Bit 2 alone is enough to count as on, and the output is brought to 1 rather than passed
    // through as 4.
    plextor->answer(good(option_answer(0x04)));
    EXPECT_EQ(plextor_get_testwrite(drive(), &on), 1);
    EXPECT_EQ(on, 1);
    plextor->answer(good(option_answer(0x00)));
    EXPECT_EQ(plextor_get_testwrite(drive(), &on), 1);
    EXPECT_EQ(on, 0);
    // Set again so that the 0 expected after the failure must have been written by the failing
    // call.
    on = 7;
    plextor->answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_get_testwrite(drive(), &on), 0);
    EXPECT_EQ(on, 0);
}

TEST_F(PlextorOptions, GigaRecValuesAreTakenOnlyWhenTheirBitIsSet) {
    struct Case {
        // Bit 0 of the state byte marks the current ratio in byte 3 as valid, and bit 1 marks the
        // disc's ratio in byte 4. With 0x01 the disc byte 0x84 is ignored and the result is 0.
        // 0xFC has other bits set but neither of these, so both results are 0.
        uint8_t state, current_byte, disc_byte;
        int current, disc;
    } const cases[] = {
        {0x03, 0x83, 0x04, 0x83, 0x04},
        {0x01, 0x01, 0x84, 0x01, 0},
        {0x02, 0x02, 0x84, 0, 0x84},
        {0xFC, 0x02, 0x84, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.state));
        const Bytes answer = option_answer(k.state, {k.current_byte, k.disc_byte});
        int current = -1, disc = -1;
        // The same answer is queued twice because each getter sends a command of its own.
        plextor->answer(good(answer)).answer(good(answer));
        EXPECT_EQ(plextor_get_current_gigarec_setting(drive(), &current), 1);
        EXPECT_EQ(plextor_get_disc_gigarec_setting(drive(), &disc), 1);
        EXPECT_EQ(current, k.current);
        EXPECT_EQ(disc, k.disc);
    }
    int untouched = -1;
    // With no answer from the drive the output keeps its old value, which differs from a good
    // answer with the bit clear, where 0 is stored.
    plextor->answer(invalid_field_in_cdb()).answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_get_current_gigarec_setting(drive(), &untouched), 0);
    EXPECT_EQ(plextor_get_disc_gigarec_setting(drive(), &untouched), 0);
    EXPECT_EQ(untouched, -1);
}

TEST_F(PlextorOptions, PoweRecQueryGivesTheSignedUpperHalfAndTheChangeTheWholeField) {
    struct Case {
        Bytes field;
        // The field is big-endian in bytes 4 to 7. For FF F6 00 01 the upper half is 0xFFF6, which
        // is -10 as a signed 16-bit number, and the whole is stored with the same 32 bits in an
        // int.
        int upper_half, whole;
    } const cases[] = {
        {{0x00, 0x10, 0x00, 0x00}, 16, 1048576},
        {{0x1C, 0x20, 0x12, 0x34}, 7200, 0x1C201234},
        {{0xFF, 0xF6, 0x00, 0x01}, -10, static_cast<int>(0xFFF60001u)},
    };
    for (const Case &k : cases) {
        // Byte 2 is the state, and its value 0x01 is what makes the query report on.
        Bytes answer{0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0};
        std::copy(k.field.begin(), k.field.end(), answer.begin() + 4);
        int on = -1, value = 0, field = 0;
        plextor->answer(good(answer)).answer(good(answer));
        EXPECT_EQ(plextor_get_powerrec(drive(), &on, &value), 1);
        // The change command is answered with the same layout, and the setter passes on all 32
        // bits where the query gives the upper 16.
        EXPECT_EQ(plextor_set_powerrec(drive(), 1, &field), 1);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(value, k.upper_half);
        EXPECT_EQ(field, k.whole);
    }
    int on = -1, value = -1, field = -1;
    plextor->answer(good(option_answer(0x00)));
    EXPECT_EQ(plextor_get_powerrec(drive(), &on, &value), 1);
    EXPECT_EQ(on, 0);
    plextor->answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_set_powerrec(drive(), 1, &field), 0);
    // A rejected change leaves the caller's field as it was.
    EXPECT_EQ(field, -1);
}

TEST_F(PlextorOptions, HideCdrIsBitOneAndSingleSessionBitZero) {
    struct Case {
        // The state byte of the answer. 0xFC sets the six upper bits and must still read as both
        // off, so these getters test single bits, not the whole byte.
        uint8_t state;
        int hide, single;
    } const cases[] = {{0x00, 0, 0}, {0x01, 0, 1}, {0x02, 1, 0}, {0x03, 1, 1}, {0xFC, 0, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.state));
        int hide = -1, single = -1;
        plextor->answer(good(option_answer(k.state)));
        EXPECT_EQ(plextor_get_hidecdr_singlesession(drive(), &hide, &single), 1);
        EXPECT_EQ(hide, k.hide);
        EXPECT_EQ(single, k.single);
    }
}

// The one-bit setters query twice (once themselves, once through the
// combined setter) and keep the bit they do not change.
TEST_F(PlextorOptions, OneBitSettersKeepTheOtherBitAsRead) {
    struct Case {
        const char *name;
        std::function<int(DRIVE_STRUCT *)> call;
        // The state the drive answers to both queries, and byte 3 of the change command that must
        // follow. With 0x03 reported, hide off clears bit 1 and sends 0x01, and single off clears
        // bit 0 and sends 0x02.
        uint8_t reported, sent;
    } const cases[] = {
        {"hide on, single on", [](DRIVE_STRUCT *d) { return plextor_set_hidecdr(d, 1); }, 0x01,
         0x03},
        {"hide off, single on", [](DRIVE_STRUCT *d) { return plextor_set_hidecdr(d, 0); }, 0x03,
         0x01},
        {"single off, hide on", [](DRIVE_STRUCT *d) { return plextor_set_singlesession(d, 0); },
         0x03, 0x02},
        {"single on, hide off", [](DRIVE_STRUCT *d) { return plextor_set_singlesession(d, 1); },
         0x00, 0x01},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        layer.clear_log();
        // Two answers for the queries and one for the change. Both queries get the same state, so
        // it makes no difference here which of them supplies the kept bit.
        plextor->answer_n(3, good(option_answer(k.reported)));
        EXPECT_EQ(k.call(drive()), 1);
        const auto log = layer.commands();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].cdb(), log[1].cdb());
        // 0x00 in byte 1 marks a query and 0x10 a change, so nothing has been altered before the
        // third command.
        EXPECT_EQ(log[1].cdb()[1], 0x00);
        EXPECT_EQ(log[2].cdb(), (Bytes{0xE9, 0x10, 0x01, k.sent, 0, 0, 0, 0, 0, 0, 0x08, 0}));
    }
}

TEST_F(PlextorOptions, HideCdrSettersStopAtTheFirstFailedCommand) {
    struct Case {
        const char *name;
        std::function<int(DRIVE_STRUCT *)> call;
        // How many commands succeed before the failing one, and how many must be in the log. The
        // failing command is logged too, so the second number is one more than the first in each
        // case.
        size_t good_answers, sent;
    } const cases[] = {
        {"combined, query fails",
         [](DRIVE_STRUCT *d) { return plextor_set_hidecdr_singlesession(d, 1, 1); }, 0, 1},
        {"combined, change fails",
         [](DRIVE_STRUCT *d) { return plextor_set_hidecdr_singlesession(d, 1, 1); }, 1, 2},
        {"hide, first query fails", [](DRIVE_STRUCT *d) { return plextor_set_hidecdr(d, 1); }, 0,
         1},
        {"hide, second query fails", [](DRIVE_STRUCT *d) { return plextor_set_hidecdr(d, 1); }, 1,
         2},
        {"single, change fails", [](DRIVE_STRUCT *d) { return plextor_set_singlesession(d, 1); }, 2,
         3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        layer.clear_log();
        // With zero good answers the rejection is the first answer queued, so the very first query
        // meets it.
        plextor->answer_n(k.good_answers, good(option_answer(0x00))).answer(invalid_field_in_cdb());
        EXPECT_EQ(k.call(drive()), 0);
        EXPECT_EQ(layer.commands().size(), k.sent);
    }
}

TEST_F(PlextorOptions, SpeedReadIsBitZero) {
    int on = -1;
    // Bit 1 alone reads as off here, whereas the test write getter takes any bit that is set as
    // on.
    plextor->answer(good(option_answer(0x02)));
    EXPECT_EQ(plextor_get_speedread(drive(), &on), 1);
    EXPECT_EQ(on, 0);
    plextor->answer(good(option_answer(0x01)));
    EXPECT_EQ(plextor_get_speedread(drive(), &on), 1);
    EXPECT_EQ(on, 1);
}

TEST_F(PlextorOptions, SilentModeStateLandsUnclearedInTheCallersBuffer) {
    unsigned char state[8];
    // The pattern makes untouched bytes visible. The drive sends 4 of the 8 bytes, so the rest
    // must still be 0xAA; callers who need defined values have to clear the buffer themselves.
    std::memset(state, 0xAA, sizeof state);
    plextor->answer(good({0x00, 0x06, 0x03, 0x20}));
    EXPECT_EQ(plextor_get_silent_mode_state(drive(), state), 1);
    EXPECT_EQ(Bytes(state, state + 8), (Bytes{0x00, 0x06, 0x03, 0x20, 0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST_F(PlextorOptions, SilentModeDisableSendsNoTrayCommandAfterAFailedDiscCommand) {
    // The disc command goes first, and its failure ends the call, so one command is logged and the
    // tray keeps its setting.
    plextor->answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_set_silent_mode_disable(drive(), 1), 0);
    EXPECT_EQ(layer.commands().size(), 1u);
    plextor->answer(good()).answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_set_silent_mode_disable(drive(), 1), 0);
    // The log is not cleared in between: one command from the first call plus the disc and tray
    // commands of the second. When the tray command fails, the disc command has already been
    // carried out.
    EXPECT_EQ(layer.commands().size(), 3u);
}

TEST_F(PlextorOptions, VariRecAnswerGivesOnFromBitZeroAndValuesFromBytesThreeAndFive) {
    int on = -1, value1 = -1, value2 = -1;
    // The values start at byte 3, so 0x83 is in byte 3, 0x99 in byte 4 and 0x04 in byte 5. The
    // 0x99 must not appear in either output.
    plextor->answer(good(option_answer(0x03, {0x83, 0x99, 0x04})));
    EXPECT_EQ(plextor_get_varirec(drive(), &on, &value1, &value2, 0), 1);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(value1, 0x83);
    EXPECT_EQ(value2, 0x04);
    // Bit 1 is set and bit 0 is clear, which has to read as off.
    plextor->answer(good(option_answer(0x02, {0x01, 0x00, 0x02})));
    EXPECT_EQ(plextor_get_varirec(drive(), &on, &value1, &value2, 0), 1);
    EXPECT_EQ(on, 0);
}

TEST_F(PlextorOptions, QueriesWithNullOutputsStillAskTheDrive) {
    const std::function<int(DRIVE_STRUCT *)> queries[] = {
        [](DRIVE_STRUCT *d) { return plextor_get_testwrite(d, nullptr); },
        [](DRIVE_STRUCT *d) { return plextor_get_current_gigarec_setting(d, nullptr); },
        [](DRIVE_STRUCT *d) { return plextor_get_disc_gigarec_setting(d, nullptr); },
        [](DRIVE_STRUCT *d) { return plextor_get_powerrec(d, nullptr, nullptr); },
        [](DRIVE_STRUCT *d) { return plextor_set_powerrec(d, 1, nullptr); },
        [](DRIVE_STRUCT *d) { return plextor_get_hidecdr_singlesession(d, nullptr, nullptr); },
        [](DRIVE_STRUCT *d) { return plextor_get_speedread(d, nullptr); },
        [](DRIVE_STRUCT *d) { return plextor_get_varirec(d, nullptr, nullptr, nullptr, 0); },
    };
    for (const auto &query : queries) {
        // With every byte from the state on at 0xFF, the bits that mark a value as present are
        // set, so each call reaches the point where it would store its outputs and has to skip the
        // null ones.
        plextor->answer(good(option_answer(0xFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));
        EXPECT_EQ(query(drive()), 1);
    }
    // One command per call proves that a null output does not make the library skip asking the
    // drive.
    EXPECT_EQ(layer.commands().size(), std::size(queries));
}

TEST_F(PlextorOptions, FailedQueriesLeaveTheirOutputsUntouched) {
    // The three outputs are shared by the calls and not reset between them, so one stray write
    // would also fail the later rounds. The test write getter is not in the list because it stores
    // 0 on failure.
    int a = -1, b = -1, c = -1;
    const std::function<int(DRIVE_STRUCT *)> queries[] = {
        [&](DRIVE_STRUCT *d) { return plextor_get_powerrec(d, &a, &b); },
        [&](DRIVE_STRUCT *d) { return plextor_get_hidecdr_singlesession(d, &a, &b); },
        [&](DRIVE_STRUCT *d) { return plextor_get_speedread(d, &a); },
        [&](DRIVE_STRUCT *d) { return plextor_get_varirec(d, &a, &b, &c, 0); },
    };
    for (size_t i = 0; i < std::size(queries); ++i) {
        SCOPED_TRACE(i);
        plextor->answer(invalid_field_in_cdb());
        EXPECT_EQ(queries[i](drive()), 0);
        EXPECT_EQ(a, -1);
        EXPECT_EQ(b, -1);
        EXPECT_EQ(c, -1);
    }
}

}  // namespace
}  // namespace kelmora_test
