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

const Command *const all_commands[] = {
    &list_command, &info_command,     &booktype_command, &plextor_command, &benq_command,
    &scan_command, &check_command, &speed_command,    &eject_command,    &load_command,    &tur_command,
};

const Command *find_command(const std::string &name) {
    for (const Command *c : all_commands)
        if (name == c->name) return c;
    return nullptr;
}

void print_overview() {
    std::printf(
        "Usage: kelmora [--simulate | --replay FILE] [--record FILE] [--debug] [--json] COMMAND [options]\n"
        "\n"
        "Reads and changes the settings of CD and DVD drives through an ASPI layer.\n"
        "\n"
        "Commands:\n");
    for (const Command *c : all_commands) std::printf("  %-10s %s\n", c->name, c->summary);
    std::printf(
        "\n"
        "Global options (anywhere on the line):\n"
        "  --simulate  use the simulated ASPI layer and its demo drives: a Plextor, an LG,\n"
        "              a NEC and a BenQ drive with discs, and a plain MMC drive\n"
        "  --debug, -v trace every command the library sends (command lines on standard\n"
        "              error, data dumps on standard output); lines of the tool's own\n"
        "              on standard error say what start-up found and which drive the\n"
        "              commands that follow go to\n"
        "  --json      one JSON document on standard output, for every command and for\n"
        "              failures; all else goes to standard error\n"
        "  --record FILE  write every request to the drives and their answers to FILE,\n"
        "              a transcript; the drive's serial number is masked in it and in\n"
        "              the output (--no-mask-serial keeps it)\n"
        "  --replay FILE  drives that answer from the transcript FILE instead of real ones\n"
        "  --help, -h  this text; after a command, the options of that command\n"
        "  --version   the versions of the tool and the library (with --json, as JSON)\n"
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
        "  4    an output file could not be written after the scan\n"
        "  5    --replay: the drives were not sent what the transcript holds\n"
        "  6    scan: the scan ran to its end and its verdict is fail, a limit was\n"
        "       exceeded\n"
        "  130  interrupted (Ctrl-C)\n");
}

void print_version(const GlobalOptions &global) {
    const auto word = static_cast<unsigned>(kelmora_get_version_info(0, 0));
    Library library(global);
    const std::string layer = library.layer();
    if (global.json) {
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

int run(Arguments &args, const Command *&command, bool json) {
    GlobalOptions global;
    global.json = json;
    global.simulate = args.take_flag("simulate");
    global.debug = args.take_flag("debug", 'v');
    global.record = args.take_file_name("record").value_or("");
    global.replay = args.take_file_name("replay").value_or("");
    const bool mask_serial = args.take_flag("mask-serial");
    const bool keep_serial = args.take_flag("no-mask-serial");
    global.mask_serial = !keep_serial;
    global.simulation_log = args.take_file_name("sim-log").value_or("");
    global.simulated_disc = args.take_value("sim-disc").value_or("");
    if (auto bad = args.take_value("sim-bad-sample"))
        global.simulated_bad_sample = static_cast<int>(parse_number(*bad, 1, 1000000, "--sim-bad-sample"));
    if (auto tray = args.take_value("sim-open-tray"))
        global.simulated_open_tray = static_cast<int>(parse_number(*tray, 0, KELMORA_MAX_DRIVES - 1, "--sim-open-tray"));
    if (auto rack = args.take_value("sim-rack"))
        global.simulated_rack = static_cast<int>(parse_number(*rack, 1, KELMORA_MAX_DRIVES, "--sim-rack"));
    global.simulated_vanish = args.take_value("sim-vanish").value_or("");
    if (auto gone = args.take_value("sim-unplug"))
        global.simulated_unplugged = static_cast<int>(parse_number(*gone, 0, KELMORA_MAX_DRIVES - 1, "--sim-unplug"));
    const bool help = args.take_flag("help", 'h');
    const bool version = args.take_flag("version");

    if (version) {
        print_version(global);
        return exit_success;
    }
    auto name = args.take_leading_word();
    if (name && *name == "help") {
        name = args.take_word();
        if (!name) {
            print_overview();
            return exit_success;
        }
        const Command *topic = find_command(*name);
        if (topic == nullptr) throw UsageError("no command " + quoted(*name));
        std::fputs(topic->help, stdout);
        return exit_success;
    }
    if (!name) {
        if (help) {
            print_overview();
            return exit_success;
        }
        args.expect_no_more();
        throw UsageError("no command given");
    }
    command = find_command(*name);
    if (command == nullptr) throw UsageError("no command " + quoted(*name));
    if (help) {
        std::fputs(command->help, stdout);
        return exit_success;
    }
    if ((!global.simulation_log.empty() || global.simulated_open_tray || global.simulated_unplugged ||
         !global.simulated_disc.empty() || global.simulated_bad_sample || global.simulated_rack ||
         !global.simulated_vanish.empty()) &&
        !global.simulate)
        throw UsageError("the --sim- options need --simulate");
    if (global.simulate && !global.replay.empty()) throw UsageError("--simulate and --replay exclude each other");
    if (mask_serial && keep_serial) throw UsageError("--mask-serial and --no-mask-serial exclude each other");
    if ((mask_serial || keep_serial) && global.record.empty() && command != &check_command)
        throw UsageError("--mask-serial and --no-mask-serial are for --record and check");
    if (json) keep_stdout_for_json();
    Library library(global);
    const int code = command->run(args, library);
    if (code == exit_success) library.check_replay();
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    platform::use_binary_standard_streams();
    Arguments args(std::vector<std::string>(argv + 1, argv + argc));
    const bool json = args.take_flag("json");
    const Command *command = nullptr;
    try {
        const int code = run(args, command, json);
        write_json();
        return code;
    } catch (const Failure &e) {
        std::fflush(stdout);
        if (e.code == exit_usage)
            std::fprintf(stderr, "kelmora: %s (see 'kelmora %s%s--help')\n", e.what(),
                         command ? command->name : "", command ? " " : "");
        else
            std::fprintf(stderr, "kelmora: %s\n", e.what());
        if (json) print_json(e.document ? *e.document : failure_json(e));
        write_json();
        return e.code;
    }
}
