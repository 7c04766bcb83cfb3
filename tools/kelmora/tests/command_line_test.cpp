// The command line: help, version, usage errors and exit codes, and that bad
// input never reaches a drive.
#include <filesystem>
#include <map>

#include "tool_runner.h"

namespace kelmora_tool_test {
namespace {

using CommandLine = ToolTest;

// The help test looks up these words in the overview and asks for the help of each. A new command
// has to be added here to be covered.
const char *const commands[] = {"list", "info", "booktype", "plextor", "benq", "scan", "speed", "eject", "load", "tur", "read"};

// Three spellings must print the same help: the command with --help, the command with -h, and help
// followed by the command. The first is checked in detail, and the other two are compared with its
// output.
TEST_F(CommandLine, EveryCommandHasItsHelpBothWays) {
    const Outcome overview = run({"--help"});
    EXPECT_EQ(overview.exit_code, 0);
    EXPECT_EQ(overview.out.rfind("Usage: kelmora ", 0), 0u) << overview.out;
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        // The line break, the two spaces and the space after the name tie the match to an entry of
        // the command list, so that a word such as "read" inside a description does not count.
        EXPECT_NE(overview.out.find(std::string("\n  ") + command + " "), std::string::npos);
        const Outcome help = run({command, "--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_EQ(help.out.rfind(std::string("Usage: kelmora ") + command, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(run({"help", command}).out, help.out);
        EXPECT_EQ(run({command, "-h"}).out, help.out);
    }
}

TEST_F(CommandLine, VersionNamesTheToolAndTheLibraryWord) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Compares everything before the layer's line exactly, as the path after it differs between
    // machines. Without that line, find gives npos, the whole output is compared, and the check
    // after this one prints it.
    EXPECT_EQ(version.out.substr(0, version.out.find("ASPI layer: ")),
              "kelmora " KELMORA_TOOL_VERSION "\nlibrary version word 0x00050001\n");
    EXPECT_NE(version.out.find("ASPI layer: "), std::string::npos) << version.out;
}

// One row of the table of refused command lines. name becomes the last part of the test's name, so
// GoogleTest needs it to be unique and made of letters, digits and underscores.
struct BadInput {
    const char *name;
    std::vector<std::string> args;
    const char *message;  // a part of the one line on stderr
};

// Each is refused before anything is sent to a drive.
const BadInput bad_inputs[] = {
    {"NoCommand", {}, "no command given"},
    {"UnknownCommand", {"frobnicate"}, "no command 'frobnicate'"},
    {"UnknownOption", {"info", "--bogus"}, "unknown option '--bogus'"},
    {"StrayWord", {"list", "extra"}, "unexpected argument 'extra'"},
    {"DriveIndexNotANumber", {"info", "-d", "first"}, "the drive index must be a number"},
    {"DriveIndexAboveTheArray", {"tur", "-d", "255"}, "from 0 to 254"},
    {"UnknownBookType", {"booktype", "set", "--plus-r", "DVD+X"}, "--plus-r: no book type 'DVD+X'"},
    {"BookTypeCodeInsteadOfName", {"booktype", "set", "--plus-r-dl", "14"}, "no book type '14'"},
    {"NothingToSet", {"booktype", "set"}, "set needs --plus-r"},
    {"EveryMediaUnchanged", {"booktype", "set", "--plus-r", "unchanged", "--plus-rw", "UNCHANGED"}, "nothing to set"},
    {"BothDispatcherPairs", {"booktype", "get", "--temporary", "--permanent"}, "exclude each other"},
    {"BookTypeValueForGet", {"booktype", "get", "--plus-r", "DVD-ROM"}, "are for set"},
    {"UnknownBookTypeAction", {"booktype", "put"}, "no booktype action 'put'"},
    {"UnknownGigaRecRatio", {"plextor", "set", "gigarec", "1.5x"}, "no setting '1.5x'"},
    {"AutoStrategyModeTooHigh", {"plextor", "set", "autostrategy", "16"}, "from 0 to 15"},
    {"ReadOnlyOption", {"plextor", "set", "tla", "0308"}, "tla can only be read"},
    {"UnknownPlextorOption", {"plextor", "get", "turbo"}, "no Plextor option 'turbo'"},
    {"PowerWithVariRecOff", {"plextor", "set", "varirec-cd", "off", "--power", "+2"}, "are for varirec on"},
    {"StrategyBeyondTheCdLevels", {"plextor", "set", "varirec-cd", "on", "--strategy", "7"}, "--strategy must be from 0 to 6"},
    {"StrategyThatIsNoNumber", {"plextor", "set", "varirec-cd", "on", "--strategy", "fast"}, "no setting 'fast'"},
    {"PowerBeyondTheSteps", {"plextor", "set", "varirec-cd", "on", "--power", "+5"}, "--power must be from -4 to 4"},
    {"SilentModeWithoutAllDiscSpeeds", {"plextor", "set", "silentmode", "on", "--cd-read", "24x CAV"}, "needs --cd-read, --cd-write and --dvd-read"},
    {"SilentModeTrayOutOfRange", {"plextor", "set", "silentmode", "on", "--cd-read", "24x CAV", "--cd-write", "24x P-CAV", "--dvd-read", "8x CAV", "--tray-load", "256", "--tray-eject", "1"}, "from 0 to 255"},
    {"NotOnOrOff", {"benq", "set", "wopc", "maybe"}, "must be on or off"},
    {"UnknownBenqOption", {"benq", "get", "turbo"}, "no BenQ option 'turbo'"},
    {"ScanWithoutSamples", {"scan", "cx"}, "--samples N is needed"},
    {"ScanWithNoSamples", {"scan", "cx", "--samples", "0"}, "from 1 to 1000000"},
    {"UnknownScan", {"scan", "c3", "--samples", "5"}, "no scan 'c3'"},
    {"ScanIntoOneFileTwice", {"scan", "cx", "--samples", "5", "--csv", "cx.out", "--svg", "cx.out"}, "are one file"},
    {"SpeedAboveSixteenBits", {"speed", "--read", "65536"}, "from 1 to 65535"},
    {"ExactWithOneSpeed", {"speed", "--exact", "--read", "1385"}, "--exact needs --read and --write"},
    {"MissingOptionValue", {"speed", "--read"}, "--read needs a value"},
    {"ReplayOfSimulatedDrives", {"--replay", "t.jsonl", "list"}, "--simulate and --replay exclude each other"},
    {"MaskingWithoutRecording", {"--no-mask-serial", "list"}, "are for --record"},
    {"MaskingBothWays", {"--record", "t.jsonl", "--mask-serial", "--no-mask-serial", "list"}, "exclude each other"},
    {"RecordingIntoAnEmptyName", {"--record", "", "info"}, "--record needs a file name, not an empty word"},
    {"ReplayOfAnEmptyName", {"--replay=", "list"}, "--replay needs a file name"},
    {"ScanIntoAnEmptyCsvName", {"scan", "pi", "-n", "5", "--csv", ""}, "--csv needs a file name"},
    {"ScanIntoAnEmptySvgName", {"scan", "pi", "-n", "5", "--svg="}, "--svg needs a file name"},
    {"ReadWithoutAFile", {"read", "--lba", "0", "--blocks", "16"}, "read needs --lba N, --blocks K and -o FILE"},
    {"ReadOfNoBlocks", {"read", "--lba", "0", "--blocks", "0", "-o", "-"}, "--blocks must be from 1 to 2147483647"},
    {"ReadFromAnLbaTooHigh", {"read", "--lba", "0x80000000", "--blocks", "1", "-o", "-"}, "--lba must be from 0 to 2147483647"},
};

// GoogleTest finds this function through the namespace of BadInput and prints the row's name in
// messages, where it would otherwise show the bytes of the struct.
void PrintTo(const BadInput &b, std::ostream *out) { *out << b.name; }

class RefusedInput : public ToolTest, public ::testing::WithParamInterface<BadInput> {};

// The run has the simulated drives, so a command that slipped past the checks would show up in the
// log. Exit code 1 stands for bad input here, against 2 for a missing drive or layer and 3 for a
// command the drive rejected.
TEST_P(RefusedInput, GetsOneLineAndExitCodeOneAndSendsNothing) {
    const BadInput &input = GetParam();
    const Outcome r = simulate(input.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("kelmora: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(input.message), std::string::npos) << r.err;
    // The text after the check is built only when the check fails, that is when the log has an
    // entry, so log[0] exists whenever it is read.
    EXPECT_TRUE(r.log.empty()) << r.log.size() << " commands, the first " << r.log[0].address;
}

INSTANTIATE_TEST_SUITE_P(BadInput, RefusedInput, ::testing::ValuesIn(bad_inputs),
                         [](const ::testing::TestParamInfo<BadInput> &info) { return info.param.name; });

// args is the command line, label the field to look up in the output, and value what the field
// must hold once the number has been understood.
struct NumberForm {
    std::vector<std::string> args;
    const char *label;
    const char *value;
};

// Covers hexadecimal, signs and leading zeros through options of several commands. 0x6E4 is 6 *
// 256 + 14 * 16 + 4 = 1764, the kB/s expected in the speed row, and "08" must be 8, which an octal
// reading would reject.
TEST_F(CommandLine, EveryNumericOptionTakesTheSameForms) {
    const NumberForm forms[] = {
        {{"tur", "-d", "0x1"}, "Drive", "drive 1 (LG DVD-RAM SIM4167 DL13)"},
        {{"tur", "--drive=+01"}, "Drive", "drive 1 (LG DVD-RAM SIM4167 DL13)"},
        {{"plextor", "set", "autostrategy", "0xF"}, "AutoStrategy mode", "15"},
        {{"plextor", "set", "varirec-cd", "on", "--power", "2", "--strategy", "0x5"}, "VariRec CD",
         "on, power +2, strategy 5"},
        {{"plextor", "set", "varirec-dvd", "on", "--power", "-0x3", "--strategy", "08"}, "VariRec DVD",
         "on, power -3, strategy 8"},
        {{"plextor", "set", "varirec-dvd", "on", "--power", "0"}, "VariRec DVD", "on, power off, strategy 0"},
        {{"speed", "-d", "4", "--cd", "--read", "0x6E4"}, "Read speed", "1764 kB/s (10.0x CD)"},
        {{"scan", "pif", "-n", "0x3", "--interval", "0x0"}, "Samples", "3 of 3"},
    };
    for (const NumberForm &f : forms) {
        SCOPED_TRACE(f.args.back());
        const Outcome r = simulate(f.args);
        // Stops at the first form that is refused, since the field compared next would not be
        // there.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.field(f.label), f.value);
    }
    // Leading zeros keep a number decimal.
    const Outcome ten = simulate({"tur", "-d", "010"});
    // Read as octal, "010" would be drive 8, which does not exist either and would end with the
    // same exit code. The number in the message is what tells the two readings apart.
    EXPECT_EQ(ten.exit_code, 2);
    EXPECT_NE(ten.err.find("no drive 10:"), std::string::npos) << ten.err;
}

TEST_F(CommandLine, AnOverLongArgumentIsCutInTheErrorLine) {
    const std::string blob(5000, 'x');
    // The first list names its type so that the compiler can deduce the element type of the whole
    // braced list; the others follow from it.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"info", "--" + blob},
                                                 {"list", blob},
                                                 {"speed", "--read", blob},
                                                 {"booktype", "set", "--plus-r", blob}}) {
        const Outcome r = simulate(args);
        EXPECT_EQ(r.exit_code, 1);
        ASSERT_EQ(r.err_lines().size(), 1u);
        // The bound leaves room for the message and a shortened argument, but not for the 5000
        // characters given. The words checked next show that the line says it was cut.
        EXPECT_LT(r.err.size(), 300u) << r.err;
        EXPECT_NE(r.err.find(" characters)"), std::string::npos) << r.err;
    }
}

TEST_F(CommandLine, ValueCheckedInsideACommandLeavesAnEmptyLog) {
    // The layer was loaded and the drives listed, yet nothing reached a drive.
    const Outcome r = simulate({"plextor", "set", "gigarec", "2x"});
    EXPECT_EQ(r.exit_code, 1);
    // log_written tells a log that was written and is empty from one that was not written at all,
    // which would also leave log empty.
    EXPECT_TRUE(r.log_written);
    EXPECT_TRUE(r.log.empty());
}

// An index can be well formed and still name no drive. Five drives are simulated, 0 to 4, so 5 is
// the first past the end. This is exit code 2, whereas 255 in the table of bad inputs is refused
// as a value and gives 1.
TEST_F(CommandLine, DriveIndexWithoutADriveIsExitCodeTwoAndSendsNothing) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"info", "-d", "5"},
                                                 {"booktype", "set", "-d", "9", "--plus-r", "DVD-ROM"},
                                                 {"scan", "cx", "-n", "3", "--drive=7"}}) {
        SCOPED_TRACE(args[0]);
        const Outcome r = simulate(args);
        EXPECT_EQ(r.exit_code, 2);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("no drive"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("0 to 4"), std::string::npos) << r.err;
        EXPECT_TRUE(r.log_written);
        EXPECT_TRUE(r.log.empty());
    }
}

