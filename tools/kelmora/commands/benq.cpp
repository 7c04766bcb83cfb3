// benq: the BenQ options, shown, read and set.
#include "commands/benq.h"

#include "commands/command.h"

namespace kelmora_tool {

namespace {

// Serves the benq command from one table whose rows tie an option name to its library getter and
// setter and to the BenqState member that holds the answer. Arguments are settled before a drive
// is picked, so a usage error sends nothing. A show reads every row and succeeds when at least one
// option answers; get and set work on a single row, and a set is followed by a read, so the report
// shows what the drive then holds. A member left empty means the option was not read or not
// answered, and the text output passes over it.
struct BenqOption {
    const char *name;
    const char *label;
    int (*get)(DRIVE_STRUCT *, int *);
    int (*set)(DRIVE_STRUCT *, int);
    std::optional<bool> BenqState::*state;
};

// A new row is picked up by the parsing, the reading and the text output. The message in
// find_option, benq_state_json, BenqState::any and the usage text name the options themselves and
// have to be extended with it.
const BenqOption benq_options[] = {
    {"speedlimit", "Speed limit", benq_get_speedlimit, benq_set_speedlimit, &BenqState::speed_limit},
    {"testwrite", "Test write", benq_get_testwrite, benq_set_testwrite, &BenqState::test_write},
    {"wopc", "WOPC", benq_get_wopc, benq_set_wopc, &BenqState::wopc},
};

// The reference returned points into the static table, so it stays valid for the whole run.
const BenqOption &find_option(const std::string &name) {
    for (const BenqOption &o : benq_options)
        if (same_text(name, o.name)) return o;
    throw UsageError("no BenQ option " + quoted(name) + " (one of speedlimit, testwrite, wopc)");
}

// Writes the state only when the getter returns 1: a refusal leaves the member empty, which is not
// the same as off.
bool read_option(DRIVE_STRUCT *drive, const BenqOption &option, BenqState &state) {
    int on = 0;
    if (option.get(drive, &on) != 1) return false;
    state.*option.state = on != 0;
    return true;
}

void report(Library &library, int index, DRIVE_STRUCT *drive, const BenqState &state) {
    if (library.options().json) {
        print_json(Json::object().set("drive", drive_json(index, drive)).set("benq", benq_state_json(state)));
        return;
    }
    field("Drive", drive_name(index, drive), 0);
    print_benq_state(state, 0);
}

const Option benq_command_options[] = {drive_option("the drive (default: the first BENQ drive, else 0)")};

int run_benq(Arguments &args, Library &library) {
    const auto index = take_drive_index(args, benq_command_options[0]);
    const std::string action = args.take_word().value_or("show");
    const auto option_name = args.take_word();
    const auto value = args.take_word();
    args.expect_no_more();

    if (action == "show") {
        // The value word can only follow an option word, so this test also covers "show wopc on".
        if (option_name) throw UsageError("show takes no option; use get OPTION");
        const int i = library.choose(index, "BENQ");
        DRIVE_STRUCT *drive = library.drive(i);
        const BenqState state = read_benq_state(drive);
        // One answer is enough: a drive that refuses two of the three options is still shown with
        // the third.
        if (!state.any()) rejected(drive, drive_name(i, drive) + " answered no BenQ option");
        report(library, i, drive, state);
        return exit_success;
    }
    if (action != "get" && action != "set") throw UsageError("no benq action " + quoted(action) + " (show, get or set)");
    if (!option_name) throw UsageError(action + " needs an option name");
    const BenqOption &option = find_option(*option_name);
    bool on = false;
    if (action == "set") {
        if (!value) throw UsageError(std::string(option.name) + " needs on or off");
        // Parsed before the drive is chosen, so a bad on or off word never reaches a drive.
        on = parse_on_off(*value, option.name);
    } else if (value) {
        throw UsageError("get takes the option name only");
    }

    const int i = library.choose(index, "BENQ");
    DRIVE_STRUCT *drive = library.drive(i);
    if (action == "set" && option.set(drive, on ? 1 : 0) != 1)
        rejected(drive, std::string("setting ") + option.name + " failed");
    BenqState state;
    // Only this option's member is filled, so the text report shows one option line for get and
    // for set.
    if (!read_option(drive, option, state)) rejected(drive, std::string("reading ") + option.name + " failed");
    report(library, i, drive, state);
    return exit_success;
}

}  // namespace

BenqState read_benq_state(DRIVE_STRUCT *drive) {
    BenqState state;
    for (const BenqOption &option : benq_options) read_option(drive, option, state);
    return state;
}

void print_benq_state(const BenqState &state, int depth) {
    // The condition tests whether the member holds a value, not the value itself, so an option
    // that is off is still printed.
    for (const BenqOption &option : benq_options)
        if (const auto &on = state.*option.state) field(option.label, *on ? "on" : "off", depth);
}

Json benq_state_json(const BenqState &state) {
    return Json::object()
        .set("speed_limit", state.speed_limit)
        .set("test_write", state.test_write)
        .set("wopc", state.wopc);
}

const Command benq_command{
    "benq", "show, read or change the BenQ options: speed limit, test write, WOPC",
    "Usage: kelmora benq [show] [-d N] [--json]\n"
    "       kelmora benq get OPTION [-d N] [--json]\n"
    "       kelmora benq set OPTION on|off [-d N] [--json]\n"
    "\n"
    "Shows every BenQ option the drive answers, or reads or changes one. After set, the\n"
    "option is read back and shown. The book type of a BenQ drive is set with\n"
    "'kelmora booktype'.\n"
    "\n"
    "OPTION:\n"
    "  speedlimit  the drive's speed limit\n"
    "  testwrite   simulated writing\n"
    "  wopc        walking optimum power control: laser power adjusted while writing\n"
    "\n",
    option_table(benq_command_options),
    "\n"
    "Example: kelmora --simulate benq set wopc off\n",
    run_benq};

}  // namespace kelmora_tool
