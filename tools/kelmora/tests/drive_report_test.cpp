// list and info against the demo drives: the text a person reads, the JSON a
// program reads.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "tool_runner.h"
#include "transcript.h"

namespace kelmora_tool_test {
namespace {

using DriveReport = ToolTest;
using Kind = JsonValue::Kind;

// The table is compared as one exact text, padding included, because people and scripts depend on
// its columns.
TEST_F(DriveReport, ListShowsEveryDriveWithItsAddressAndTexts) {
    const Outcome r = simulate({"list"});
    EXPECT_EQ(r.exit_code, 0);
    // The layer line ends in a path that depends on the build, so the output is cut there and its
    // two parts are checked differently.
    const size_t layer_line = r.out.find("ASPI layer: ");
    ASSERT_NE(layer_line, std::string::npos) << r.out;
    const std::string layer = r.out.substr(layer_line);
    const std::string file = KELMORA_SIM_FROGASPI "\n";  // the simulated layer, by its path
    // Compares the end of the line. std::min keeps the subtraction from wrapping around when the
    // line is shorter than the path; such a line then fails the comparison instead of throwing.
    EXPECT_EQ(layer.substr(layer.size() - std::min(layer.size(), file.size())), file) << layer;
    EXPECT_EQ(r.out.substr(0, layer_line),
              "Index  Address   Vendor    Product           Revision\n"
              "0      0:0:0     PLEXTOR   DVDR   PX-SIM716  1.09\n"
              "1      0:1:0     LG        DVD-RAM SIM4167   DL13\n"
              "2      0:2:0     NEC       DVD_RW ND-S3550A  1.05\n"
              "3      1:0:0     BENQ      DVD DD DW S1640   BSLB\n"
              "4      1:1:0     SIMDRIVE  DVD-RW SD-1610    1.00\n");
    // The start-up scan found them; listing sends nothing more.
    EXPECT_TRUE(r.log_written);
    // This counts only together with the check before it, since a log that was never written would
    // look empty too.
    EXPECT_TRUE(r.log.empty());
}

// A key must be present even where null is allowed, so a reader of the JSON can tell "not known"
// from a misspelt key. The assertion ends this helper alone; the calling test goes on with its
// next key.
void expect_type(const JsonValue &v, const std::string &key, Kind kind, bool nullable = false) {
    ASSERT_TRUE(v.has(key)) << key;
    const Kind got = v[key].kind;
    EXPECT_TRUE(got == kind || (nullable && got == Kind::null)) << key;
}

// The members that describe a drive itself, shared by the documents of list and info.
void expect_identity(const JsonValue &drive) {
    expect_type(drive, "index", Kind::number);
    expect_type(drive, "address", Kind::object);
    for (const char *part : {"adapter", "target", "lun"}) expect_type(drive["address"], part, Kind::number);
    for (const char *text : {"vendor", "product", "revision"}) expect_type(drive, text, Kind::text);
    // The simulated layer names no nodes.
    expect_type(drive, "node", Kind::null);
}

TEST_F(DriveReport, ListAsJson) {
    // Here --json follows the command while other tests put it in front; both places have to work.
    const Outcome r = simulate({"list", "--json"});
    EXPECT_EQ(r.exit_code, 0);
    const JsonValue doc = parse_json(r.out);
    // The comparison covers order as well as names, so a new or moved key has to be entered here.
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"drives", "unopened", "layer", "failure"}));
    EXPECT_TRUE(doc["unopened"].items.empty());
    EXPECT_EQ(doc["failure"].kind, JsonValue::Kind::null);
    ASSERT_EQ(doc["drives"].items.size(), 5u);
    for (const JsonValue &drive : doc["drives"].items) {
        expect_identity(drive);
        // The six are index, address, vendor, product, revision and node, so list gives a drive's
        // identity and nothing read from its disc.
        EXPECT_EQ(drive.keys().size(), 6u);
    }
    // The fourth drive is the first on the second adapter, so its index and its address differ and
    // a mix-up between them would show.
    const JsonValue &benq = doc["drives"].items[3];
    EXPECT_EQ(benq["index"].number, 3);
    EXPECT_EQ(benq["address"]["adapter"].number, 1);
    EXPECT_EQ(benq["address"]["target"].number, 0);
    EXPECT_EQ(benq["vendor"].text, "BENQ");  // trailing blanks of the INQUIRY field removed
    EXPECT_EQ(benq["product"].text, "DVD DD DW S1640");
}

