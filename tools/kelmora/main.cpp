// kelmora: a drive utility on top of the kelmora library.
#include <cstdio>
#include <string>
#include <vector>

#include "commands/command.h"
#include "kelmora.h"
#include "library.h"
#include "output/json_document.h"
#include "platform/platform.h"

using namespace kelmora_tool;

namespace {

// The one list of commands: lookup, the overview and the completion table all walk it, and its
// order is the order they print. A command missing here cannot be run.
const Command *const all_commands[] = {
    &list_command, &info_command,     &booktype_command, &plextor_command, &benq_command,
    &scan_command, &check_command, &report_command, &compare_command, &speed_command, &eject_command, &load_command,
    &tur_command, &read_command,
};

// The match is exact, including case. Null means unknown, and the callers turn it into a usage
// error.
const Command *find_command(const std::string &name) {
    for (const Command *c : all_commands)
        if (name == c->name) return c;
    return nullptr;
}

// Taken first, anywhere on the line, before the command's own.
const Option global_options[] = {
    {"json", 0, OptionValue::none, nullptr,
     "one JSON document on standard output, for every command and for "
     "failures; all else goes to standard error", 0, 0, nullptr},
    {"simulate", 0, OptionValue::none, nullptr,
     "use the simulated ASPI layer and its demo drives: a Plextor, an LG, "
     "a NEC and a BenQ drive with discs, and a plain MMC drive", 0, 0, nullptr},
    {"debug", 'v', OptionValue::none, nullptr,
     "trace every command the library sends (command lines on standard "
     "error, data dumps on standard output); lines of the tool's own "
     "on standard error say what start-up found and which drive the "
     "commands that follow go to", 0, 0, nullptr},
    {"record", 0, OptionValue::file, "FILE",
     "write every request to the drives and their answers to FILE, "
     "a transcript; the drive's serial number is masked in it and in "
     "the output; a FILE of - is standard output, and what the command "
     "prints then goes to standard error", 0, 0, nullptr},
    {"replay", 0, OptionValue::file, "FILE",
     "drives that answer from the transcript FILE instead of real ones", 0, 0, nullptr},
    {"mask-serial", 0, OptionValue::none, nullptr,
     "with --record or check: mask the serial number (the default)", 0, 0, nullptr},
    {"no-mask-serial", 0, OptionValue::none, nullptr,
     "with --record or check: keep the serial number", 0, 0, nullptr},
    // Test hooks for the simulated drives.
    {"sim-log", 0, OptionValue::file, "FILE", nullptr, 0, 0, nullptr},
    {"sim-disc", 0, OptionValue::text, "DISC", nullptr, 0, 0, nullptr},
    {"sim-plextor", 0, OptionValue::text, "DISC", nullptr, 0, 0, nullptr},
    {"sim-bad-sample", 0, OptionValue::number, "N", nullptr, 1, 1000000, nullptr},
    {"sim-open-tray", 0, OptionValue::number, "N", nullptr, 0, KELMORA_MAX_DRIVES - 1, nullptr},
    {"sim-unplug", 0, OptionValue::number, "N", nullptr, 0, KELMORA_MAX_DRIVES - 1, nullptr},
    {"sim-silent", 0, OptionValue::number, "N", nullptr, 0, KELMORA_MAX_DRIVES - 1, nullptr},
    {"sim-rack", 0, OptionValue::number, "N", nullptr, 1, KELMORA_MAX_DRIVES, nullptr},
    {"sim-vanish", 0, OptionValue::text, "D:N", nullptr, 0, 0, nullptr},
    {"sim-max-transfer", 0, OptionValue::number, "BYTES", nullptr, 0, 0x7FFFFFFF, nullptr},
    {"help", 'h', OptionValue::none, nullptr,
     "this text; after a command, the options of that command", 0, 0, nullptr},
    {"version", 0, OptionValue::none, nullptr,
     "the versions of the tool and the library (with --json, as JSON)", 0, 0, nullptr},
    // What the bash completion asks the tool for: the commands and their options.
    {"completion-table", 0, OptionValue::none, nullptr, nullptr, 0, 0, nullptr},
};
// Indexes into global_options, so both lists must keep the same order: json_option is 0 and
// sim_log_option is 7, the places of "json" and "sim-log" there. An option added to one list alone
// shifts those after it, and run() would then read the wrong ones.
enum GlobalOption {
    json_option, simulate_option, debug_option, record_option, replay_option, mask_serial_option,
    no_mask_serial_option, sim_log_option, sim_disc_option, sim_plextor_option, sim_bad_sample_option,
    sim_open_tray_option, sim_unplug_option, sim_silent_option, sim_rack_option, sim_vanish_option, sim_max_transfer_option, help_option, version_option,
    completion_table_option,
};

// Commands and options are printed from their tables and follow any change there. The exit codes
// are plain text: a change to the exit_ constants has to be made here by hand as well.
void print_overview() {
    std::printf(
        "Usage: kelmora [--simulate | --replay FILE] [--record FILE] [--debug] [--json] COMMAND [options]\n"
        "\n"
        "Reads and changes the settings of CD and DVD drives through an ASPI layer.\n"
        "\n"
        "Commands:\n");
    for (const Command *c : all_commands) std::printf("  %-10s %s\n", c->name, c->summary);
    std::printf("\nGlobal options (anywhere on the line):\n%s", options_help(option_table(global_options)).c_str());
    std::printf(
        "\n"
        "Numbers take the same forms everywhere: decimal (leading zeros stay decimal,\n"
        "010 is ten) or 0x hexadecimal (0x15A4), with an optional + or - in front.\n"
        "On and off: on, 1, yes, true and off, 0, no, false, in any case.\n"
        "-d (--drive) picks a drive: its index in list, its node as the layer names it\n"
        "(/dev/sr1; on Windows a drive letter, E:), or serial:TEXT, its serial number.\n"
        "\n"
        "Exit codes:\n"
        "  0    success\n"
        "  1    usage error: bad option or value (nothing is sent to a drive)\n"
        "  2    no ASPI layer, no drive found (list too), no drive with that index, or\n"
        "       none found could be opened\n"
        "  3    the drive rejected a command (its sense text on standard error), did\n"
        "       not answer, or cannot do what was asked (not ready, the wrong disc)\n"
        "  4    a file named on the command line could not be opened, read or\n"
        "       written; after a scan, its work on the drive was done\n"
        "  5    --replay: the drives were not sent what the transcript holds\n"
        "  6    scan: the scan ran to its end and its verdict is fail, a limit was\n"
        "       exceeded; report: a scan's verdict is fail; compare: B fails a limit\n"
        "       that A kept\n"
        "  130  interrupted (Ctrl-C)\n");
}

// The usage and notes go out through fputs, so a percent sign in them is printed as it stands.
// Both must be real texts, empty rather than null where a command has nothing to say.
void print_help(const Command &command) {
    std::fputs(command.usage, stdout);
    if (command.options.count != 0) std::printf("Options:\n%s", options_help(command.options).c_str());
    std::fputs(command.notes, stdout);
}

// One line a command, and one an option shown in help ("*" for the global
// ones): its forms, the kind of its value and the values to offer.
void print_completion_table() {
    // Indexed by the numeric value of OptionValue, so the words have to stand in the order of that
    // enum.
    static const char *const kinds[] = {"none", "number", "file", "text"};
    const auto print_options = [](const char *command, OptionTable table) {
        for (const Option &o : table) {
            // An option without help text is hidden: the test hooks and --completion-table itself
            // never reach the completion.
            if (o.help == nullptr) continue;
            // Five fields with tabs between them: --debug gives "option", "*", "-v --debug",
            // "none" and an empty last field, as it has no choices. The temporary string behind
            // c_str() lives until the whole printf statement ends, so its pointer is still good
            // when printed.
            std::printf("option\t%s\t%s%s--%s\t%s\t%s\n", command, o.short_name ? std::string{'-', o.short_name}.c_str() : "",
                        o.short_name ? " " : "", o.name, kinds[static_cast<int>(o.value)], o.choices ? o.choices : "");
        }
    };
    for (const Command *c : all_commands) std::printf("command\t%s\n", c->name);
    print_options("*", option_table(global_options));
    for (const Command *c : all_commands) print_options(c->name, c->options);
}

// Makes a Library of its own because naming the layer means starting it. With no layer to load,
// the name is "none" and the versions are still printed.
void print_version(const GlobalOptions &global) {
    const auto word = static_cast<unsigned>(kelmora_get_version_info(0, 0));
    Library library(global);
    const std::string layer = library.layer();
    if (global.json) {
        // The word holds the major number above bit 15 and the other two in a byte each:
        // 0x00010203 reads as "1.2.3".
        print_json(Json::object()
                       .set("tool", KELMORA_TOOL_VERSION)
                       .set("library", format("%u.%u.%u", word >> 16, word >> 8 & 0xFFu, word & 0xFFu))
                       .set("library_version_word", static_cast<long long>(word))
                       .set("layer", layer));
        return;
    }
    std::printf("kelmora %s\n", KELMORA_TOOL_VERSION);
    std::printf("library version word 0x%08X\n", word);
    std::printf("ASPI layer: %s\n", layer.c_str());
}

// Works in a fixed order: read the global options, serve the requests that just print, check
// combinations, take the command's options, and only then make the Library and run. command is a
// reference to main's pointer, so that main can name the command in its error hint even when this
// throws.
int run(Arguments &args, const Command *&command, bool json) {
    GlobalOptions global;
    global.json = json;
    global.simulate = args.flag(global_options[simulate_option]);
    global.debug = args.flag(global_options[debug_option]);
    global.record = args.value(global_options[record_option]).value_or("");
    global.replay = args.value(global_options[replay_option]).value_or("");
    // Needed for the checks further down alone: masking is the default, so global.mask_serial
    // follows the opposite flag.
    const bool mask_serial = args.flag(global_options[mask_serial_option]);
    const bool keep_serial = args.flag(global_options[no_mask_serial_option]);
    global.mask_serial = !keep_serial;
    global.simulation_log = args.value(global_options[sim_log_option]).value_or("");
    global.simulated_disc = args.value(global_options[sim_disc_option]).value_or("");
    global.simulated_plextor = args.value(global_options[sim_plextor_option]).value_or("");
    // The table's upper limit for each of these numbers fits an int, so the casts lose nothing. An
    // option not given leaves its optional empty, which Library reads as no change to the
    // simulation.
    if (auto bad = args.number(global_options[sim_bad_sample_option])) global.simulated_bad_sample = static_cast<int>(*bad);
    if (auto tray = args.number(global_options[sim_open_tray_option])) global.simulated_open_tray = static_cast<int>(*tray);
    if (auto gone = args.number(global_options[sim_unplug_option])) global.simulated_unplugged = static_cast<int>(*gone);
    if (auto mute = args.number(global_options[sim_silent_option])) global.simulated_silent = static_cast<int>(*mute);
    if (auto rack = args.number(global_options[sim_rack_option])) global.simulated_rack = static_cast<int>(*rack);
    global.simulated_vanish = args.value(global_options[sim_vanish_option]).value_or("");
    global.simulated_max_transfer = args.number(global_options[sim_max_transfer_option]);
    const bool help = args.flag(global_options[help_option]);
    const bool version = args.flag(global_options[version_option]);

    // Comes before --version and any command. It makes no Library, so completion in a shell
    // neither loads a layer nor touches a drive.
    if (args.flag(global_options[completion_table_option])) {
        print_completion_table();
        return exit_success;
    }
    if (version) {
        print_version(global);
        return exit_success;
    }
    auto name = args.take_leading_word();
    // "help" is not in all_commands but handled here: alone it prints the overview, and "help
    // scan" prints the same as "scan --help".
    if (name && *name == "help") {
        name = args.take_word();
        if (!name) {
            print_overview();
            return exit_success;
        }
        // Kept apart from command, so after an unknown topic main's hint points to the general
        // help.
        const Command *topic = find_command(*name);
        if (topic == nullptr) throw UsageError("no command " + quoted(*name));
        print_help(*topic);
        return exit_success;
    }
    if (!name) {
        if (help) {
            print_overview();
            return exit_success;
        }
        // Leftover arguments are dealt with first, so a mistyped option is named instead of hidden
        // behind "no command given".
        args.expect_no_more();
        throw UsageError("no command given");
    }
    // Stored before the test: an unknown name leaves the pointer null, and main's hint then reads
    // 'kelmora --help'.
    command = find_command(*name);
    if (command == nullptr) throw UsageError("no command " + quoted(*name));
    // Help returns before the combination checks and before the command's own options are taken,
    // so it needs neither a layer nor a complete command line.
    if (help) {
        print_help(*command);
        return exit_success;
    }
    if ((!global.simulation_log.empty() || global.simulated_open_tray || global.simulated_unplugged ||
         !global.simulated_disc.empty() || !global.simulated_plextor.empty() || global.simulated_bad_sample ||
         global.simulated_rack || !global.simulated_vanish.empty() || global.simulated_max_transfer) &&
        !global.simulate)
        throw UsageError("the --sim- options need --simulate");
    // Library builds a single Simulation, which holds either the demo drives or those of a
    // transcript.
    if (global.simulate && !global.replay.empty()) throw UsageError("--simulate and --replay exclude each other");
    if (mask_serial && keep_serial) throw UsageError("--mask-serial and --no-mask-serial exclude each other");
    // check accepts the two flags without --record; for other commands they would have nothing to
    // act on.
    if ((mask_serial || keep_serial) && global.record.empty() && command != &check_command)
        throw UsageError("--mask-serial and --no-mask-serial are for --record and check");
    // Done before Library exists: starting a recording empties its file, so a mistyped option must
    // fail while an earlier transcript is still whole.
    args.take_options(command->options);
    // Must precede Library and the command, whose ordinary text would otherwise land in the middle
    // of the JSON document.
    if (json) keep_stdout_for_json();
    // Lives until run() ends. When the command throws, its destructor runs before main's handler
    // prints, so a transcript problem appears above the command's own failure.
    Library library(global);
    const int code = command->run(args, library);
    // Another code, such as a failed scan verdict, is returned as it is, and the destructor then
    // writes the transcript. The recording is checked first so that it is complete on disk even
    // when the replay check throws.
    if (code == exit_success) {
        library.check_recording();
        library.check_replay();
    }
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    // Comes first, before anything is read from or written to the standard streams.
    platform::use_binary_standard_streams();
    Arguments args(std::vector<std::string>(argv + 1, argv + argc));
    const Command *command = nullptr;
    bool json = false;
    try {
        // Inside the try, so a bad global option gets the same message, exit code and JSON as a
        // failure in a command.
        args.take_options(option_table(global_options));
        json = args.flag(global_options[json_option]);
        const int code = run(args, command, json);
        // Reached when run() returns, by which time its Library is gone; a Failure skips this
        // call, and the handler makes its own.
        write_json();
        return code;
    } catch (const Failure &e) {
        // --json comes first in the table: it is taken before any option can fail.
        json = args.flag(global_options[json_option]);
        std::fflush(stdout);
        // Only usage errors get the hint. After a bad option of scan it reads "see 'kelmora scan
        // --help'"; with no command known it reads "see 'kelmora --help'".
        if (e.code == exit_usage)
            std::fprintf(stderr, "kelmora: %s (see 'kelmora %s%s--help')\n", e.what(),
                         command ? command->name : "", command ? " " : "");
        else
            std::fprintf(stderr, "kelmora: %s\n", e.what());
        // A failure that carries its own document has that one printed; the others get the general
        // form. The plain message has gone to standard error either way.
        if (json) print_json(e.document ? *e.document : failure_json(e));
        write_json();
        return e.code;
    }
}