TEST_F(CommandLine, RejectedCommandIsExitCodeThreeWithTheSenseText) {
    // The Plextor drive knows no BenQ vendor mode.
    const Outcome r = simulate({"benq", "get", "wopc", "-d", "0"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err,
              "kelmora: reading wopc failed: invalid operation command opcode "
              "(sense key 5, ASC 0x20, ASCQ 0x00)\n");
    // One entry means that the rejected command was sent once, with no retry and no other command
    // before or after it. The length is asserted first because log[0] is read next.
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].cdb, hex("FD F1 42 45 4E 51 00 00 00 00 00 00"));
}

TEST_F(CommandLine, WithoutTheSimulatorThereIsNoAspiLayer) {
    // A copy elsewhere with its library has no SG_IO layer beside that, and
    // none is on the loader's path.
    const std::string copy = copy_tool();
    // Passing copy runs that program instead of the built one. The copy's folder holds the tool
    // and its library but no layer.
    const Outcome r = run({"list"}, copy);
    EXPECT_EQ(r.exit_code, 2);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("no ASPI layer"), std::string::npos) << r.err;
}

TEST_F(CommandLine, WithoutTheSimulatorTheBuiltToolUsesTheSgioLayerBesideIt) {
    if (!linux_devices_available) GTEST_SKIP() << "the SG_IO layer is Linux's";
    // What it lists depends on the machine's drives; that it found a layer does not.
    const Outcome r = run({"list"});
    // Checks only for the absence of the missing-layer message, because exit code and listing
    // depend on the drives of the machine. Exit code 2 is therefore accepted below, provided that
    // the output gives the lack of drives as the reason.
    EXPECT_EQ(r.err.find("no ASPI layer"), std::string::npos) << r.err;
    // Without drives, the listing says so; with drives kept from this user, the error line.
    if (r.exit_code == 2)
        EXPECT_TRUE(r.out.rfind("No CD/DVD drive found.\n", 0) == 0 ||
                    r.err.find("no CD/DVD drive found") != std::string::npos)
            << r.out << r.err;
    else
        EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The library finds its own layer beside itself: a copy of the tool and the
// library with the SG_IO layer copied along uses that copy of the layer.
TEST_F(CommandLine, WithoutTheSimulatorACopyUsesTheSgioLayerBesideItsLibrary) {
    if (!linux_devices_available) GTEST_SKIP() << "the SG_IO layer is Linux's";
    const std::string copy = copy_tool();
    // The layer is taken from the built tool's folder and put beside the copy, so two equal files
    // exist and the test can tell which of them was loaded.
    const std::filesystem::path layer = std::filesystem::path(tool).parent_path() / "libwnaspi32.so";
    std::filesystem::copy_file(layer, path("libwnaspi32.so"));
    const Outcome r = run({"--version"}, copy);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string used = r.field("ASPI layer");
    // Asserted first because equivalent reports an error for a path that does not exist.
    ASSERT_TRUE(std::filesystem::exists(used)) << r.out;
    // equivalent compares the files themselves and not their spelling, so a path written
    // differently passes, while the original layer with the same contents does not.
    EXPECT_TRUE(std::filesystem::equivalent(used, path("libwnaspi32.so"))) << r.out;
}

// Reads the import list of the built file without running it. The simulator may be loaded at run
// time for --simulate, but must not be a library the program needs in order to start. Matching a
// part of the name covers the platforms' different prefixes and endings.
TEST_F(CommandLine, TheProgramDoesNotLinkTheSimulator) {
    for (const std::string &library : needed_libraries(tool)) {
        EXPECT_EQ(library.find("kelmora_sim"), std::string::npos) << library;
        EXPECT_EQ(library.find("frogaspi"), std::string::npos) << library;
    }
}

TEST_F(CommandLine, SimulateFindsItsModulesNextToTheExecutable) {
    // A copy elsewhere has no simulated layer beside it: --simulate says so.
    const std::string copy = copy_tool();
    const Outcome r = run({"--simulate", "list"}, copy);
    // Exit code 2, as for a missing real layer. The message is what shows that the simulated one
    // was looked for.
    EXPECT_EQ(r.exit_code, 2);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("cannot load the simulated ASPI layer"), std::string::npos) << r.err;
#ifdef _WIN32
    // The path as Windows writes it, and the error in the system's words.
    const std::string path = r.err.substr(0, r.err.find(": LoadLibraryA"));
    // The part of the line before the system call's name holds the path. It must have neither
    // forward slashes nor a step up through a parent folder left in it.
    EXPECT_EQ(path.find('/'), std::string::npos) << r.err;
    EXPECT_EQ(path.find("\\..\\"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("LoadLibraryA failed: "), std::string::npos) << r.err;
    // 126 is the Windows code for a module that was not found. The check after this one makes sure
    // that the system's own text stands before the number.
    EXPECT_NE(r.err.find(" (error 126)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("failed: (error"), std::string::npos) << "no system text: " << r.err;
#endif
}

TEST_F(CommandLine, DebugShowsTheLibrarysCommandTrace) {
    const Outcome r = simulate({"--debug", "tur", "-d", "0"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("    command succeeded: (6) 00 00 00 00 00 00 00 00 00 00 00 00\n"), std::string::npos)
        << r.err;
    // The same command without --debug must leave standard error empty, which shows that the trace
    // comes from the option.
    const Outcome quiet = simulate({"tur", "-d", "0"});
    EXPECT_EQ(quiet.err, "");
}

// The tool's own lines say what start-up found and which drive the trace's
// commands go to; between two marks, every command traced went to the drive
// of the first. The library's lines stay as they are.
TEST_F(CommandLine, DebugMarksWhatStartUpFoundAndWhichDriveTheCommandsGoTo) {
    const Outcome r = simulate({"-v", "info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string mark = "kelmora: --debug: ";
    const std::vector<std::string> lines = r.err_lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], mark + "start-up found 5 drives");
    EXPECT_EQ(lines[1], mark + "start-up found drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) at 0:0:0");
    EXPECT_EQ(lines[5], mark + "start-up found drive 4 (SIMDRIVE DVD-RW SD-1610 1.00) at 1:1:0");
    const std::string goes_to = mark + "the commands that follow go to drive ";
    // Counts the traced commands under the address named by the latest mark, to be compared with
    // what the simulated drives logged. A mark placed too late or naming the wrong drive would
    // shift counts from one address to another.
    std::map<std::string, size_t> traced;  // commands per address, as the marks say
    std::string address;
    for (const std::string &line : lines) {
        if (line.rfind(goes_to, 0) == 0) {
            // Searches from the end, so that " at " inside a drive's name would not mislead it,
            // and skips its four characters. A line ending in "at 1:1:0" gives "1:1:0".
            address = line.substr(line.rfind(" at ") + 4);
            EXPECT_EQ(traced.count(address), 0u) << "one mark per drive: " << line;
            // Entered at zero, so a drive that is marked but gets no command stays in the map and
            // makes it differ from the log's.
            traced[address] = 0;
        } else if (line.rfind("    command succeeded: ", 0) == 0 || line.rfind("    command failed", 0) == 0) {
            ASSERT_FALSE(address.empty()) << "a command before the first mark: " << line;
            ++traced[address];
        } else if (line.rfind(mark, 0) != 0) {
            // What is neither a mark nor a command line is the library's own trace, and must not
            // begin with the tool's name.
            EXPECT_EQ(line.rfind("kelmora", 0), std::string::npos) << "the library's trace is its own: " << line;
        }
    }
    std::map<std::string, size_t> logged;
    for (const LoggedCommand &c : r.log) ++logged[c.address];
    // Equal maps mean that the same addresses got the same number of commands by both accounts.
    // The size check after it rules out a match of two maps that lack a drive.
    EXPECT_EQ(traced, logged);
    EXPECT_EQ(traced.size(), 5u);

    // -v is --debug, and neither marks anything without it.
    EXPECT_EQ(simulate({"--debug", "info"}).err, r.err);
    EXPECT_EQ(simulate({"info"}).err, "");
}

// The JSON of both orders is compared as a whole. The exit code is checked for the first run, so
// that two equal failures would not pass.
TEST_F(CommandLine, GlobalOptionsMayFollowTheCommand) {
    const Outcome before = simulate({"--json", "list"});
    const Outcome after = simulate({"list", "--json"});
    EXPECT_EQ(before.exit_code, 0);
    EXPECT_EQ(after.out, before.out);
}

}  // namespace
}  // namespace kelmora_tool_test