TEST_F(DriveReport, ADriveIsPickedByItsSerialNumber) {
    const Outcome r = simulate({"tur", "-d", "serial:LG4167SIM002"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("drive 1 (LG DVD-RAM SIM4167"), std::string::npos) << r.out;
    // Every drive up to the one named was asked for its serial number
    // (GET CONFIGURATION of feature 0108), then TEST UNIT READY went to it.
    ASSERT_EQ(r.log.size(), 3u);
    EXPECT_EQ(r.log[0].address, "0:0:0");
    EXPECT_EQ(r.log[1].address, "0:1:0");
    // The first four bytes are the opcode, the request for a single feature, and the feature
    // number 0x0108. The rest, with the allocation length, is left open.
    for (int i : {0, 1}) EXPECT_EQ(Bytes(r.log[i].cdb.begin(), r.log[i].cdb.begin() + 4), (Bytes{0x46, 0x02, 0x01, 0x08}));
    EXPECT_EQ(r.log[2].address, "0:1:0");
    EXPECT_EQ(r.log[2].cdb, (Bytes{0x00, 0, 0, 0, 0, 0}));
}

// A node as this system names drives.
#ifdef _WIN32
const std::string node = "E:";
#else
// Both spellings have the form of a drive name on their system, so the selector is understood and
// then fails because the layer has no such names.
const std::string node = "/dev/sr0";
#endif

// Both selectors are well formed but match no drive, so they end with code 2 like a machine
// without drives and not as a wrong command line.
TEST_F(DriveReport, ADriveNamedByWhatNoDriveIsFailsAsNoDrive) {
    const struct {
        std::string selector, message;
    } cases[] = {
        {"serial:NOSUCH", "kelmora: no drive has the serial number NOSUCH"},
        {node, "kelmora: no drive is " + node + ": the ASPI layer names no nodes (pick the drive by its index)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selector);
        const Outcome r = simulate({"tur", "-d", c.selector});
        EXPECT_EQ(r.exit_code, 2);
        // Comparing the whole list of lines also rules out a second message.
        EXPECT_EQ(r.err_lines(), (std::vector<std::string>{c.message}));
    }
}

TEST_F(DriveReport, InfoOfThePlextorDrive) {
    const Outcome r = simulate({"info", "-d", "0"});
    EXPECT_EQ(r.exit_code, 0);
    // Position 0 makes this a test of the very beginning: nothing is printed before the drive's
    // heading.
    EXPECT_EQ(r.out.rfind("Drive 0\n", 0), 0u);
    // The demo Plextor drive holds a DVD+R of 2295104 blocks.
    const std::pair<const char *, const char *> expected[] = {
        {"Vendor", "PLEXTOR"},
        {"Address", "0:0:0 (adapter:target:lun)"},
        {"Unit", "ready"},
        {"Disc", "DVD+R (profile 0x001B; disc type 3)"},
        {"Disc status", "complete, 1 session, not erasable"},
        {"Book type", "DVD+R (10)"},
        {"Layers", "1"},
        {"Capacity", "2295104 blocks (4700372992 bytes)"},
        {"Media maker", "NOVADISC-R16-01"},
        {"Serial number", "PX716SIM0001"},
        {"Recording drive", "SIMDRIVE A0003 SD-1610"},
        {"Read speed", "22160 kB/s (16.0x DVD)"},
        {"Maximum read speed", "22160 kB/s (16.0x DVD)"},
        {"Reads", "CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM"},
        {"Writes", "CD-R, CD-RW, DVD-R, DVD-RAM"},
        {"Write speed", "22160 kB/s (16.0x DVD)"},
        {"Maximum write speed", "22160 kB/s (16.0x DVD)"},
        {"Disc write speeds", "22160, 11080, 5540 kB/s (16.0x, 8.0x, 4.0x DVD)"},
        {"DVD+RW", "unsupported (-2)"},
        {"GigaRec", "off"},
        {"PoweRec", "on (value 7200)"},
        {"AutoStrategy database", "8 entries"},
        {"TLA", "0308"},
    };
    // The label is added to a failure because the value alone would not tell which row was wrong.
    // The numbers are derived: 2295104 blocks * 2048 bytes are 4700372992, and 22160 kB/s divided
    // by 1385 is 16.0x.
    for (const auto &[label, value] : expected) EXPECT_EQ(r.field(label), value) << label;
    // Matched with its line breaks and indentation, since the nesting tells which maker and which
    // setting the values belong to.
    EXPECT_NE(r.out.find("  Book type settings:\n    Plextor, permanent:\n      DVD+R:"), std::string::npos);
    EXPECT_EQ(r.out.find("BenQ options"), std::string::npos);
    // ATIP is read from recordable CDs, so the field is empty for this DVD+R; the CD-R test below
    // expects 26 bytes.
    EXPECT_EQ(r.field("ATIP length"), "");
}

TEST_F(DriveReport, InfoOfThePlainDriveWithItsCdR) {
    const Outcome r = simulate({"info", "-d", "4"});
    EXPECT_EQ(r.exit_code, 0);
    // The profile is the drive's own number for the disc and the disc type is the library's, so
    // both are shown.
    EXPECT_EQ(r.field("Disc"), "CD-R (profile 0x0009; disc type 32)");
    // READ CAPACITY gives the last block, 359849, of the 80-minute CD-R.
    EXPECT_EQ(r.field("Capacity"), "359850 blocks (736972800 bytes)");
    EXPECT_EQ(r.field("ATIP length"), "26 bytes");
    // For a CD the factor is counted in steps of 176.4 kB/s: 7056 gives 40.0x and 5645 gives
    // 32.0x. With the DVD unit of 1385 the same speeds would read about 5x and 4x.
    EXPECT_EQ(r.field("Read speed"), "7056 kB/s (40.0x CD)");
    EXPECT_EQ(r.field("Disc write speeds"), "7056, 5645, 4234 kB/s (40.0x, 32.0x, 24.0x CD)");
    // No book type or layers for a CD, and no vendor sections for a drive
    // that answers none of the makers' commands.
    for (const char *absent : {"Book type:", "Layers:", "Book type settings", "Plextor options", "BenQ options"})
        EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;
}

// A machine without drives: a transcript of a start-up that found none.
// `list` says so in its listing, every command that needs a drive says so
// on standard error; all exit with 2, so that `kelmora info || alarm` fires.
TEST_F(DriveReport, NoDriveAtAllIsExitCodeTwoForEveryCommand) {
    // The transcript holds its header line and no exchange, so replaying it shows the tool a
    // start-up with nothing attached.
    const std::string transcript = path("none.jsonl");
    std::ofstream(transcript, std::ios::binary)
        << kelmora_transcript::header_line({KELMORA_SIM_FROGASPI, {}, {}}) << "\n";
    // run is used in place of simulate because the replay stands in for the simulated drives.
    const Outcome listed = run({"--replay", transcript, "list"});
    EXPECT_EQ(listed.exit_code, 2);
    EXPECT_EQ(listed.out.substr(0, listed.out.find("ASPI layer: ")), "No CD/DVD drive found.\n");
    // For list an empty machine is a result, so it goes to standard output and standard error
    // stays empty. The exit code alone marks it.
    EXPECT_EQ(listed.err, "");

    // Commands that read, set, move the tray or scan are all here, because each must find out that
    // there is no drive before it does anything else.
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"info", "-d", "0"}, {"tur"}, {"speed"}, {"eject"}, {"load"}, {"booktype", "get"},
        {"plextor", "show"}, {"benq", "show"}, {"scan", "pi", "-n", "3"},
    };
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> args{"--replay", transcript};
        // The global options come first and the command with its arguments follows.
        args.insert(args.end(), command.begin(), command.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        // A script that reads the output must not be handed half a report.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kelmora: no CD/DVD drive found\n");
    }
    for (const char *command : {"info", "list"}) {
        SCOPED_TRACE(command);
        const Outcome r = run({"--json", "--replay", transcript, command});
        EXPECT_EQ(r.exit_code, 2);
        const JsonValue doc = parse_json(r.out);
        // list puts the failure in a member of its usual document, while a command that got no
        // drive may give the failure object alone. Both forms are accepted as long as the class
        // and code are the same.
        const JsonValue &failure = doc.has("failure") ? doc["failure"] : doc;
        EXPECT_EQ(failure["class"].text, "no_drive");
        EXPECT_EQ(failure["exit_code"].number, 2);
    }
}

