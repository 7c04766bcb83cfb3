// The simulated Plextor drive keeps what the library sets: each setter
// followed by its getter returns what was set.
#include <iterator>
#include <stdexcept>

#include "models/plextor_drive.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::Answer;
using kelmora_sim::Command;
using kelmora_sim::PlextorDrive;

// Calls go through the library to the simulated drive, and the tests also look at the model's own
// fields. That second look catches a setter and a getter that are wrong in the same way and so
// agree with each other.
class PlextorModel : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        auto &d = layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
        // The model goes into the drive before start(), so it is already in place when the tests
        // first use drive().
        model = &d.emplace<PlextorDrive>();
        start();
    }

    // The sense key and code of the last rejected command.
    std::pair<int, int> sense() const { return {drive()->sense_area[2], drive()->sense_area[12]}; }

    // Points into the object that emplace() created on the drive. The fixture does not own it and
    // must not delete it.
    PlextorDrive *model = nullptr;
};

// Sense key 5 is ILLEGAL REQUEST and code 0x24 is INVALID FIELD IN CDB in the SCSI standard.
const std::pair<int, int> invalid_field{0x05, 0x24};

TEST_F(PlextorModel, TestWriteSpeedReadAndPoweRecRoundTrip) {
    // Going 1, 0, 1 exercises a change in both directions, so a setter that can switch on but not
    // off fails in the second pass.
    for (int on : {1, 0, 1}) {
        SCOPED_TRACE(on);
        int got = -1, value = 0, field = 0;
        ASSERT_EQ(plextor_set_testwrite(drive(), on), 1);
        ASSERT_EQ(plextor_get_testwrite(drive(), &got), 1);
        EXPECT_EQ(got, on);
        EXPECT_EQ(model->test_write, on == 1);

        ASSERT_EQ(plextor_set_speedread(drive(), on), 1);
        ASSERT_EQ(plextor_get_speedread(drive(), &got), 1);
        EXPECT_EQ(got, on);

        ASSERT_EQ(plextor_set_powerrec(drive(), on, &field), 1);
        // The setter hands back the whole 32-bit field, while the getter below gives its upper 16
        // bits as a signed number. Both are compared with the same model field.
        EXPECT_EQ(field, static_cast<int>(model->powerrec_field));
        ASSERT_EQ(plextor_get_powerrec(drive(), &got, &value), 1);
        EXPECT_EQ(got, on);
        EXPECT_EQ(value, static_cast<int16_t>(model->powerrec_field >> 16));
    }
}

TEST_F(PlextorModel, GigaRecKeepsEveryCatalogueRatioAndReportsTheDiscsOwn) {
    // The ratios come from the library's own settings catalogue, so a ratio added there is tested
    // here without a change to this loop.
    for (int position = 0; position < get_number_of_settings(SETTING_GIGAREC_RATIO); ++position) {
        const int ratio = index_to_setting(SETTING_GIGAREC_RATIO, position);
        SCOPED_TRACE(setting_to_string(SETTING_GIGAREC_RATIO, ratio));
        int current = -1;
        ASSERT_EQ(plextor_set_gigarec(drive(), ratio), 1);
        ASSERT_EQ(plextor_get_current_gigarec_setting(drive(), &current), 1);
        EXPECT_EQ(current, ratio);
    }
    // The loop has just changed the current ratio many times, yet the disc's ratio is still 0: the
    // two are separate values, and setting one must not touch the other.
    int disc = -1;
    ASSERT_EQ(plextor_get_disc_gigarec_setting(drive(), &disc), 1);
    EXPECT_EQ(disc, 0);
    model->disc_gigarec = 0x84;
    ASSERT_EQ(plextor_get_disc_gigarec_setting(drive(), &disc), 1);
    EXPECT_EQ(disc, 0x84);

    EXPECT_EQ(plextor_set_gigarec(drive(), 0x05), 0);
    EXPECT_EQ(sense(), invalid_field);
    // The rejected 0x05 must leave the ratio from the loop's last pass in place. This ties the
    // line to the catalogue's order: 0x03 has to be its last entry.
    EXPECT_EQ(model->gigarec, 0x03);
}

