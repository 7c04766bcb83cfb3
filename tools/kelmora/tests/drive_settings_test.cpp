// Commands that change a drive: what the drive receives, and what the user
// sees after the tool has read the setting back.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "tool_runner.h"

namespace kelmora_tool_test {
namespace {

// Runs the command-line tool against simulated drives and checks three things: the command bytes a
// drive got, the exit code and error line, and the values printed. The changes that succeed are
// rows of one table, which a single parameterized test sends through simulate() and then compares
// with the command log and the printed fields. The separate tests below cover queries, refusals,
// defaults, drives that do not answer, JSON and replay. Across the tests, exit code 3 stands for a
// drive that refused, was not ready, did not answer or did not keep the value asked for.
struct Change {
    // Becomes the last part of the test's name, so it must be unique in the table and hold letters
    // and digits only, as GoogleTest demands.
    const char *name;
    std::vector<std::string> args;
    // Compared with every command in the log, the reads included, so a command that strays to
    // another drive fails the row. The rows pair -d 0, 1 and 2 with 0:0:0, 0:1:0 and 0:2:0, and -d
    // 3 and 4 with 1:0:0 and 1:1:0.
    const char *address;   // of the drive that must receive the command
    // Must match a logged command in full, length included. Other commands, such as the reads
    // around the change, may be in the log as well.
    const char *cdb;       // the command that carries the change, sent once
    const char *data_out;  // its parameter bytes, or ""
    // Need not name the setting that was changed: the CdSpeed row names a read speed and checks
    // the write speed, to show that it was left alone.
    const char *label;     // the line that shows the result
    // The whole text of the field, compared exactly. It is what the drive reports after the
    // change, which can differ from the argument.
    const char *value;
};

// Numbers in the bytes can be checked by hand. LG book types sit in the high four bits of a byte:
// 00 E0 sets DVD+R to 0 (DVD-ROM) and sends DVD+R DL again as 14, its present value. Speeds are
// big-endian kB/s: 1764 is 06 E4, 5540 is 15 A4 and 22160 is 56 90. In the streaming rows 23 05 3F
// is 2295103, the last block, each speed is followed by 03 E8 (1000, the time in ms), and 1C in
// the command is the length of the 28 parameter bytes.
const Change changes[] = {
    {"LgBookTypeTemporary", {"booktype", "set", "-d", "1", "--temporary", "--plus-r", "DVD-ROM"}, "0:1:0",
     "FC 00 2B 52 54 42 00 00 04 00", "00 E0 00 00", "DVD+R", "DVD-ROM (0)"},
    {"PlextorBookType", {"booktype", "set", "-d", "0", "--plus-r", "dvd-rom"}, "0:0:0",
     "E9 10 22 0A 00 01 00 00 00 08 00 00", "", "DVD+R", "DVD-ROM (0)"},
    {"BenqBookTypeOfDualLayer", {"booktype", "set", "-d", "3", "--plus-r-dl", "DVD-ROM"}, "1:0:0",
     "FE 05 01 01 00 00 00 00 00 00 00 00", "", "DVD+R DL", "DVD-ROM (0)"},
    {"NecBookTypeThroughThePermanentPair", {"booktype", "set", "-d", "2", "--plus-rw", "DVD-ROM"}, "0:2:0",
     "C9 03 01 00 42 54 59 50 45 00 00 00", "", "DVD+RW", "DVD-ROM (0)"},
    {"NecBookTypeDefault", {"booktype", "set", "-d", "2", "--temporary", "--plus-r", "default"}, "0:2:0",
     "C9 03 00 F0 42 54 59 50 45 00 00 00", "", "DVD+R",
     "<b0rked> (15): what default leaves on NEC drives, the media's own book type"},
    {"GigaRec", {"plextor", "set", "gigarec", "1.2x"}, "0:0:0",
     "E9 10 04 00 01 00 00 00 00 00 08 00", "", "GigaRec", "1.2x"},
    {"GigaRecBelowOne", {"plextor", "set", "gigarec", "0.9X"}, "0:0:0",
     "E9 10 04 00 84 00 00 00 00 00 08 00", "", "GigaRec", "0.9x"},
    {"VariRecDvdOn", {"plextor", "set", "varirec-dvd", "on", "--power", "-2", "--strategy", "5"}, "0:0:0",
     "E9 10 02 03 82 05 00 00 00 00 08 00", "", "VariRec DVD", "on, power -2, strategy 5"},
    {"VariRecCdOff", {"plextor", "set", "varirec-cd", "off"}, "0:0:0",
     "E9 10 02 00 00 00 00 00 00 00 08 00", "", "VariRec CD", "off"},
    {"SilentModeDiscSpeeds",
     {"plextor", "set", "silentmode", "on", "--cd-read", "24x CAV", "--cd-write", "24x P-CAV", "--dvd-read", "8x CAV"},
     "0:0:0", "E9 00 06 01 02 05 02 00 00 00 00 00", "", "SilentMode",
     "on, CD read 24x CAV, CD write 24x P-CAV, DVD read 8x CAV"},
    {"SilentModeTraySpeeds",
     {"plextor", "set", "silentmode", "on", "--cd-read", "4x CLV", "--cd-write", "8x CLV", "--dvd-read", "2x CLV",
      "--tray-load", "3", "--tray-eject", "4"},
     "0:0:0", "E9 00 07 01 04 00 03 00 00 00 00 00", "", "SilentMode",
     "on, CD read 4x CLV, CD write 8x CLV, DVD read 2x CLV, tray load 3, tray eject 4"},
    {"SilentModeOff", {"plextor", "set", "silentmode", "off"}, "0:0:0",
     "E9 00 07 00 00 00 00 00 00 00 00 00", "", "SilentMode", "off"},
    {"HideCdr", {"plextor", "set", "hidecdr", "on"}, "0:0:0",
     "E9 10 01 02 00 00 00 00 00 00 08 00", "", "Hide CD-R", "on"},
    {"SingleSession", {"plextor", "set", "singlesession", "yes"}, "0:0:0",
     "E9 10 01 01 00 00 00 00 00 00 08 00", "", "Single session", "on"},
    {"PlextorTestWrite", {"plextor", "set", "testwrite", "on"}, "0:0:0",
     "E9 10 21 01 00 00 00 00 00 00 00 00", "", "Test write", "on"},
    {"SpeedRead", {"plextor", "set", "speedread", "on"}, "0:0:0",
     "E9 10 BB 01 00 00 00 00 00 00 08 00", "", "SpeedRead", "on"},
    {"PoweRecOff", {"plextor", "set", "powerrec", "off"}, "0:0:0",
     "ED 10 00 00 00 00 00 00 00 08 00 00", "", "PoweRec", "off (value 7200)"},
    {"AutoStrategyMode", {"plextor", "set", "autostrategy", "3"}, "0:0:0",
     "E4 00 13 00 00 00 00 00 00 00 08 00", "", "AutoStrategy mode", "3"},
    {"BenqWopcOff", {"benq", "set", "wopc", "off"}, "1:0:0",
     "FD FB 42 45 4E 51 03 00 00 01 00 00", "", "WOPC", "off"},
    {"BenqSpeedLimitOn", {"benq", "set", "speedlimit", "on"}, "1:0:0",
     "FD FB 42 45 4E 51 01 00 00 01 00 00", "", "Speed limit", "on"},
    // The speed not named goes out as the drive reports it now (7056 kB/s
    // for writing), so that it stays as it was.
    {"CdSpeed", {"speed", "-d", "4", "--cd", "--read", "1764"}, "1:1:0",
     "BB 01 06 E4 1B 90 00 00 00 00 00 00", "", "Write speed", "7056 kB/s (40.0x CD)"},
    // The plain drive writes CDs at 40x at most.
    {"CdSpeedAboveTheDrive", {"speed", "-d", "4", "--cd", "--read", "8000", "--write", "8000"}, "1:1:0",
     "BB 01 1F 40 1F 40 00 00 00 00 00 00", "", "Write speed", "7056 kB/s (40.0x CD)"},
    // End LBA: the capacity of the DVD+R, 2295104, less one.
    {"Streaming", {"speed", "--read", "5540", "--write", "11080"}, "0:0:0",
     "B6 00 00 00 00 00 00 00 00 00 1C 00",
     "00 00 00 00 00 00 00 00 00 23 05 3F 00 00 15 A4 00 00 03 E8 00 00 2B 48 00 00 03 E8", "Read speed",
     "5540 kB/s (4.0x DVD)"},
    // One speed named: the other is the drive's current one, 22160 kB/s, in
    // its place (not the library's 22000 or 25000).
    {"StreamingReadOnly", {"speed", "--read", "5540"}, "0:0:0", "B6 00 00 00 00 00 00 00 00 00 1C 00",
     "00 00 00 00 00 00 00 00 00 23 05 3F 00 00 15 A4 00 00 03 E8 00 00 56 90 00 00 03 E8", "Write speed",
     "22160 kB/s (16.0x DVD)"},
    {"StreamingWriteOnly", {"speed", "--write", "5540"}, "0:0:0", "B6 00 00 00 00 00 00 00 00 00 1C 00",
     "00 00 00 00 00 00 00 00 00 23 05 3F 00 00 56 90 00 00 03 E8 00 00 15 A4 00 00 03 E8", "Read speed",
     "22160 kB/s (16.0x DVD)"},
    {"Eject", {"eject", "-d", "4"}, "1:1:0", "1B 01 00 00 02 00", "", "Tray", "opened"},
    {"Load", {"load", "-d", "4"}, "1:1:0", "1B 01 00 00 03 00", "", "Tray", "closed, disc loaded"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Change.
// Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const Change &c, std::ostream *out) { *out << c.name; }

// ToolTest supplies simulate() and the other helpers; WithParamInterface adds GetParam() to a
// fixture that is not itself parameterized.
class DriveChange : public ToolTest, public ::testing::WithParamInterface<Change> {};

TEST_P(DriveChange, ReachesTheDriveAndIsShown) {
    const Change &c = GetParam();
    const Outcome r = simulate(c.args);
    // Stops the row here when the tool failed, since the log and the fields would then only add
    // misleading failures.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Exactly one: zero means that the change never went out, two that it was repeated.
    EXPECT_EQ(r.count(hex(c.cdb)), 1u) << r.out;
    for (const LoggedCommand &command : r.log) {
        EXPECT_EQ(command.address, c.address);
        // Parameter bytes are compared for the change alone; those of other commands are left
        // open. A row with "" also checks that its change carried none.
        if (command.cdb == hex(c.cdb)) {
            EXPECT_EQ(command.data_out, hex(c.data_out));
        }
    }
    // Shows that the value comes from the drive and is no echo of the argument: in
    // CdSpeedAboveTheDrive 8000 is sent and 7056 must be shown.
    EXPECT_EQ(r.field(c.label), c.value) << r.out;
}

// The lambda turns the row's name into the test's name, so one row can be run alone, for example
// as Command/DriveChange.ReachesTheDriveAndIsShown/GigaRec.
INSTANTIATE_TEST_SUITE_P(Command, DriveChange, ::testing::ValuesIn(changes),
                         [](const ::testing::TestParamInfo<Change> &info) { return info.param.name; });

using DriveSettings = ToolTest;

// The LG drive answers the first query, so the log must hold that one command and no attempt with
// another maker's.
TEST_F(DriveSettings, BookTypeGetThroughTheTemporaryPairAsksLgFirst) {
    const Outcome r = simulate({"booktype", "get", "-d", "1", "--temporary"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].cdb, hex("FA 00 00 00 00 00 00 00 04 00"));
    EXPECT_EQ(r.log[0].direction, "in");
    EXPECT_EQ(r.log[0].length, 4u);
    // Compared as a whole, which also fixes the order of the lines and the width of the label
    // column. The 10 and 14 come from the answer bytes A0 and E0, whose high four bits are the
    // codes. DVD+RW has no setting here and must appear as unsupported, not be left out.
    EXPECT_EQ(r.out,
              "Drive:                      drive 1 (LG DVD-RAM SIM4167 DL13)\n"
              "Setting:                    temporary\n"
              "DVD+R:                      DVD+R (10)\n"
              "DVD+R DL:                   DVD+R DL (14)\n"
              "DVD+RW:                     unsupported (-2)\n");
}

// Without --temporary the tool asks for the permanent setting, which this drive rejects. The error
// must lead the user to the option that does work on it.
TEST_F(DriveSettings, PermanentBookTypeOnLgIsRejectedWithAHint) {
    const Outcome r = simulate({"booktype", "get", "-d", "1"});
    EXPECT_EQ(r.exit_code, 3);
    ASSERT_EQ(r.err_lines().size(), 1u);
    EXPECT_NE(r.err.find("reading the permanent book type failed: invalid operation command opcode"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--temporary"), std::string::npos);
}

TEST_F(DriveSettings, PlextorRefusesOtherBookTypesWithoutSendingAChange) {
    // Plextor drives write DVD-ROM or the media's own type; the dispatcher
    // then tries BenQ and NEC, which the drive rejects.
    const Outcome r = simulate({"booktype", "set", "-d", "0", "--plus-r", "DVD-R"});
    EXPECT_EQ(r.exit_code, 3);
    // E9 10 opens the Plextor book type change, as in the PlextorBookType row, while E9 00 is the
    // query. Queries are allowed here, the change is not.
    for (const LoggedCommand &c : r.log) EXPECT_FALSE(c.cdb[0] == 0xE9 && c.cdb[1] == 0x10);
    // The sense is the NEC command's; the line says what the Plextor drive takes.
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("; Plextor drives write DVD-ROM or the media's own type only"), std::string::npos) << r.err;
    // The LG commands belong to the temporary setting, so an error about the permanent one must
    // not bring them up.
    EXPECT_EQ(r.err.find("LG"), std::string::npos) << r.err;
}

TEST_F(DriveSettings, BookTypeForAMediaWithoutASettingIsRefusedBeforeAnyWrite) {
    // The Plextor drive has no DVD+RW setting: nothing is written, not even
    // the DVD+R and DVD+R DL values that an unchanged set rewrites.
    const Outcome r = simulate({"booktype", "set", "-d", "0", "--plus-rw", "DVD-ROM"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kelmora: drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) has no permanent book type setting for DVD+RW; "
              "it has one for DVD+R and DVD+R DL\n");
    // Two reads and nothing more: byte 3 names the media by its book type code, 0A (10) for DVD+R
    // and 0E (14) for DVD+R DL. The tool has to read before it can tell which media have a
    // setting, so an empty log is not expected.
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0].cdb, hex("E9 00 22 0A 00 00 00 00 00 08 00 00"));
    EXPECT_EQ(r.log[1].cdb, hex("E9 00 22 0E 00 00 00 00 00 08 00 00"));
}

// The drive accepts the command, so the error can come only from comparing the value read back
// with the one asked for.
TEST_F(DriveSettings, BookTypeTheDriveDoesNotReportAfterTheChangeIsAnError) {
    // The BenQ drive has no byte for DVD-RAM and writes DVD-ROM instead.
    const Outcome r = simulate({"booktype", "set", "-d", "3", "--plus-r", "DVD-RAM"});
    EXPECT_EQ(r.exit_code, 3);
    // Names both values with their codes, 0 as reported and 1 as requested, so the user learns
    // what the drive is set to now.
    EXPECT_EQ(r.err,
              "kelmora: drive 3 (BENQ DVD DD DW S1640 BSLB) took the change but reports DVD+R as DVD-ROM (0), "
              "not DVD-RAM (1)\n");
    // The counterpart: a book type the drive does have succeeds on the same drive and media, so
    // the failure above is due to DVD-RAM and not to the setting.
    EXPECT_EQ(simulate({"booktype", "set", "-d", "3", "--plus-r", "DVD-R"}).exit_code, 0);
}

TEST_F(DriveSettings, DriveWithoutABookTypeSettingIsToldWhoseCommandsSetIt) {
    // Both actions must end in the same explanation, since set reads the present values first and
    // fails at that step.
    for (const char *action : {"get", "set"}) {
        SCOPED_TRACE(action);
        std::vector<std::string> args = {"booktype", action, "-d", "4"};
        // Only set takes a media and a book type to write.
        if (std::string(action) == "set") args.insert(args.end(), {"--plus-r", "DVD-ROM"});
        const Outcome r = simulate(args);
        EXPECT_EQ(r.exit_code, 3);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        // The search text starts in the middle of the line, which leaves the words before it open
        // and lets one check serve both actions.
        EXPECT_NE(r.err.find("book type failed: invalid operation command opcode (sense key 5, ASC 0x20, ASCQ 0x00); "
                             "the book type is set with Plextor, LG, NEC and BenQ commands, and this drive took none "
                             "of them\n"),
                  std::string::npos)
            << r.err;
        // Nothing was written: the settings could not even be read.
        for (const LoggedCommand &c : r.log) EXPECT_NE(c.cdb[0], 0xFE);
    }
}

TEST_F(DriveSettings, TemporaryBookTypeOnADriveWithOnlyAPermanentOneGetsAHint) {
    // Drive 0 is the Plextor drive and drive 3 the BenQ one.
    for (const char *drive : {"0", "3"}) {
        SCOPED_TRACE(drive);
        const Outcome r = simulate({"booktype", "get", "--temporary", "-d", drive});
        EXPECT_EQ(r.exit_code, 3);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("drives keep a permanent setting only (leave out --temporary)\n"), std::string::npos)
            << r.err;
    }
}

// The benq half tells most: a tool that simply took the first drive would pick drive 0, which is
// also the right answer for plextor.
TEST_F(DriveSettings, MakerCommandsGoToThatMakersFirstDriveByDefault) {
    const Outcome benq = simulate({"benq", "set", "testwrite", "on"});
    ASSERT_EQ(benq.exit_code, 0) << benq.err;
    EXPECT_EQ(benq.field("Drive"), "drive 3 (BENQ DVD DD DW S1640 BSLB)");
    const Outcome plextor = simulate({"plextor", "get", "tla"});
    ASSERT_EQ(plextor.exit_code, 0) << plextor.err;
    EXPECT_EQ(plextor.field("TLA"), "0308");
    // Finding the maker's drive must add no command of its own to the log.
    ASSERT_EQ(plextor.log.size(), 1u);
    EXPECT_EQ(plextor.log[0].address, "0:0:0");
    EXPECT_EQ(plextor.log[0].cdb, hex("F1 00 00 00 00 00 00 00 00 80 00 00"));
}

TEST_F(DriveSettings, PlextorShowListsEveryOptionWithCatalogueTexts) {
    const Outcome r = simulate({"plextor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Checks that each option has a value, not which one. A new option needs its label added here
    // to be covered.
    for (const char *label : {"Test write", "GigaRec", "GigaRec of the disc", "VariRec CD", "VariRec DVD", "PoweRec",
                              "Hide CD-R", "Single session", "SpeedRead", "SilentMode", "SilentMode state", "AutoStrategy mode",
                              "AutoStrategy database", "TLA"})
        EXPECT_NE(r.field(label), "") << label;
    // Only queries: every 0xE9 and 0xED command is the query form.
    for (const LoggedCommand &c : r.log) {
        if (c.cdb[0] == 0xE9 || c.cdb[0] == 0xED) {
            EXPECT_EQ(c.cdb[1], 0x00);
        }
    }
}

// A show that gets no answer to any option is an error, not an empty list.
TEST_F(DriveSettings, ShowOnADriveOfAnotherMakerIsRejected) {
    const Outcome r = simulate({"plextor", "show", "-d", "4"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("answered no Plextor option"), std::string::npos) << r.err;
}

TEST_F(DriveSettings, TestUnitReadyShowsTheSenseCodesAndTheirMeaning) {
    const Outcome r = simulate({"tur", "-d", "2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.log.size(), 1u);
    // TEST UNIT READY is six zero bytes and moves no data, hence the direction "none" below.
    EXPECT_EQ(r.log[0].cdb, hex("00 00 00 00 00 00"));
    EXPECT_EQ(r.log[0].direction, "none");
    EXPECT_EQ(r.field("Ready"), "yes");
    // The sense is shown for a ready drive too, where key and codes are all zero.
    EXPECT_EQ(r.field("Sense key"), "0");
    EXPECT_EQ(r.field("ASC/ASCQ"), "0x00/0x00");
    EXPECT_EQ(r.field("Meaning"), "No additional sense information");
}

// Here the drive does answer, with sense data. The fields still go to standard output, while
// standard error carries the same facts in one line.
TEST_F(DriveSettings, TestUnitReadyWithTheTrayOpenIsExitCodeThree) {
    const Outcome r = simulate({"--sim-open-tray", "4", "tur", "-d", "4"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.field("Ready"), "no");
    EXPECT_EQ(r.field("Sense key"), "2");
    EXPECT_EQ(r.field("ASC/ASCQ"), "0x3A/0x02");
    EXPECT_EQ(r.field("Meaning"), "Medium not present - tray open");
    EXPECT_EQ(r.err,
              "kelmora: drive 4 (SIMDRIVE DVD-RW SD-1610 1.00) is not ready: Medium not present - tray open "
              "(sense key 2, ASC 0x3A, ASCQ 0x02)\n");
}

TEST_F(DriveSettings, TestUnitReadyOfADriveThatIsGoneIsNeverReady) {
    const Outcome r = simulate({"--sim-unplug", "4", "tur", "-d", "4"});
    EXPECT_EQ(r.exit_code, 3);
    // The command is logged although no answer came, so the log shows what was tried.
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].cdb, hex("00 00 00 00 00 00"));
    // The absence of sense data must not be taken for sense key 0, which is what a ready drive
    // shows.
    EXPECT_EQ(r.field("Ready"), "no");
    // A drive that did not answer filled no sense: none is shown.
    EXPECT_EQ(r.out.find("Sense key"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ASC/ASCQ"), std::string::npos) << r.out;
    EXPECT_EQ(r.field("Meaning"), "selection time-out (host adapter status 0x11)");
    EXPECT_EQ(r.err,
              "kelmora: drive 4 (SIMDRIVE DVD-RW SD-1610 1.00) is not ready: selection time-out (host adapter "
              "status 0x11)\n");

    // Any other command's error line names the transport failure, not an empty sense.
    const Outcome show = simulate({"--sim-unplug", "0", "plextor", "show", "-d", "0"});
    // The plextor command on the same kind of failure: the cause must be the transport's, and the
    // text for sense 00/00 must not appear in its place.
    EXPECT_EQ(show.exit_code, 3);
    EXPECT_NE(show.err.find(": selection time-out (host adapter status 0x11)"), std::string::npos) << show.err;
    EXPECT_EQ(show.err.find("No additional sense information"), std::string::npos) << show.err;
}

TEST_F(DriveSettings, SpeedWithoutValuesOnlyReadsThem) {
    const Outcome r = simulate({"speed", "-d", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One MODE SENSE of the capabilities page for both speeds, the rest
    // identifies the disc for the multiples; nothing is set.
    EXPECT_EQ(r.count(hex("5A 00 2A 00 00 00 00 08 00 00")), 1u);
    // B6 and BB are the two commands that set speeds, SET STREAMING and SET CD SPEED; neither may
    // be sent when no speed was named.
    for (const LoggedCommand &c : r.log) {
        EXPECT_NE(c.cdb[0], 0xB6);
        EXPECT_NE(c.cdb[0], 0xBB);
    }
    // Multiples are counted from 1x of the disc in the drive: 7056 / 40 is 176.4 kB/s, the CD
    // rate.
    EXPECT_EQ(r.field("Read speed"), "7056 kB/s (40.0x CD)");
    EXPECT_EQ(r.field("Write speed"), "7056 kB/s (40.0x CD)");
}

TEST_F(DriveSettings, SpeedShowsTheWriteSpeedTheDriveSelected) {
    const Outcome r = simulate({"speed", "--write", "5540"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The read speed was not named and keeps its value. 1x DVD is 1385 kB/s here, so 22160 is
    // 16.0x and 5540 is 4.0x.
    EXPECT_EQ(r.field("Read speed"), "22160 kB/s (16.0x DVD)");
    EXPECT_EQ(r.field("Write speed"), "5540 kB/s (4.0x DVD)");
    // Without a disc there is no 1x to count in.
    const Outcome open = simulate({"--sim-open-tray", "4", "speed", "-d", "4"});
    ASSERT_EQ(open.exit_code, 0) << open.err;
    // The same 7056 as with a disc, but without the multiple in brackets. The open tray is no
    // error for this command.
    EXPECT_EQ(open.field("Read speed"), "7056 kB/s");
}

// A drive that is gone ends every command with exit code 3 and the transport
// failure; `speed` claims nothing of speeds it never read and sets none.
TEST_F(DriveSettings, EveryCommandOnADriveThatIsGoneExitsWithThree) {
    // Mixes queries, changes and a scan, because each must end in the same way when the drive is
    // gone.
    const std::vector<std::vector<std::string>> commands = {
        {"speed"}, {"speed", "--read", "1000"}, {"speed", "--write", "1000", "--cd"}, {"tur"}, {"eject"}, {"load"},
        {"booktype", "get"}, {"plextor", "get", "silentmode"}, {"benq", "get", "wopc"}, {"scan", "pi", "-n", "3"},
    };
    for (const std::vector<std::string> &command : commands) {
        std::vector<std::string> args{"--sim-unplug", "0"};
        args.insert(args.end(), command.begin(), command.end());
        // The drive has to be named: benq alone would go to drive 3, which is still connected, and
        // the command would not meet the failure.
        args.insert(args.end(), {"-d", "0"});
        SCOPED_TRACE(command.back());
        const Outcome r = simulate(args);
        EXPECT_EQ(r.exit_code, 3);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        const std::string ending = ": selection time-out (host adapter status 0x11)";
        // Compares the end of the line with the 47 characters of the ending. The min keeps the
        // start from wrapping below zero: a line of 60 characters is cut at 13, one of 30 is
        // compared whole and fails the check instead of making substr throw.
        EXPECT_EQ(r.err_lines()[0].substr(r.err_lines()[0].size() - std::min(r.err_lines()[0].size(), ending.size())),
                  ending);
        // A speed that could not be read must not be listed as one the drive does not report.
        EXPECT_EQ(r.out.find("not reported"), std::string::npos) << r.out;
        for (const LoggedCommand &c : r.log) {
            EXPECT_NE(c.cdb[0], 0xB6) << "SET STREAMING";
            EXPECT_NE(c.cdb[0], 0xBB) << "SET CD SPEED";
        }
    }
    const Outcome speed = simulate({"--sim-unplug", "0", "speed", "-d", "0"});
    EXPECT_EQ(speed.err, "kelmora: drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) did not answer: selection time-out "
                         "(host adapter status 0x11)\n");
    const Outcome json = simulate({"--sim-unplug", "0", "--json", "speed", "-d", "0"});
    EXPECT_EQ(json.exit_code, 3);
    // With --json the failure is also described on standard output, and its class tells a
    // transport failure apart without parsing the text.
    EXPECT_EQ(parse_json(json.out)["class"].text, "host_adapter");
}

// SilentMode reads back in the catalogue's words it was set with, in JSON as
// codes with their names; the drive's bytes stay beside them.
TEST_F(DriveSettings, SilentModeReadsBackInTheWordsItWasSetWith) {
    const Outcome r = simulate({"--json", "plextor", "set", "silentmode", "on", "--cd-read", "24x CAV", "--cd-write",
                                "40x P-CAV", "--dvd-read", "12x CAV", "--tray-load", "10", "--tray-eject", "20"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const JsonValue doc = parse_json(r.out);
    const JsonValue &plextor = doc["plextor"];
    const JsonValue &silent = plextor["silent_mode"];
    EXPECT_TRUE(silent["on"].boolean);
    // Pairs each JSON key with the code and name expected for the words given on the command line.
    const std::pair<const char *, std::pair<int, const char *>> speeds[] = {
        {"cd_read", {2, "24x CAV"}}, {"cd_write", {7, "40x P-CAV"}}, {"dvd_read", {3, "12x CAV"}}};
    for (const auto &[key, value] : speeds) {
        EXPECT_EQ(silent[key]["code"].number, value.first) << key;
        EXPECT_EQ(silent[key]["name"].text, value.second) << key;
    }
    EXPECT_EQ(silent["tray_load"].number, 10);
    EXPECT_EQ(silent["tray_eject"].number, 20);
    // The last five bytes are the values checked above: 02, 07 and 03 are the three speed codes,
    // and 0A and 14 are the tray values 10 and 20.
    EXPECT_EQ(plextor["silent_mode_state"].text, "00 00 03 02 07 03 0A 14");
}

// A book type the library names only with its placeholder text is shown with
// what it means: here the LG drive's answer, replayed with codes 5 and 15.
TEST_F(DriveSettings, APlaceholderBookTypeNameIsShownWithItsMeaning) {
    // The answer is changed in a recording: the first run writes the transcript, the test edits
    // it, and the second run gets its answers from it.
    const std::string transcript = path("t.jsonl");
    ASSERT_EQ(simulate({"--record", transcript, "booktype", "get", "-d", "1", "--temporary"}).exit_code, 0);
    std::stringstream text;
    text << std::ifstream(transcript, std::ios::binary).rdbuf();
    std::string edited = text.str();
    const size_t answer = edited.find("\"data_in\":\"A0 E0\"");
    // Needed before the replace, which would throw on npos if the recording had no such answer.
    ASSERT_NE(answer, std::string::npos);
    // 17 is the length of the text searched for, quotes included, and the new text is just as
    // long. The high four bits of 50 and F0 give the codes 5 and 15.
    edited.replace(answer, 17, "\"data_in\":\"50 F0\"");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the replay opens it.
    std::ofstream(transcript, std::ios::binary) << edited;

    // Repeats the recorded arguments, so that the tool asks the question the transcript answers.
    const Outcome r = run({"--replay", transcript, "booktype", "get", "-d", "1", "--temporary"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The two codes share one placeholder name, so it is the text after the number that tells them
    // apart.
    EXPECT_EQ(r.field("DVD+R"), "<b0rked> (5): no DVD book type has this code");
    EXPECT_EQ(r.field("DVD+R DL"), "<b0rked> (15): what default leaves on NEC drives, the media's own book type");
}

}  // namespace
}  // namespace kelmora_tool_test