// A drive that did not answer is a failure, after the report of what there is.
// The profile names what the library's disc types do not, and says more
// where a disc type stands for several profiles.
TEST_F(DriveReport, InfoNamesTheDiscsProfile) {
    // DVD+RW DL has disc type 0 and can be named from its profile alone. DVD-RW gets the longer
    // profile name in brackets because the short one does not say which recording mode it is;
    // plain DVD+RW needs no addition.
    const struct {
        const char *disc;
        const char *shown;
        int profile;
        const char *profile_name;
    } cases[] = {
        {"DVD+RW DL", "DVD+RW Dual Layer (profile 0x002A; disc type 0)", 0x2A, "DVD+RW Dual Layer"},
        {"DVD+RW", "DVD+RW (profile 0x001A; disc type 4)", 0x1A, "DVD+RW"},
        {"DVD-RW", "DVD-RW (profile 0x0014 DVD-RW Sequential Recording; disc type 2)", 0x14,
         "DVD-RW Sequential Recording"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disc);
        // The option takes the drive's index, a colon and the name of the disc to put in.
        const std::string disc = std::string("2:") + c.disc;
        const Outcome r = simulate({"--sim-disc", disc, "info", "-d", "2"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.field("Disc"), c.shown);
        // The 08 is the allocation length. The current profile stands in the last two bytes of the
        // 8-byte header, so the feature list behind it need not be transferred, and one such query
        // is enough.
        EXPECT_EQ(r.count(hex("46 02 00 00 00 00 00 00 08 00")), 1u) << "the configuration header alone";
        const JsonValue doc = parse_json(simulate({"--sim-disc", disc, "--json", "info", "-d", "2"}).out);
        // d refers into doc, so the parsed document is kept in a variable for as long as d is
        // used.
        const JsonValue &d = doc["drives"].items.at(0)["disc"];
        EXPECT_EQ(d["profile"].number, c.profile);
        EXPECT_EQ(d["profile_name"].text, c.profile_name);
    }
}

TEST_F(DriveReport, InfoOfADriveThatIsGoneShowsTheTransportFailureAndFails) {
    const Outcome r = simulate({"--sim-unplug", "4", "info", "-d", "4"});
    // The report is printed as far as it goes, yet the code is 3, so a script notices that the
    // drive did not answer.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err,
              "kelmora: drive 4 (SIMDRIVE DVD-RW SD-1610 1.00) did not answer: selection time-out (host adapter "
              "status 0x11)\n");
    // The first entry is read next, so an empty log has to stop the test.
    ASSERT_FALSE(r.log.empty());
    // TEST UNIT READY goes out first; its failure supplies the text that stands under Unit.
    EXPECT_EQ(r.log[0].cdb, hex("00 00 00 00 00 00"));
    EXPECT_EQ(r.field("Unit"), "not ready: selection time-out (host adapter status 0x11)");
    EXPECT_EQ(r.field("Disc"), "none");
    // A speed that was never read is left out and not shown as 0.
    EXPECT_EQ(r.out.find("Read speed"), std::string::npos);
    const Outcome json = simulate({"--sim-unplug", "4", "--json", "info", "-d", "4"});
    EXPECT_EQ(json.exit_code, 3);
    const JsonValue doc = parse_json(json.out);
    // In JSON the key stays and its value is null, so a speed of 0 cannot be mistaken for an
    // answer.
    EXPECT_EQ(doc["drives"].items.at(0)["read_speed_kbps"].kind, JsonValue::Kind::null);
    EXPECT_EQ(doc["drives"].items.at(0)["capabilities"].kind, JsonValue::Kind::null);
    EXPECT_EQ(doc["drives"].items.at(0)["write_speeds_kbps"].kind, JsonValue::Kind::null);
    const JsonValue &unit = doc["drives"].items.at(0)["unit"];
    // The kind is checked before the value, so that the false below is one the document states.
    EXPECT_EQ(unit["ready"].kind, JsonValue::Kind::boolean);
    EXPECT_FALSE(unit["ready"].boolean);
    EXPECT_EQ(unit["sense"].text, "selection time-out (host adapter status 0x11)");
    // The command never reached the drive, so there is no sense data. Null keeps this apart from
    // sense key 0, which a ready drive gives at the end of this test.
    for (const char *never_filled : {"sense_key", "asc", "ascq"})
        EXPECT_EQ(unit[never_filled].kind, JsonValue::Kind::null) << never_filled;
    EXPECT_EQ(doc["failure"]["class"].text, "host_adapter");
    // The document repeats the exit code, so a program that kept only the output still learns how
    // the run ended.
    EXPECT_EQ(doc["failure"]["exit_code"].number, 3);

    // The other drives are still reported in full.
    const Outcome all = simulate({"--sim-unplug", "1", "info"});
    // One silent drive decides the exit code of the whole run but does not end it: drive 4 comes
    // after the missing drive 1 and is still reported.
    EXPECT_EQ(all.exit_code, 3);
    EXPECT_NE(all.out.find("Drive 4\n"), std::string::npos);
    // The four drives that answered add nothing to standard error.
    EXPECT_EQ(all.err_lines(), (std::vector<std::string>{"kelmora: drive 1 (LG DVD-RAM SIM4167 DL13) did not answer: "
                                                         "selection time-out (host adapter status 0x11)"}));
    const JsonValue answered = parse_json(simulate({"--json", "info", "-d", "4"}).out);
    EXPECT_EQ(answered["failure"].kind, JsonValue::Kind::null);
    // Zero here is a value the drive returned.
    EXPECT_EQ(answered["drives"].items.at(0)["unit"]["sense_key"].number, 0);
}