TEST_F(PlextorModel, HideCdrAndSingleSessionChangeIndependently) {
    struct Step {
        const char *name;
        int (*call)(DRIVE_STRUCT *);
        // The state expected after the step. The steps share one drive and build on each other, so
        // reordering them changes what must be expected: "single on" gives 1, 1 because "hide on"
        // ran before it.
        int hide, single;
    } const steps[] = {
        {"hide on", [](DRIVE_STRUCT *d) { return plextor_set_hidecdr(d, 1); }, 1, 0},
        {"single on", [](DRIVE_STRUCT *d) { return plextor_set_singlesession(d, 1); }, 1, 1},
        {"hide off", [](DRIVE_STRUCT *d) { return plextor_set_hidecdr(d, 0); }, 0, 1},
        {"both", [](DRIVE_STRUCT *d) { return plextor_set_hidecdr_singlesession(d, 1, 0); }, 1, 0},
        {"single off", [](DRIVE_STRUCT *d) { return plextor_set_singlesession(d, 0); }, 1, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        int hide = -1, single = -1;
        ASSERT_EQ(s.call(drive()), 1);
        // Both switches are read back after each step, which shows that the one not named in the
        // call kept its value.
        ASSERT_EQ(plextor_get_hidecdr_singlesession(drive(), &hide, &single), 1);
        EXPECT_EQ(hide, s.hide);
        EXPECT_EQ(single, s.single);
    }
}

TEST_F(PlextorModel, VariRecKeepsOneSettingPerSelector) {
    // The last argument is the selector and the first after the drive is the on flag. Both
    // settings are stored before either is read, so a drive with a single shared slot would return
    // the second pair for selector 0.
    ASSERT_EQ(plextor_set_varirec(drive(), 1, 0x83, 0x04, 0), 1);
    ASSERT_EQ(plextor_set_varirec(drive(), 0, 0x02, 0x06, 1), 1);
    struct Case {
        int selector, on, value1, value2;
    } const cases[] = {{0, 1, 0x83, 0x04}, {1, 0, 0x02, 0x06}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.selector);
        int on = -1, value1 = -1, value2 = -1;
        ASSERT_EQ(plextor_get_varirec(drive(), &on, &value1, &value2, k.selector), 1);
        EXPECT_EQ(on, k.on);
        EXPECT_EQ(value1, k.value1);
        EXPECT_EQ(value2, k.value2);
    }
    // Selector 2 plus on makes 4, which is no selector the drive knows.
    EXPECT_EQ(plextor_set_varirec(drive(), 1, 0, 0, 2), 0);
    EXPECT_EQ(sense(), invalid_field);
}

TEST_F(PlextorModel, SilentModeStateShowsTheLimitsSetAndTheirRemoval) {
    unsigned char state[8];
    ASSERT_EQ(plextor_set_silent_mode_disc_speed(drive(), 0x08, 0x10, 0x04, 1, 1), 1);
    // The tray call comes after the disc call and with mode 0, so the state below also shows that
    // it leaves the disc's mode and limits alone.
    ASSERT_EQ(plextor_set_silent_mode_tray_speed(drive(), 0x30, 0x40, 0, 0), 1);
    ASSERT_EQ(plextor_get_silent_mode_state(drive(), state), 1);
    // Byte 2 is the disc mode, 1 with the flag's bit 2 added, giving 3. Bytes 3 to 5 are the disc
    // values and bytes 6 and 7 the tray values, in the order of the arguments.
    EXPECT_EQ(Bytes(state, state + 8), (Bytes{0, 0, 0x03, 0x08, 0x10, 0x04, 0x30, 0x40}));
    EXPECT_EQ(model->silent_mode.disc_mode, 0x03);
    EXPECT_EQ(model->silent_mode.tray_mode, 0x00);

    ASSERT_EQ(plextor_set_silent_mode_disable(drive(), 1), 1);
    ASSERT_EQ(plextor_get_silent_mode_state(drive(), state), 1);
    EXPECT_EQ(Bytes(state, state + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    // The report is all zeros although both stored modes are 2, so the modes have to be checked on
    // the model itself.
    EXPECT_EQ(model->silent_mode.disc_mode, 0x02);
    EXPECT_EQ(model->silent_mode.tray_mode, 0x02);
}

// The book type sub-page, sent to the model as the book type commands send it.
class PlextorBookTypePage : public testing::Test {
protected:
    // Runs one command block directly on the model, without the library or a drive in between. An
    // empty result fails the test through EXPECT, because ASSERT cannot be used in a function that
    // returns a value, and the caller then gets a default Answer.
    Answer send(Bytes cdb) {
        Command c;
        c.direction = kelmora_sim::Direction::in;
        c.cdb_length = static_cast<uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), c.cdb.begin());
        c.data = buffer;
        c.length = sizeof buffer;
        auto answer = model.execute(c);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(Answer{});
    }
    // Byte 1 is 0x00 for a query and 0x10 for a change, and byte 9 asks for 8 bytes, the size of
    // the buffer above.
    static Bytes read(uint8_t selector) {
        return {0xE9, 0x00, 0x22, selector, 0, 0, 0, 0, 0, 0x08, 0, 0};
    }
    // The new value travels in byte 5. The answer to a change has the same form as the answer to a
    // query.
    static Bytes set(uint8_t selector, uint8_t x) {
        return {0xE9, 0x10, 0x22, selector, 0, x, 0, 0, 0, 0x08, 0, 0};
    }

    PlextorDrive model;
    uint8_t buffer[8] = {};
};

