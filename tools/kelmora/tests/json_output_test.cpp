// --json for every command: one document on standard output in the shape the
// README documents, for successes and for failures alike, and nothing else
// there, even with the command trace on.
#include <csignal>
#include <memory>

#include "tool_runner.h"

namespace kelmora_tool_test {
namespace {

using Kind = JsonValue::Kind;

// A documented shape: the kinds a value may have and, for objects, every key
// in order; for arrays, the shape of each item.
struct Shape {
    // A value fits if its kind is any one of these. maybe() appends null here, so a nullable
    // object lists two kinds, object and null.
    std::vector<Kind> kinds;
    // Looked at only when the value is an object. The order counts, since expect_shape compares it
    // with the order of the keys in the document.
    std::vector<std::pair<std::string, Shape>> keys;
    // Held by pointer because a struct cannot contain itself by value. It is null in shapes not
    // made by array(), and expect_shape dereferences it for each item without a check, so a shape
    // that admits arrays must come from array().
    std::shared_ptr<Shape> item;
};

// For plain values: keys stay empty and item stays null, so objects and arrays have to be built
// with object() and array() instead.
Shape of(std::initializer_list<Kind> kinds) { return Shape{kinds, {}, nullptr}; }
// The larger shapes below take copies of these while the program starts. Definitions in one file
// are initialized from top to bottom, so a shape must stand above the ones built from it.
const Shape number = of({Kind::number});
const Shape text = of({Kind::text});
const Shape boolean = of({Kind::boolean});
// Takes its argument by value, so that adding null leaves the shared constant passed in as it was.
// Keys and item are kept: the value may be null or the complete object, but not an object with
// some of its keys left out.
Shape maybe(Shape s) {
    s.kinds.push_back(Kind::null);
    return s;
}
// Each key listed must be present in the document. A figure that may be lacking is written as
// maybe(...), which demands the key with a null value rather than letting the key go.
Shape object(std::vector<std::pair<std::string, Shape>> keys) { return Shape{{Kind::object}, std::move(keys), nullptr}; }
// Puts a copy of the item's shape on the heap; copies of the array shape then share it, which is
// harmless because expect_shape reads shapes through const references.
Shape array(const Shape &item) { return Shape{{Kind::array}, {}, std::make_shared<Shape>(item)}; }

// Walks the document and the shape together and builds a path for the message as it goes down,
// such as "ScanPi.verdict.limits[0].figure". An ASSERT in here leaves just this one call: the
// deeper parts of the value that failed are skipped, while its siblings and the rest of the
// calling test are still checked.
void expect_shape(const JsonValue &v, const Shape &shape, const std::string &where) {
    bool kind_fits = false;
    for (Kind k : shape.kinds) kind_fits = kind_fits || k == v.kind;
    // Comes first because the steps below choose by the value's own kind. Once it has passed, an
    // object is known to meet a shape with keys and an array one with an item. A null where the
    // shape is nullable passes here and goes through neither branch.
    ASSERT_TRUE(kind_fits) << where << " has kind " << static_cast<int>(v.kind);
    if (v.kind == Kind::object) {
        std::vector<std::string> keys;
        for (const auto &k : shape.keys) keys.push_back(k.first);
        // Comparing the complete lists catches a missing key, an extra one and a changed order in
        // one step. It also means that each lookup in the loop below finds its key.
        ASSERT_EQ(v.keys(), keys) << where;
        for (const auto &k : shape.keys) expect_shape(v[k.first], k.second, where + "." + k.first);
    }
    // An empty array fits whatever its item's shape is, because no item is visited. A test that
    // needs an entry to be there has to ask for it itself.
    if (v.kind == Kind::array)
        for (size_t i = 0; i < v.items.size(); ++i) expect_shape(v.items[i], *shape.item, where + "[" + std::to_string(i) + "]");
}

const Shape drive = object({{"index", number},
                            {"address", object({{"adapter", number}, {"target", number}, {"lun", number}})},
                            {"vendor", text},
                            {"product", text},
                            {"revision", text},
                            {"node", maybe(text)}});
// The code is required while the name may be null, so a code that has no name still has a
// documented form.
const Shape code_and_name = object({{"code", number}, {"name", maybe(text)}});
const Shape book_types = object({{"plus_r", code_and_name}, {"plus_r_dl", code_and_name}, {"plus_rw", code_and_name}});
// Already nullable as a whole, which is why the plextor shape below uses it twice without a
// further maybe().
const Shape varirec = maybe(object({{"on", boolean}, {"power", code_and_name}, {"strategy", code_and_name}}));
// Each of the fourteen entries may be null but none may be left out. Showing the settings and
// setting one of them therefore give the same keys, and the PlextorShow and PlextorSet cases can
// share this shape.
const Shape plextor = object({{"test_write", maybe(boolean)},
                              {"gigarec", maybe(code_and_name)},
                              {"disc_gigarec", maybe(code_and_name)},
                              {"varirec_cd", varirec},
                              {"varirec_dvd", varirec},
                              {"powerrec", maybe(object({{"on", boolean}, {"value", number}}))},
                              {"hide_cdr", maybe(boolean)},
                              {"single_session", maybe(boolean)},
                              {"speed_read", maybe(boolean)},
                              {"silent_mode", maybe(object({{"on", boolean},
                                                            {"cd_read", maybe(code_and_name)},
                                                            {"cd_write", maybe(code_and_name)},
                                                            {"dvd_read", maybe(code_and_name)},
                                                            {"tray_load", maybe(number)},
                                                            {"tray_eject", maybe(number)}}))},
                              {"silent_mode_state", maybe(text)},
                              {"autostrategy_mode", maybe(number)},
                              {"autostrategy_database_entries", maybe(number)},
                              {"tla", maybe(text)}});
// BenqGet asks for wopc alone and is still held to all three keys, so an option that was not asked
// for has to appear as well, with null allowed as its value.
const Shape benq = object({{"speed_limit", maybe(boolean)}, {"test_write", maybe(boolean)}, {"wopc", maybe(boolean)}});
// Null as a whole, or an object whose kbps is required; the multiple and what it is a multiple of
// may each be null.
const Shape speed = maybe(object({{"kbps", number}, {"multiple", maybe(number)}, {"of", maybe(text)}}));
// Serves in two places: as the entire document of a command that failed, and as the value of
// "failure" inside the list and scan documents, where it is wrapped in maybe().
const Shape failure = object({{"error", text},
                              {"class", text},
                              {"exit_code", number},
                              {"sense", maybe(object({{"sense_key", number}, {"asc", number}, {"ascq", number}, {"text", text}}))},
                              {"outcome", maybe(text)}});
// In a limit the keys from "not_judged_because" on are nullable, so a limit that was judged and
// one that was not share one shape. The shape does not tie these values to "judged"; it checks
// kinds and keys alone.
const Shape verdict = object({{"result", text},
                              {"note", maybe(text)},
                              {"limits", array(object({{"figure", text},
                                                       {"maximum", number},
                                                       {"ecc_blocks", maybe(number)},
                                                       {"about", text},
                                                       {"judged", boolean},
                                                       {"not_judged_because", maybe(text)},
                                                       {"exceeded", maybe(boolean)},
                                                       {"samples_over", maybe(number)},
                                                       {"first_over_at", maybe(number)},
                                                       {"largest", maybe(number)},
                                                       {"largest_at", maybe(number)},
                                                       {"excess", maybe(number)}}))}});
// One shape for a scan that finished, one that was interrupted and one that a read error stopped.
// The difference lies in values: "interrupted", "stopped_at", "read_error" and "failure" tell
// which of them it was.
const Shape scan = object({{"drive", drive},
                           {"scan", text},
                           {"title", text},
                           {"disc", text},
                           {"date", text},
                           {"samples", object({{"asked", number},
                                               {"read", number},
                                               {"blocks_per_sample", number},
                                               {"interrupted", boolean},
                                               {"stopped_at", maybe(number)},
                                               {"stopped_at_lba", maybe(number)},
                                               {"read_error", maybe(text)}})},
                           {"figures", array(object({{"name", text},
                                                     {"counts", boolean},
                                                     {"unit", maybe(text)},
                                                     {"steps_per_unit", number},
                                                     {"total", maybe(number)},
                                                     {"minimum", maybe(number)},
                                                     {"maximum", maybe(number)},
                                                     {"maximum_at", maybe(number)},
                                                     {"maximum_at_lba", maybe(number)},
                                                     {"average", maybe(number)}}))},
                           {"verdict", verdict},
                           {"files", object({{"csv", maybe(text)}, {"svg", maybe(text)}})},
                           {"failure", maybe(failure)}});

// One run that must print a document of the given shape. The arguments leave out --json and
// --debug, which the test adds itself.
struct Documented {
    const char *name;
    std::vector<std::string> args;
    Shape shape;
    // Rows that leave this out expect success; the ScanCd row is the one that sets it, to 6.
    int exit_code = 0;
};

const Shape address = object({{"adapter", number}, {"target", number}, {"lun", number}});
const Shape list = object({{"drives", array(drive)},
                           {"unopened", array(object({{"address", address}, {"node", text}, {"problem", text}}))},
                           {"layer", text},
                           {"failure", maybe(failure)}});
// The sense figures are not nullable, so they must be numbers even when the drive is ready.
const Shape tur = object({{"drive", drive}, {"ready", boolean}, {"sense_key", number}, {"asc", number}, {"ascq", number}, {"sense", text}});
const Shape tray = object({{"drive", drive}, {"tray", text}});
const Shape book_type = object({{"drive", drive}, {"setting", text}, {"values", book_types}});
// The keys of book_type with "requested" added at the end. Its entries are nullable because a run
// need not ask for all three: the BookTypeSet case passes --plus-r alone.
const Shape book_type_set = object({{"drive", drive},
                                    {"setting", text},
                                    {"values", book_types},
                                    {"requested", object({{"plus_r", maybe(code_and_name)},
                                                          {"plus_r_dl", maybe(code_and_name)},
                                                          {"plus_rw", maybe(code_and_name)}})}});

// Add a row here for a new command or a new form of one. The name becomes the end of the test's
// name in googletest, so it has to be unique in this table and made of letters, digits and
// underscores.
const Documented documented[] = {
    {"List", {"list"}, list},
    {"Tur", {"tur"}, tur},
    {"Eject", {"eject", "-d", "4"}, tray},
    {"Load", {"load", "-d", "4"}, tray},
    {"Speed", {"speed"}, object({{"drive", drive}, {"disc", maybe(text)}, {"read_speed", speed}, {"write_speed", speed}})},
    {"SpeedSet", {"speed", "-d", "4", "--cd", "--read", "1764"},
     object({{"drive", drive}, {"disc", maybe(text)}, {"read_speed", speed}, {"write_speed", speed}})},
    {"BookTypeGet", {"booktype", "get", "-d", "2"}, book_type},
    {"BookTypeSet", {"booktype", "set", "-d", "1", "--temporary", "--plus-r", "DVD-ROM"}, book_type_set},
    {"PlextorShow", {"plextor"}, object({{"drive", drive}, {"plextor", plextor}})},
    {"PlextorSet", {"plextor", "set", "gigarec", "1.2x"}, object({{"drive", drive}, {"plextor", plextor}})},
    {"BenqShow", {"benq"}, object({{"drive", drive}, {"benq", benq}})},
    {"BenqGet", {"benq", "get", "wopc"}, object({{"drive", drive}, {"benq", benq}})},
    {"ScanPi", {"scan", "pi", "-n", "20"}, scan},
    {"ScanJitter", {"scan", "jb-dvd", "-n", "5"}, scan},
    // The simulated CD-R has C2 and CU errors: its verdict is fail.
    {"ScanCd", {"--sim-disc", "0:CD-R", "scan", "cx", "-n", "30"}, scan, 6},
};

// googletest finds this function by the type of its argument and uses it to print the parameter;
// without it a failure would show the struct's raw bytes. It must stay in the same namespace as
// Documented to be found.
void PrintTo(const Documented &d, std::ostream *out) { *out << d.name; }

class JsonShape : public ToolTest, public ::testing::WithParamInterface<Documented> {};

TEST_P(JsonShape, IsTheDocumentedOneEvenWithTheTraceOn) {
    const Documented &d = GetParam();
    // The same command runs twice, first without the trace and then with it, and its standard
    // output has to meet the same shape both times.
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "--debug" : "");
        std::vector<std::string> args = d.args;
        // Global options go in front of the command. For the Tur row the second pass ends up with
        // "--debug --json tur".
        args.insert(args.begin(), "--json");
        if (debug) args.insert(args.begin(), "--debug");
        const Outcome r = simulate(args);
        // An ASSERT in the test's body ends the whole test, so a wrong exit code in the first pass
        // also skips the pass with --debug. The text of standard error is printed with it, as it
        // usually tells why.
        ASSERT_EQ(r.exit_code, d.exit_code) << r.err;
        JsonValue doc;
        // The assignment stands inside the macro so that doc, declared outside, is still there for
        // the next step. Anything printed around the document would make the parse fail or give
        // another value.
        ASSERT_NO_THROW(doc = parse_json(r.out)) << r.out;
        expect_shape(doc, d.shape, d.name);
        // The trace, data dumps too, goes to standard error, and so do the
        // tool's own lines of --debug.
        if (!debug) {
            // Without the trace a documented run must be silent here, even the ScanCd row, which
            // exits with 6.
            EXPECT_EQ(r.err, "");
        } else if (r.log.empty()) {
            // This run logged no drive command, so no trace of one is expected and each line must
            // be the tool's own. rfind with position 0 tries the start of the line alone, which
            // makes it a test for a prefix.
            for (const std::string &line : r.err_lines()) EXPECT_EQ(line.rfind("kelmora: --debug: ", 0), 0u) << line;
        } else {
            // Commands were sent, so the trace must have left at least one line about a success on
            // standard error.
            EXPECT_NE(r.err.find("command succeeded"), std::string::npos);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Command, JsonShape, ::testing::ValuesIn(documented),
                         [](const ::testing::TestParamInfo<Documented> &info) { return info.param.name; });

// One run that must fail, with its exit code and the class its document gives. Several classes
// share exit code 3, so the class tells them apart where the code cannot.
struct Failing {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    const char *failure_class;
    // Tells whether "sense" must be an object or null. The rows with true are those where the
    // drive itself answered the command with an error.
    bool with_sense;
};

// The exit codes group the rows: 1 for wrong usage, 2 for a drive that is not there, 3 for a drive
// or disc that did not do what was asked, 4 for a file.
const Failing failing[] = {
    {"Usage", {"info", "--bogus"}, 1, "usage", false},
    {"NoDrive", {"tur", "-d", "9"}, 2, "no_drive", false},
    {"Rejected", {"benq", "get", "wopc", "-d", "0"}, 3, "check_condition", true},
    {"NotReady", {"--sim-open-tray", "4", "tur", "-d", "4"}, 3, "not_ready", true},
    {"DriveGoneBeforeTur", {"--sim-unplug", "4", "tur", "-d", "4"}, 3, "host_adapter", false},
    {"DriveGoneBeforeScan", {"--sim-unplug", "0", "scan", "pi", "-n", "5"}, 3, "host_adapter", false},
    {"DriveGoneBeforeSet", {"--sim-unplug", "0", "plextor", "set", "gigarec", "1.2x"}, 3, "host_adapter", false},
    {"WrongDisc", {"scan", "cx", "-n", "5"}, 3, "wrong_disc", false},
    {"Unsupported", {"booktype", "set", "-d", "0", "--plus-rw", "DVD-ROM"}, 3, "unsupported", false},
    {"NotTaken", {"booktype", "set", "-d", "3", "--plus-r", "DVD-RAM"}, 3, "not_taken", false},
    {"OutputFile", {"scan", "pi", "-n", "5", "--csv", "/dev/full"}, 4, "file", false},
    // Every file that cannot be opened fails alike, before anything is sent.
    {"CsvIntoAMissingFolder", {"scan", "pi", "-n", "5", "--csv", "/nonexistent/x.csv"}, 4, "file", false},
    {"RecordIntoAMissingFolder", {"--record", "/nonexistent/dir/t.jsonl", "tur"}, 4, "file", false},
};

void PrintTo(const Failing &f, std::ostream *out) { *out << f.name; }

class JsonFailure : public ToolTest, public ::testing::WithParamInterface<Failing> {};

// The failure is told twice, as a document on standard output and as a line on standard error, and
// the test holds the two against each other as well as against the table.
TEST_P(JsonFailure, IsOneObjectOnStandardOutputAndTheLineStaysOnStandardError) {
    const Failing &f = GetParam();
    std::vector<std::string> args = f.args;
    // Put before everything else, so in the Usage row it also precedes the option that is not
    // known.
    args.insert(args.begin(), "--json");
    const Outcome r = simulate(args);
    EXPECT_EQ(r.exit_code, f.exit_code);
    JsonValue doc;
    ASSERT_NO_THROW(doc = parse_json(r.out)) << r.out;
    expect_shape(doc, failure, f.name);
    // An ASSERT rather than an EXPECT because the next line reads the first entry, which would not
    // exist if standard error were empty.
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    // "kelmora: " has 9 characters, so the line is cut to the length of the error plus 9 before
    // the two are compared. With an error of 20 characters the first 29 count, and the line may go
    // on with more after them.
    EXPECT_EQ("kelmora: " + doc["error"].text, r.err_lines()[0].substr(0, doc["error"].text.size() + 9));
    EXPECT_EQ(doc["class"].text, f.failure_class);
    EXPECT_EQ(doc["exit_code"].number, f.exit_code);
    // Compared as two booleans, so a sense object that turns up where none is expected fails just
    // like one that is missing.
    EXPECT_EQ(doc["sense"].kind == Kind::object, f.with_sense);
}

INSTANTIATE_TEST_SUITE_P(Failure, JsonFailure, ::testing::ValuesIn(failing),
                         [](const ::testing::TestParamInfo<Failing> &info) { return info.param.name; });

using JsonOutput = ToolTest;

// Uses run rather than simulate, as no drive is needed, and gives --json after --version, the
// reverse of the order in the other tests.
TEST_F(JsonOutput, VersionIsOneDocumentToo) {
    const Outcome r = run({"--version", "--json"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    JsonValue doc;
    ASSERT_NO_THROW(doc = parse_json(r.out)) << r.out;
    expect_shape(doc, object({{"tool", text}, {"library", text}, {"library_version_word", number}, {"layer", text}}), "version");
    EXPECT_EQ(doc["tool"].text, KELMORA_TOOL_VERSION);
    EXPECT_EQ(doc["library"].text, "5.0.1");
    // The document holds a plain decimal number, 327681, which is 5 * 65536 + 1.
    EXPECT_EQ(doc["library_version_word"].number, 0x00050001);
}

TEST_F(JsonOutput, TheTracesDataDumpsGoToStandardError) {
    // Without --json the dumps stay on standard output, as the library writes them.
    const std::string dump = "    answer:\n      00 00 00";
    // Runs the same command twice. This first run shows that the dump exists and looks as
    // expected, so that finding it on standard error in the second run means it was moved there.
    EXPECT_NE(simulate({"--debug", "plextor", "get", "tla"}).out.find(dump), std::string::npos);
    const Outcome r = simulate({"--json", "--debug", "plextor", "get", "tla"});
    EXPECT_NE(r.err.find(dump), std::string::npos) << r.err;
    // The tla value reaches the document although the dump of the answer was printed in the same
    // run.
    EXPECT_EQ(parse_json(r.out)["plextor"]["tla"].text, "0308");
}

TEST_F(JsonOutput, FailureCarriesTheSenseOfTheRejectedCommand) {
    // Uses the same arguments as the NotReady row above, which checks only that a sense object is
    // there; here its values are checked.
    const Outcome r = simulate({"--json", "--sim-open-tray", "4", "tur", "-d", "4"});
    const JsonValue doc = parse_json(r.out);
    EXPECT_EQ(doc["sense"]["sense_key"].number, 2);
    // JSON has no hexadecimal numbers, so the document carries 58 here.
    EXPECT_EQ(doc["sense"]["asc"].number, 0x3A);
    EXPECT_EQ(doc["sense"]["ascq"].number, 0x02);
    EXPECT_EQ(doc["sense"]["text"].text, "Medium not present - tray open");
}

TEST_F(JsonOutput, AnInterruptedScanStillGivesItsDocument) {
    // With the trace on, the start command's line on standard error says the scan runs.
    Child child = start_simulated({"--json", "--debug", "scan", "pi", "-n", "100000", "--interval", "2"});
    // The signal may be sent only after the scan has started; sent earlier, it would not test a
    // scan being ended.
    ASSERT_TRUE(child.read_error_until("EA 15 00 00 00 00 00 00 08 10 00 00", timeout_ms));
    child.send(SIGINT);
    // The count of read commands further down needs the command log, which is why the outcome goes
    // through read_log.
    const Outcome r = read_log(child.finish(timeout_ms));
    // 128 plus the number of SIGINT, 2: the value shells use for a program ended by that signal.
    EXPECT_EQ(r.exit_code, 130);
    JsonValue doc;
    ASSERT_NO_THROW(doc = parse_json(r.out)) << r.out;
    expect_shape(doc, scan, "scan");
    EXPECT_TRUE(doc["samples"]["interrupted"].boolean);
    EXPECT_EQ(doc["verdict"]["result"].text, "not_judged");
    EXPECT_EQ(doc["verdict"]["note"].text.rfind("interrupted after ", 0), 0u) << doc["verdict"]["note"].text;
    // The reported number must equal the read commands the drive was sent, so an interrupt may
    // neither lose a sample nor count one twice. The number itself depends on timing and differs
    // from run to run.
    EXPECT_EQ(doc["samples"]["read"].number, r.count(hex("EA 16 00 00 00 00 00 00 00 00 34 00")));
    EXPECT_NE(r.err.find("kelmora: interrupted; the scan was ended on the drive\n"), std::string::npos);
}

// The samples read before the error are the document; the failure rides in it.
TEST_F(JsonOutput, AScanStoppedByAReadErrorGivesItsDocumentWithTheFailure) {
    // Sample 3 of 5 cannot be read, which leaves samples 1 and 2 for the document.
    const Outcome r = simulate({"--json", "--sim-bad-sample", "3", "scan", "pi", "-n", "5", "--csv", path("pi.csv")});
    EXPECT_EQ(r.exit_code, 3);
    JsonValue doc;
    ASSERT_NO_THROW(doc = parse_json(r.out)) << r.out;
    expect_shape(doc, scan, "scan");
    EXPECT_EQ(doc["samples"]["read"].number, 2);
    EXPECT_EQ(doc["samples"]["stopped_at"].number, 3);
    // Samples count from 1, so sample 3 starts at (3 - 1) * 128 = 256. The 128 are 8 ECC blocks of
    // 16 blocks each.
    EXPECT_EQ(doc["samples"]["stopped_at_lba"].number, 256) << "two samples of 8 ECC blocks before it";
    EXPECT_EQ(doc["samples"]["blocks_per_sample"].number, 128);
    EXPECT_NE(doc["samples"]["read_error"].text.find("(sense key 3, ASC 0x11, ASCQ 0x00)"), std::string::npos)
        << doc["samples"]["read_error"].text;
    EXPECT_EQ(doc["verdict"]["result"].text, "not_judged");
    // The path is reported although the run failed, because the samples from before the error are
    // still written.
    EXPECT_EQ(doc["files"]["csv"].text, path("pi.csv"));
    // A reference into doc, so doc must stay alive and unchanged below. From here on the name
    // hides the shape called failure, which is why the shape checks come first.
    const JsonValue &failure = doc["failure"];
    EXPECT_EQ(failure["class"].text, "check_condition");
    EXPECT_EQ(failure["exit_code"].number, 3);
    EXPECT_EQ(failure["sense"]["sense_key"].number, 3);
    EXPECT_EQ(failure["sense"]["asc"].number, 0x11);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    // Here the line must be the error and nothing more, while the table of failures above allows
    // text after it.
    EXPECT_EQ(r.err_lines()[0], "kelmora: " + failure["error"].text);
}

TEST_F(JsonOutput, ScanReportsItsFiguresVerdictAndFiles) {
    const Outcome r = simulate({"--json", "scan", "pi", "-n", "30", "--csv", path("pi.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const JsonValue doc = parse_json(r.out);
    EXPECT_EQ(doc["disc"].text, "DVD+R");
    EXPECT_EQ(doc["samples"]["read"].number, 30);
    EXPECT_EQ(doc["files"]["csv"].text, path("pi.csv"));
    // No --svg was given: the key stays in the document and its value is null.
    EXPECT_EQ(doc["files"]["svg"].kind, Kind::null);
    EXPECT_EQ(doc["verdict"]["result"].text, "pass");
    EXPECT_EQ(doc["failure"].kind, Kind::null);
    // at() throws when there are no limits, so an empty list fails the test instead of reading
    // past the end.
    const JsonValue &pi = doc["verdict"]["limits"].items.at(0);
    EXPECT_EQ(pi["figure"].text, "PI");
    EXPECT_EQ(pi["maximum"].number, 280);
    EXPECT_EQ(pi["ecc_blocks"].number, 8);
    // The limit's largest value and the figure's maximum stand in different parts of the document
    // and have to agree, as both describe the same samples.
    EXPECT_EQ(pi["largest"].number, doc["figures"].items.at(0)["maximum"].number);
    // No progress bar or summary line in the document's way.
    EXPECT_EQ(r.out.find("Samples:"), std::string::npos);
}

}  // namespace
}  // namespace kelmora_tool_test