TEST_F(DriveReport, InfoOfADriveWithItsTrayOpenAsksNothingOfTheDisc) {
    const Outcome r = simulate({"--sim-open-tray", "4", "info", "-d", "4"});
    // An open tray is an answer, so the report succeeds. The unplugged drive above ends with 3
    // because no answer came at all.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.field("Unit"), "not ready: Medium not present - tray open (sense key 2, ASC 0x3A, ASCQ 0x02)");
    EXPECT_EQ(r.field("Disc"), "none");
    // The serial number belongs to the drive and is available without a disc.
    EXPECT_EQ(r.field("Serial number"), "SD1610SIM005");
    // These three commands read the disc, and with the tray open they could only fail. The opcode
    // is the first byte of the command.
    for (const LoggedCommand &c : r.log) {
        EXPECT_NE(c.cdb[0], 0x25);  // READ CAPACITY
        EXPECT_NE(c.cdb[0], 0xAD);  // READ DVD STRUCTURE
        EXPECT_NE(c.cdb[0], 0x43);  // READ TOC/PMA/ATIP
    }
    const JsonValue doc = parse_json(simulate({"--sim-open-tray", "4", "--json", "info", "-d", "4"}).out);
    const JsonValue &drive = doc["drives"].items.at(0);
    // The whole disc member is null, so a reader has one place to test instead of a set of empty
    // members.
    EXPECT_EQ(drive["disc"].kind, Kind::null);
    EXPECT_EQ(drive["unit"]["ready"].boolean, false);
    EXPECT_EQ(drive["unit"]["asc"].number, 0x3A);
    // The sense text stands alone here, since its codes have members of their own.
    EXPECT_EQ(drive["unit"]["sense"].text, "Medium not present - tray open");
}