TEST_F(PlextorBookTypePage, EachSelectorSetsItsOwnSwitch) {
    struct Step {
        Bytes cdb;
        bool plus_r, plus_r_dl;
        // Selector 0x0A shows up as bit 1 and selector 0x0E as bit 0, so with both on the byte is
        // 0x02 + 0x01 = 0x03. The expectations carry over from step to step.
        uint8_t byte2;
    } const steps[] = {
        {read(0x0A), false, false, 0x00},   {set(0x0A, 1), true, false, 0x02},
        {read(0x0E), true, false, 0x02},    {set(0x0E, 1), true, true, 0x03},
        {set(0x0A, 0), false, true, 0x01},  {read(0x0A), false, true, 0x01},
        {set(0x0E, 0), false, false, 0x00},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        const Answer answer = send(steps[i].cdb);
        ASSERT_EQ(answer.kind, Answer::Kind::good);
        ASSERT_EQ(answer.data.size(), 8u);
        EXPECT_EQ(answer.data[2], steps[i].byte2);
        EXPECT_EQ(model.plus_r_as_dvd_rom, steps[i].plus_r);
        EXPECT_EQ(model.plus_r_dl_as_dvd_rom, steps[i].plus_r_dl);
    }
}

TEST_F(PlextorBookTypePage, UnknownSelectorsAndValuesAreRejected) {
    // One case each for an unknown selector in a query, an unknown selector in a change, and a
    // value other than 0 or 1 for a known selector.
    for (const Bytes &cdb : {read(0x0B), set(0x00, 1), set(0x0A, 2)}) {
        const Answer answer = send(cdb);
        EXPECT_EQ(answer.kind, Answer::Kind::check_condition);
        EXPECT_EQ(answer.sense[2], 0x05);
        EXPECT_EQ(answer.sense[12], 0x24);
    }
    EXPECT_FALSE(model.plus_r_as_dvd_rom);
}

// An empty optional means that the model does not handle the opcode, which differs from an answer
// that rejects the command.
TEST_F(PlextorBookTypePage, CommandsOfOtherModelsAreLeftToThem) {
    Command c;
    for (uint8_t opcode : {0x00, 0x12, 0x25, 0x46, 0xFA, 0xE8}) {
        c.cdb[0] = opcode;
        EXPECT_FALSE(model.execute(c).has_value()) << int(opcode);
    }
}

TEST(PlextorDriveModel, DatabaseSizeIsLimitedToWhatTheHeaderCounts) {
    // 0 and 255 are the ends of the accepted range. One more throws instead of being cut down to a
    // smaller size.
    EXPECT_EQ(PlextorDrive(0).autostrategy_database.size(), 0u);
    EXPECT_EQ(PlextorDrive(255).autostrategy_database.size(), 255u);
    EXPECT_THROW(PlextorDrive(256), std::invalid_argument);
}

}  // namespace
}  // namespace kelmora_test