TEST_F(DriveReport, InfoNamesTheMakerWhoseBookTypeCommandsWorked) {
    const Outcome r = simulate({"info"});
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::string> makers;
    std::istringstream in(r.out);
    // Takes the maker headings by their shape: indented by exactly four blanks, ending in a colon
    // and holding a comma, as in "    LG, temporary:". The prefix test comes first, which makes
    // looking at line[4] valid even for a line of four blanks.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    ", 0) == 0 && line[4] != ' ' && line.back() == ':' &&
            line.find(", ") != std::string::npos)
            makers.push_back(line.substr(4));
    // The order is that of the drives. The NEC drive gives two headings, one for each kind of
    // setting, and the last drive, which knows none of the makers' commands, gives none.
    EXPECT_EQ(makers, (std::vector<std::string>{"Plextor, permanent:", "LG, temporary:", "NEC, temporary:",
                                                "NEC, permanent:", "BenQ, permanent:"}));
}

TEST_F(DriveReport, InfoValuesStandInOneColumn) {
    const Outcome r = simulate({"info"});
    // All five drives are checked, with their different sets of fields, so a label that is too
    // long in any section shows up.
    std::istringstream in(r.out);
    int fields = 0;
    for (std::string line; std::getline(in, line);) {
        // A heading such as "Drive 0" or "    LG, temporary:" has no colon followed by a blank, so
        // it is passed over.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        ++fields;
        // Columns count from 0. "  Vendor:" takes 9 characters and 19 blanks fill the line up to
        // column 28.
        EXPECT_EQ(line.find_first_not_of(' ', colon + 1), 28u) << line;
    }
    // Without this an empty report would pass, because the loop would have found nothing to check.
    EXPECT_GT(fields, 60);
}

// The members of a drive in the info document, in order. Parts that a drive does not have stay in
// the list with the value null.
const std::vector<std::string> drive_keys = {
    "index", "address", "vendor", "product", "revision", "node", "unit", "disc", "media_maker", "serial_number",
    "recording_drive", "read_speed_kbps", "capabilities", "write_speeds_kbps", "atip_length", "book_type_settings",
    "plextor", "benq"};

// The demo drives differ in maker and disc, so checking all of them against one shape shows that
// no member comes and goes with the model.
TEST_F(DriveReport, InfoAsJsonKeepsOneShapeForEveryDrive) {
    const Outcome r = simulate({"--json", "info"});
    EXPECT_EQ(r.exit_code, 0);
    const JsonValue doc = parse_json(r.out);
    const auto &drives = doc["drives"].items;
    // drives is indexed up to 4 further down.
    ASSERT_EQ(drives.size(), 5u);
    for (const JsonValue &d : drives) {
        SCOPED_TRACE(d["index"].number);
        EXPECT_EQ(d.keys(), drive_keys);
        expect_identity(d);
        expect_type(d["unit"], "ready", Kind::boolean);
        for (const char *n : {"sense_key", "asc", "ascq"}) expect_type(d["unit"], n, Kind::number);
        expect_type(d["unit"], "sense", Kind::text);
        // The type check allows null, as for a drive with an open tray. The demo drives all hold a
        // disc, which the check of the disc's keys below depends on.
        expect_type(d, "disc", Kind::object, true);
        for (const char *n : {"media_maker", "serial_number", "recording_drive"}) expect_type(d, n, Kind::text, true);
        expect_type(d, "read_speed_kbps", Kind::number, true);
        expect_type(d, "atip_length", Kind::number, true);
        // An array even when there is nothing to list, so it can be looped over without a test for
        // null.
        expect_type(d, "book_type_settings", Kind::array);
        for (const JsonValue &setting : d["book_type_settings"].items) {
            EXPECT_EQ(setting.keys(), (std::vector<std::string>{"maker", "setting", "values"}));
            // Each setting gives a code and a name for all three media, including those the drive
            // does not support.
            for (const char *media : {"plus_r", "plus_r_dl", "plus_rw"}) {
                expect_type(setting["values"][media], "code", Kind::number);
                expect_type(setting["values"][media], "name", Kind::text);
            }
        }
        expect_type(d, "plextor", Kind::object, true);
        expect_type(d, "benq", Kind::object, true);
        const JsonValue &disc = d["disc"];
        // A CD and a DVD have the same twelve keys; what does not apply to a disc is null.
        EXPECT_EQ(disc.keys(), (std::vector<std::string>{"type", "type_name", "profile", "profile_name", "status",
                                                          "erasable", "sessions", "book_type", "book_type_name",
                                                          "layers", "capacity_blocks", "capacity_bytes"}));
        expect_type(disc, "profile", Kind::number);
        expect_type(disc, "status", Kind::text);
        expect_type(disc, "erasable", Kind::boolean);
        expect_type(disc, "sessions", Kind::number);
        const JsonValue &capabilities = d["capabilities"];
        EXPECT_EQ(capabilities.keys(), (std::vector<std::string>{"reads", "writes", "max_read_speed_kbps",
                                                                  "write_speed_kbps", "max_write_speed_kbps"}));
        expect_type(d, "write_speeds_kbps", Kind::array);
    }

    const JsonValue &plextor = drives[0];
    EXPECT_EQ(plextor["disc"]["type"].number, 3);
    // Written as a double because 2295104 * 2048 is 4700372992, more than a 32-bit int can hold.
    EXPECT_EQ(plextor["disc"]["capacity_bytes"].number, 2295104.0 * 2048);
    EXPECT_EQ(plextor["plextor"]["tla"].text, "0308");
    EXPECT_EQ(plextor["plextor"]["gigarec"]["name"].text, "off");
    EXPECT_EQ(plextor["plextor"]["powerrec"]["value"].number, 7200);
    EXPECT_EQ(plextor["benq"].kind, Kind::null);
    // -2 is the code that the text report shows as "unsupported (-2)", so a failed query is kept
    // apart from a real book type.
    EXPECT_EQ(plextor["book_type_settings"].items[0]["values"]["plus_rw"]["code"].number, -2);
    EXPECT_EQ(plextor["disc"]["profile_name"].text, "DVD+R");
    EXPECT_EQ(plextor["disc"]["status"].text, "complete");
    // The fourth entry, in the order of the text report: CD-R, CD-RW, DVD-R, DVD-RAM.
    EXPECT_EQ(plextor["capabilities"]["writes"].items.at(3).text, "DVD-RAM");
    EXPECT_EQ(plextor["capabilities"]["max_write_speed_kbps"].number, 22160);
    // The third speed is indexed next. The list runs from fastest to slowest, so it holds the
    // lowest, 5540.
    ASSERT_EQ(plextor["write_speeds_kbps"].items.size(), 3u);
    EXPECT_EQ(plextor["write_speeds_kbps"].items[2].number, 5540);

    const JsonValue &lg = drives[1];
    // This drive holds a double-layer disc, the case that shows the layer count is read and not
    // taken as 1.
    EXPECT_EQ(lg["disc"]["layers"].number, 2);
    EXPECT_EQ(lg["disc"]["book_type_name"].text, "DVD+R DL");
    EXPECT_EQ(lg["book_type_settings"].items[0]["maker"].text, "LG");

    const JsonValue &benq = drives[3];
    EXPECT_EQ(benq["benq"]["wopc"].boolean, true);
    // The sections of the two makers exclude each other here: the Plextor drive has no benq object
    // and the BenQ drive no plextor object.
    EXPECT_EQ(benq["plextor"].kind, Kind::null);

    const JsonValue &plain = drives[4];
    EXPECT_EQ(plain["disc"]["type_name"].text, "CD-R");
    // The text report leaves the book type of a CD out; JSON keeps the key and gives null.
    EXPECT_EQ(plain["disc"]["book_type"].kind, Kind::null);
    EXPECT_EQ(plain["disc"]["capacity_blocks"].number, 359850);
    EXPECT_EQ(plain["disc"]["capacity_bytes"].number, 359850.0 * 2048);
    EXPECT_EQ(plain["atip_length"].number, 26);
    // Empty and not null, for the drive that answers none of the makers' commands.
    EXPECT_TRUE(plain["book_type_settings"].items.empty());
    EXPECT_EQ(plain["disc"]["erasable"].boolean, false);
    EXPECT_EQ(plain["disc"]["sessions"].number, 1);
}

// Hex text of the bytes of a text, as a transcript writes answers.
// A drive whose INQUIRY texts and serial number carry terminal controls: an
// escape sequence that clears the screen, the 8-bit CSI, and one that sets
// the window's title. Text output shows them escaped on both streams; JSON
// carries the drive's bytes in its own escapes.
TEST_F(DriveReport, DriveTextsReachTheTerminalEscaped) {
    // Each text has the length of the one it replaces, 8, 16 and 12 bytes, so the recorded answers
    // keep their layout. The literals are split after \x9b and \x07 because a hex escape takes in
    // all the hex digits that follow, and \x9b1 would be another, too large number.
    const std::string vendor = "\x1b[2JEVIL", product = "DVD\x9b" "1mSD-1610   ", serial = "\x1b]0;pwned\x07" "12";
    const struct {
        const char *name;
        // The replay goes without these: the transcript already holds the answers of the drive
        // with its tray open.
        std::vector<std::string> recorded;  // the options only the recording run takes
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> shown;  // texts the output holds
    } cases[] = {
        {"Info", {}, {"info", "-d", "4"}, 0,
         {"  Vendor:                   \\x1b[2JEVIL\n", "  Product:                  DVD\\x9b1mSD-1610\n",
          "  Serial number:            \\x1b]0;pwned\\x0712\n"}},
        {"List", {}, {"list"}, 0, {"4      1:1:0     \\x1b[2JEVIL  DVD\\x9b1mSD-1610  1.00\n"}},
        {"ErrorLine", {"--sim-open-tray", "4"}, {"tur", "-d", "4"}, 3,
         {"kelmora: drive 4 (\\x1b[2JEVIL DVD\\x9b1mSD-1610 1.00) is not ready: "}},
        {"Json", {}, {"--json", "info", "-d", "4"}, 0, {"\"vendor\": \"\\u001b[2JEVIL\""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string transcript = path(std::string(c.name) + ".jsonl");
        // The serial number has to be in the transcript as the drive gave it, or the replacement
        // below would find nothing to replace.
        std::vector<std::string> record{"--record", transcript, "--no-mask-serial"};
        record.insert(record.end(), c.recorded.begin(), c.recorded.end());
        record.insert(record.end(), c.args.begin(), c.args.end());
        // A recording that ended otherwise would not hold the answers that the replay asks for.
        ASSERT_EQ(simulate(record).exit_code, c.exit_code);
        std::stringstream text;
        text << std::ifstream(transcript, std::ios::binary).rdbuf();
        std::string edited = text.str();
        // Answers stand in the transcript as hex digits, so both the text looked for and the new
        // one are turned into hex first.
        replace_all(edited, hex_text("SIMDRIVE"), hex_text(vendor));
        replace_all(edited, hex_text("DVD-RW SD-1610  "), hex_text(product));
        replace_all(edited, hex_text("SD1610SIM005"), hex_text(serial));
        std::ofstream(transcript, std::ios::binary) << edited;

        std::vector<std::string> replay{"--replay", transcript};
        replay.insert(replay.end(), c.args.begin(), c.args.end());
        // The commands are the same as in the recording, so each finds its answer there, now with
        // the altered bytes.
        const Outcome r = run(replay);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // The error line goes to standard error and the reports to standard output; joined, one
        // search covers both.
        const std::string both = r.out + r.err;
        for (const std::string &shown : c.shown) EXPECT_NE(both.find(shown), std::string::npos) << shown << "\n" << both;
        // A line feed is the one control byte allowed. 0x7F and everything above it count as raw
        // too, since 0x9B alone begins a control sequence on some terminals. Taking the byte as
        // unsigned keeps such values from turning negative.
        const auto control = std::find_if(both.begin(), both.end(), [](unsigned char b) {
            return (b < 0x20 && b != '\n') || b >= 0x7F;
        });
        // The message is built only when the check fails, so *control is not read when the search
        // ended at both.end().
        EXPECT_EQ(control, both.end()) << "a raw byte " << +static_cast<unsigned char>(*control) << " in:\n" << both;
        if (c.args[0] == "--json") {
            // The escapes in the JSON stand for the same bytes: read back, the serial number
            // equals the one put into the transcript.
            EXPECT_EQ(parse_json(r.out)["drives"].items.at(0)["serial_number"].text, serial);
        }
    }
}

TEST_F(DriveReport, InfoSendsTheQueriesOfTheReportOnly) {
    // Nothing in a report changes a drive: no set forms of the vendor
    // commands, no writes, no tray movement.
    const Outcome r = simulate({"info"});
    // With an empty log the loop below would check nothing and pass.
    ASSERT_FALSE(r.log.empty());
    std::set<uint8_t> opcodes;
    for (const LoggedCommand &c : r.log) {
        opcodes.insert(c.cdb[0]);
        EXPECT_NE(c.cdb[0], 0x1B);                                          // START STOP UNIT
        EXPECT_NE(c.cdb[0], 0xFC);                                          // LG write
        EXPECT_NE(c.cdb[0], 0xFE);                                          // BenQ book type write
        // Some of these opcodes serve both to query and to change, so their parameter bytes
        // decide. For 0xE9 and 0xED a second byte of 0 is the query.
        EXPECT_FALSE((c.cdb[0] == 0xE9 || c.cdb[0] == 0xED) && c.cdb[1] != 0x00) << "Plextor change";
        EXPECT_FALSE(c.cdb[0] == 0xC9 && c.cdb[1] != 0x02) << "NEC write";
        // Here bit 0x10 of the third byte marks the change, whatever the other bits hold.
        EXPECT_FALSE(c.cdb[0] == 0xE4 && (c.cdb[2] & 0x10)) << "AutoStrategy change";
        EXPECT_NE(c.cdb[0], 0xEA);                                          // no scan
    }
    // The counterpart to the bans above: these eight queries must each have been sent at least
    // once, so a report that asked too little fails as well. A set counts 0 or 1, and the plus
    // sign prints the opcode as a number and not as a character.
    for (uint8_t op : {0x00, 0x46, 0xAD, 0x25, 0x43, 0x5A, 0x51, 0xAC}) EXPECT_EQ(opcodes.count(op), 1u) << std::hex << +op;
}

}  // namespace
}  // namespace kelmora_tool_test
