// plextor: the Plextor recording options, shown, read and set.
#include "commands/plextor.h"

#include <cctype>
#include <functional>
#include <map>
#include <vector>

#include "commands/command.h"

namespace kelmora_tool {

namespace {

// Shows, reads and sets the recording options of a Plextor drive. run_plextor parses the words,
// finds the option in the plextor_options table and, for set, turns the values into an Apply
// closure before it chooses a drive, so a mistyped value is refused before any setting is sent. It
// then checks the vendor, runs the closure, reads the option back and reports it. Readers fill
// optional fields of a PlextorState, where an empty field means the drive gave no answer; the text
// and JSON printers both work from that state.
constexpr int varirec_cd = 0;
constexpr int varirec_dvd = 1;

// Each reader fills its part of the state and says whether the drive answered.
bool read_test_write(DRIVE_STRUCT *drive, PlextorState &s) {
    int on = 0;
    if (plextor_get_testwrite(drive, &on) != 1) return false;
    s.test_write = on != 0;
    return true;
}

// The drive's current setting decides the result. The disc's setting is an extra: if that query
// fails, disc_gigarec stays empty and the option still counts as answered.
bool read_gigarec(DRIVE_STRUCT *drive, PlextorState &s) {
    int current = 0, disc = 0;
    if (plextor_get_current_gigarec_setting(drive, &current) != 1) return false;
    s.gigarec = current;
    if (plextor_get_disc_gigarec_setting(drive, &disc) == 1) s.disc_gigarec = disc;
    return true;
}

// One call serves both media, told apart by selector. The output is assigned only after success,
// so a refusal leaves it empty instead of looking like "off".
bool read_varirec(DRIVE_STRUCT *drive, int selector, std::optional<VariRecState> &out) {
    int on = 0, power = 0, strategy = 0;
    if (plextor_get_varirec(drive, &on, &power, &strategy, selector) != 1) return false;
    out = VariRecState{on != 0, power, strategy};
    return true;
}

bool read_varirec_cd(DRIVE_STRUCT *drive, PlextorState &s) { return read_varirec(drive, varirec_cd, s.varirec_cd); }
bool read_varirec_dvd(DRIVE_STRUCT *drive, PlextorState &s) { return read_varirec(drive, varirec_dvd, s.varirec_dvd); }

bool read_powerrec(DRIVE_STRUCT *drive, PlextorState &s) {
    int on = 0, value = 0;
    if (plextor_get_powerrec(drive, &on, &value) != 1) return false;
    s.powerrec = PoweRecState{on != 0, value};
    return true;
}

bool read_hide_and_single(DRIVE_STRUCT *drive, PlextorState &s) {
    int hide = 0, single = 0;
    if (plextor_get_hidecdr_singlesession(drive, &hide, &single) != 1) return false;
    s.hide_cdr = hide != 0;
    s.single_session = single != 0;
    return true;
}

bool read_speed_read(DRIVE_STRUCT *drive, PlextorState &s) {
    int on = 0;
    if (plextor_get_speedread(drive, &on) != 1) return false;
    s.speed_read = on != 0;
    return true;
}

// The answer is kept as raw bytes and decoded only when it is shown, because the reports give both
// the decoded words and the bytes themselves.
bool read_silent_mode(DRIVE_STRUCT *drive, PlextorState &s) {
    std::array<unsigned char, 8> answer{};
    if (plextor_get_silent_mode_state(drive, answer.data()) != 1) return false;
    s.silent_mode = answer;
    return true;
}

// As with GigaRec, only the first query decides the result; without an answer to the second, the
// mode is reported and the entry count stays empty.
bool read_autostrategy(DRIVE_STRUCT *drive, PlextorState &s) {
    int mode = 0, entries = 0;
    if (plextor_get_autostrategy(drive, &mode) != 1) return false;
    s.autostrategy_mode = mode;
    if (plextor_get_autostrategy_db_entry_count(drive, &entries) == 1) s.autostrategy_entries = entries;
    return true;
}

bool read_tla(DRIVE_STRUCT *drive, PlextorState &s) {
    // The zeroed buffer ends the string after whatever was written, as long as that is at most
    // four characters.
    char tla[5] = {};
    if (plextor_get_TLA(drive, tla) != 1) return false;
    s.tla = tla;
    return true;
}

std::string on_off(bool on) { return on ? "on" : "off"; }

// The strategy kind is passed in because CD and DVD have different level ranges, 0 to 6 and 0 to
// 8. When VariRec is off, the power and strategy are left out of the text.
std::string varirec_text(const VariRecState &v, int strategy_kind) {
    if (!v.on) return "off";
    return "on, power " + setting_name(SETTING_SIGNED_STEP, v.power) + ", strategy " +
           setting_name(strategy_kind, v.strategy);
}

// The SilentMode answer: byte 2 says which limits are on (bit 0 the disc
// speeds, bit 1 the tray's), bytes 3 to 5 hold the disc speed codes as set
// (CD read, CD write, DVD read), bytes 6 and 7 the tray speeds (load, eject).
struct SilentMode {
    // A third byte of 0x01 means disc limits only, 0x02 tray limits only and 0x03 both. The speeds
    // are copied whichever bits are set, so users of this type must test disc or tray before they
    // show a speed.
    explicit SilentMode(const std::array<unsigned char, 8> &answer)
        : disc((answer[2] & 0x01) != 0), tray((answer[2] & 0x02) != 0), cd_read(answer[3]), cd_write(answer[4]),
          dvd_read(answer[5]), tray_load(answer[6]), tray_eject(answer[7]) {}
    bool disc, tray;
    int cd_read, cd_write, dvd_read, tray_load, tray_eject;
};

// In the words it is set with: "on, CD read 24x CAV, CD write 24x P-CAV,
// DVD read 8x CAV, tray load 10, tray eject 20".
std::string silent_mode_text(const SilentMode &s) {
    // Either limit alone makes the mode "on". With only the tray bit set, the text goes straight
    // from "on" to the tray speeds.
    if (!s.disc && !s.tray) return "off";
    std::string text = "on";
    if (s.disc)
        text += ", CD read " + setting_name(SETTING_CD_SPEED_CAV, s.cd_read) + ", CD write " +
                setting_name(SETTING_CD_SPEED_PCAV, s.cd_write) + ", DVD read " +
                setting_name(SETTING_DVD_SPEED, s.dvd_read);
    if (s.tray) text += format(", tray load %d, tray eject %d", s.tray_load, s.tray_eject);
    return text;
}

std::string bytes_text(const std::array<unsigned char, 8> &bytes) {
    std::string text;
    // The format is picked by whether text is still empty, which puts a space between bytes but
    // none at the start: bytes 0, 1 and 255 begin as "00 01 FF".
    for (unsigned char b : bytes) text += format(text.empty() ? "%02X" : " %02X", b);
    return text;
}

// Unlike setting_name, this has no hexadecimal fallback for the name; the number is there in
// "code" in any case.
Json setting_json(int kind, int value) {
    const char *name = setting_to_string(kind, value);
    return Json::object().set("code", value).set("name", name);
}

Json silent_mode_json(const std::optional<std::array<unsigned char, 8>> &answer) {
    // No answer gives null for the whole entry, while an answer with both limits off gives an
    // object with "on" false and null speeds, so the two cases stay distinct.
    if (!answer) return nullptr;
    const SilentMode s(*answer);
    return Json::object()
        .set("on", s.disc || s.tray)
        .set("cd_read", s.disc ? setting_json(SETTING_CD_SPEED_CAV, s.cd_read) : Json())
        .set("cd_write", s.disc ? setting_json(SETTING_CD_SPEED_PCAV, s.cd_write) : Json())
        .set("dvd_read", s.disc ? setting_json(SETTING_DVD_SPEED, s.dvd_read) : Json())
        .set("tray_load", s.tray ? Json(s.tray_load) : Json())
        .set("tray_eject", s.tray ? Json(s.tray_eject) : Json());
}

// The power and strategy are given even when "on" is false, where varirec_text would say just
// "off".
Json varirec_json(const std::optional<VariRecState> &v, int strategy_kind) {
    if (!v) return nullptr;
    return Json::object()
        .set("on", v->on)
        .set("power", setting_json(SETTING_SIGNED_STEP, v->power))
        .set("strategy", setting_json(strategy_kind, v->strategy));
}

// The catalogue text of a number, for the kinds whose texts are numbers:
// the laser power steps ("-2", "off", "+3") and the strategy levels ("5").
std::optional<std::string> numbered_text(int kind, const std::string &text, const std::string &what) {
    // For the kinds handled here, "3" as a power step becomes "+3", "0" becomes "off" and "-2"
    // stays "-2", which are the catalogue's spellings. An empty result tells parse_setting to look
    // the text up as it was typed.
    const bool step = kind == SETTING_SIGNED_STEP;
    if (!step && kind != SETTING_LEVEL_0_6 && kind != SETTING_LEVEL_0_8) return std::nullopt;
    // A word such as "off" has to get past this test untouched, since parse_number is meant for
    // numbers. The cast is needed because isdigit is undefined for negative char values.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '+' || text[0] == '-'))
        return std::nullopt;
    // Levels count from 0, so a kind with 7 settings accepts 0 to 6. Power steps run from -4 to 4,
    // whatever the size of their catalogue.
    const long highest = step ? 4 : get_number_of_settings(kind) - 1;
    const long value = parse_number(text, step ? -4 : 0, highest, what);
    if (!step) return std::to_string(value);
    return value == 0 ? "off" : value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

// A catalogue text ("1.2x", "off", "24x P-CAV"), any case, to its setting
// value; a power step or strategy level may also be given as a number.
int parse_setting(int kind, const std::string &text, const std::string &what) {
    const std::string wanted = numbered_text(kind, text, what).value_or(text);
    std::string texts;
    // The loop walks catalogue positions, which are not the codes sent to the drive;
    // index_to_setting makes that translation once a name matches. Positions without a name are
    // skipped, and the names passed over are gathered for the error message.
    for (int position = 0; position < get_number_of_settings(kind); ++position) {
        const char *name = index_to_string(kind, position);
        if (name == nullptr) continue;
        if (same_text(wanted, name)) return index_to_setting(kind, position);
        texts += std::string(texts.empty() ? "" : ", ") + "\"" + name + "\"";
    }
    // The message quotes the text as the user typed it, not the normalised form in wanted.
    throw UsageError(what + ": no setting " + quoted(text) + " (one of " + texts + ")");
}

// The values after the option name of `plextor set`, and its named values.
class SetRequest {
public:
    SetRequest(std::string option, std::vector<std::string> values, std::map<std::string, std::string> named)
        : option_(std::move(option)), values_(std::move(values)), named_(std::move(named)) {}

    const std::string &option() const { return option_; }
    // The parameter is only the wording for the error, as in "gigarec needs a ratio". Values come
    // out in the order they were typed.
    std::string next(const char *what) {
        if (used_ == values_.size()) throw UsageError(option_ + " needs " + what);
        return values_[used_++];
    }
    std::optional<std::string> named(const std::string &name) {
        auto it = named_.find(name);
        if (it == named_.end()) return std::nullopt;
        std::string value = it->second;
        // Erasing the entry marks it as used; finish treats every name still in the map as
        // misplaced.
        named_.erase(it);
        return value;
    }
    void finish() const {
        // Leftover positional values are reported before leftover named ones, and only the first
        // of them is mentioned.
        if (used_ < values_.size()) throw UsageError("unexpected value " + quoted(values_[used_]) + " for " + option_);
        if (!named_.empty()) throw UsageError("--" + named_.begin()->first + " is not for " + option_);
    }

private:
    std::string option_;
    std::vector<std::string> values_;
    std::map<std::string, std::string> named_;
    size_t used_ = 0;
};

// The drive, then the values that `plextor set` takes by name.
enum PlextorCommandOption {
    // These are indexes into plextor_command_options, so both lists must keep the same order. A
    // row inserted in only one of them would make the drive, force and tray lookups pick the wrong
    // option.
    drive_plextor_option, power_option, strategy_option, cd_read_option, cd_write_option, dvd_read_option,
    tray_load_option, tray_eject_option, force_plextor_option,
};
// The names are also the keys that setters pass to SetRequest::named, so a renamed option must be
// renamed there too. The strategy choices reach 8 for both media; the lower CD limit of 6 is
// applied later by parse_setting.
const Option plextor_command_options[] = {
    drive_option("the drive (default: the first PLEXTOR drive, else 0)"),
    {"power", 0, OptionValue::text, "STEP", "varirec-cd or varirec-dvd on: the laser power", 0, 0,
     "-4|-3|-2|-1|off|+1|+2|+3|+4"},
    {"strategy", 0, OptionValue::text, "N", "varirec-cd or varirec-dvd on: the strategy", 0, 0, "0|1|2|3|4|5|6|7|8"},
    {"cd-read", 0, OptionValue::text, "CAV", "silentmode on: the CD read speed", 0, 0,
     "48x/52x CAV|40x CAV|32x CAV|24x CAV|8x CLV|4x CLV"},
    {"cd-write", 0, OptionValue::text, "PCAV", "silentmode on: the CD write speed", 0, 0,
     "48x/52x CAV|40x P-CAV|32x P-CAV|24x P-CAV|20x CLV|16x CLV|10x CLV|8x CLV|4x CLV"},
    {"dvd-read", 0, OptionValue::text, "DVD", "silentmode on: the DVD read speed", 0, 0,
     "16x CAV|12x CAV|8x CAV|5x CAV|2x CLV"},
    {"tray-load", 0, OptionValue::number, "N", "silentmode on: the tray's loading speed, {range}", 0, 255, nullptr},
    {"tray-eject", 0, OptionValue::number, "N", "silentmode on: the tray's eject speed, {range}", 0, 255, nullptr},
    {"force", 0, OptionValue::none, nullptr,
     "get and set on a drive whose vendor is not PLEXTOR, which is otherwise refused with 3 before anything is sent",
     0, 0, nullptr},
};

using Apply = std::function<int(DRIVE_STRUCT *)>;

// Parsing happens now and sending later. The closure captures by value because the request is gone
// by the time run_plextor calls it.
Apply set_on_off(SetRequest &r, int (*setter)(DRIVE_STRUCT *, int)) {
    const bool on = parse_on_off(r.next("on or off"), r.option());
    r.finish();
    return [=](DRIVE_STRUCT *d) { return setter(d, on ? 1 : 0); };
}

Apply set_test_write(SetRequest &r) { return set_on_off(r, plextor_set_testwrite); }
Apply set_speed_read(SetRequest &r) { return set_on_off(r, plextor_set_speedread); }
Apply set_hide_cdr(SetRequest &r) { return set_on_off(r, plextor_set_hidecdr); }
Apply set_single_session(SetRequest &r) { return set_on_off(r, plextor_set_singlesession); }

// Only the switch can be set. The value that read_powerrec reports alongside it is not accepted
// here.
Apply set_powerrec(SetRequest &r) {
    const bool on = parse_on_off(r.next("on or off"), r.option());
    r.finish();
    return [=](DRIVE_STRUCT *d) { return plextor_set_powerrec(d, on ? 1 : 0, nullptr); };
}

Apply set_gigarec(SetRequest &r) {
    const int code = parse_setting(SETTING_GIGAREC_RATIO, r.next("a ratio"), r.option());
    r.finish();
    return [=](DRIVE_STRUCT *d) { return plextor_set_gigarec(d, code); };
}

// The named values are taken before finish, which would otherwise refuse them as misplaced. With
// "off" they are rejected, not ignored, and with "on" an omitted one is sent as 0.
Apply set_varirec(SetRequest &r, int selector, int strategy_kind) {
    const bool on = parse_on_off(r.next("on or off"), r.option());
    const auto power_text = r.named("power");
    const auto strategy_text = r.named("strategy");
    r.finish();
    if (!on && (power_text || strategy_text)) throw UsageError("--power and --strategy are for varirec on");
    const int power = power_text ? parse_setting(SETTING_SIGNED_STEP, *power_text, "--power") : 0;
    const int strategy = strategy_text ? parse_setting(strategy_kind, *strategy_text, "--strategy") : 0;
    return [=](DRIVE_STRUCT *d) { return plextor_set_varirec(d, on ? 1 : 0, power, strategy, selector); };
}

Apply set_varirec_cd(SetRequest &r) { return set_varirec(r, varirec_cd, SETTING_LEVEL_0_6); }
Apply set_varirec_dvd(SetRequest &r) { return set_varirec(r, varirec_dvd, SETTING_LEVEL_0_8); }

constexpr int silent_mode_on = 1;

Apply set_silent_mode(SetRequest &r) {
    const bool on = parse_on_off(r.next("on or off"), r.option());
    const auto cd_read = r.named("cd-read"), cd_write = r.named("cd-write"), dvd_read = r.named("dvd-read");
    const auto tray_load = r.named("tray-load"), tray_eject = r.named("tray-eject");
    r.finish();
    if (!on) {
        // Speeds given with "off" are an error, so a user who expected them to take effect is
        // told.
        if (cd_read || cd_write || dvd_read || tray_load || tray_eject)
            throw UsageError("the speeds are for silentmode on");
        return [](DRIVE_STRUCT *d) { return plextor_set_silent_mode_disable(d, 0); };
    }
    // One call sets all three disc speeds together, so no single speed can be left out.
    if (!cd_read || !cd_write || !dvd_read)
        throw UsageError("silentmode on needs --cd-read, --cd-write and --dvd-read");
    // The negations turn the optionals into truth values, so this is true when exactly one is
    // given. Both or neither pass.
    if (!tray_load != !tray_eject) throw UsageError("--tray-load and --tray-eject go together");
    const int a = parse_setting(SETTING_CD_SPEED_CAV, *cd_read, "--cd-read");
    const int b = parse_setting(SETTING_CD_SPEED_PCAV, *cd_write, "--cd-write");
    const int c = parse_setting(SETTING_DVD_SPEED, *dvd_read, "--dvd-read");
    const bool tray = tray_load.has_value();
    // The limits come from the option table, so the help text's {range} and this check cannot
    // drift apart.
    const Option &load_option = plextor_command_options[tray_load_option];
    const Option &eject_option = plextor_command_options[tray_eject_option];
    const int load = tray ? static_cast<int>(parse_number(*tray_load, load_option.low, load_option.high, "--tray-load")) : 0;
    const int eject =
        tray ? static_cast<int>(parse_number(*tray_eject, eject_option.low, eject_option.high, "--tray-eject")) : 0;
    return [=](DRIVE_STRUCT *d) {
        // The tray speeds are sent only after the disc speeds were accepted. Without tray options,
        // the disc call alone decides success.
        if (plextor_set_silent_mode_disc_speed(d, a, b, c, silent_mode_on, 0) != 1) return 0;
        return tray ? plextor_set_silent_mode_tray_speed(d, load, eject, silent_mode_on, 0) : 1;
    };
}

Apply set_autostrategy(SetRequest &r) {
    const int mode = static_cast<int>(parse_number(r.next("a mode"), 0, 15, r.option()));
    r.finish();
    return [=](DRIVE_STRUCT *d) { return plextor_set_autostrategy(d, mode, nullptr); };
}

// Ties an option's name to the function that reads it and the one that prepares a change. The
// reader serves show, get and the read-back after set.
struct PlextorOption {
    const char *name;
    bool (*read)(DRIVE_STRUCT *, PlextorState &);
    Apply (*prepare_set)(SetRequest &);  // null for an option the drive only reports
};

// The row order is the order in which show queries the drive and in which an unknown name's error
// lists the choices. hidecdr and singlesession share a reader because one query answers both; only
// and read_plextor_state pick these rows out by name.
const PlextorOption plextor_options[] = {
    {"testwrite", read_test_write, set_test_write},
    {"gigarec", read_gigarec, set_gigarec},
    {"varirec-cd", read_varirec_cd, set_varirec_cd},
    {"varirec-dvd", read_varirec_dvd, set_varirec_dvd},
    {"powerrec", read_powerrec, set_powerrec},
    {"hidecdr", read_hide_and_single, set_hide_cdr},
    {"singlesession", read_hide_and_single, set_single_session},
    {"speedread", read_speed_read, set_speed_read},
    {"silentmode", read_silent_mode, set_silent_mode},
    {"autostrategy", read_autostrategy, set_autostrategy},
    {"tla", read_tla, nullptr},
};

// The result refers to the static table, so it stays valid for the rest of the run. The match goes
// through same_text, and the error message uses the table's spelling.
const PlextorOption &find_option(const std::string &name) {
    std::string names;
    for (const PlextorOption &o : plextor_options) {
        if (same_text(name, o.name)) return o;
        names += std::string(names.empty() ? "" : ", ") + o.name;
    }
    throw UsageError("no Plextor option " + quoted(name) + " (one of " + names + ")");
}

// hidecdr and singlesession are read together; show the one asked for.
PlextorState only(const PlextorOption &option, const PlextorState &state) {
    PlextorState shown = state;
    if (std::string(option.name) == "hidecdr") shown.single_session.reset();
    if (std::string(option.name) == "singlesession") shown.hide_cdr.reset();
    return shown;
}

void report(Library &library, int index, DRIVE_STRUCT *drive, const PlextorState &state) {
    if (library.options().json) {
        print_json(Json::object().set("drive", drive_json(index, drive)).set("plextor", plextor_state_json(state)));
        return;
    }
    field("Drive", drive_name(index, drive), 0);
    print_plextor_state(state, 0);
}

int run_plextor(Arguments &args, Library &library) {
    const auto index = take_drive_index(args, plextor_command_options[drive_plextor_option]);
    const bool force = args.flag(plextor_command_options[force_plextor_option]);
    std::map<std::string, std::string> named;
    // The drive and force options are recognised by address and left out, since they belong to the
    // command itself; if they were in the map, SetRequest::finish would refuse them.
    for (const Option &option : option_table(plextor_command_options))
        if (&option != &plextor_command_options[drive_plextor_option] &&
            &option != &plextor_command_options[force_plextor_option])
            if (auto value = args.value(option)) named[option.name] = *value;
    // With no words at all the action is "show", so a bare "kelmora plextor" shows every option
    // that is answered.
    const std::string action = args.take_word().value_or("show");
    std::optional<std::string> option_name = args.take_word();
    std::vector<std::string> values;
    while (auto word = args.take_word()) values.push_back(*word);
    args.expect_no_more();

    if (action == "show") {
        if (option_name || !named.empty()) throw UsageError("show takes no option; use get OPTION");
        if (force) throw UsageError("--force is for get and set");
        const int i = library.choose(index, "PLEXTOR");
        DRIVE_STRUCT *drive = library.drive(i);
        const PlextorState state = read_plextor_state(drive);
        // show makes no vendor check: it sends the read queries to the chosen drive and fails only
        // when none of them is answered.
        if (!state.any()) rejected(drive, drive_name(i, drive) + " answered no Plextor option");
        report(library, i, drive, state);
        return exit_success;
    }
    if (action != "get" && action != "set") throw UsageError("no plextor action " + quoted(action) + " (show, get or set)");
    if (!option_name) throw UsageError(action + " needs an option name");
    const PlextorOption &option = find_option(*option_name);

    // Stays empty for get, and the test before the call below relies on that to skip the sending
    // step.
    Apply apply;
    if (action == "get") {
        if (!values.empty() || !named.empty()) throw UsageError("get takes the option name only");
    } else {
        if (option.prepare_set == nullptr) throw UsageError(std::string(option.name) + " can only be read");
        SetRequest request(option.name, values, named);
        // Runs before the drive is chosen, so a missing or wrong value ends as a usage error
        // whatever drives are present.
        apply = option.prepare_set(request);
    }

    const int i = library.choose(index, "PLEXTOR");
    DRIVE_STRUCT *drive = library.drive(i);
    // Must come before apply and the read, since both send Plextor commands to the drive.
    expect_plextor(i, drive, "Plextor options", force);
    if (apply && apply(drive) != 1) rejected(drive, std::string("setting ") + option.name + " failed");
    PlextorState state;
    // The state starts empty and is filled from the drive, so after set the report shows what the
    // drive now holds, not what was asked for.
    if (!option.read(drive, state)) rejected(drive, std::string("reading ") + option.name + " failed");
    report(library, i, drive, only(option, state));
    return exit_success;
}

}  // namespace

// Tests whether fields are present, so an option answered as "off" counts. The disc's GigaRec, the
// single-session state and the entry count are not tested because their readers fill them only
// together with a field that is.
bool PlextorState::any() const {
    return test_write || gigarec || varirec_cd || varirec_dvd || powerrec || hide_cdr || speed_read ||
           silent_mode || autostrategy_mode || tla;
}

PlextorState read_plextor_state(DRIVE_STRUCT *drive) {
    PlextorState state;
    for (const PlextorOption &option : plextor_options)
        if (std::string(option.name) != "singlesession") option.read(drive, state);
    return state;
}

void expect_plextor(int index, const DRIVE_STRUCT *drive, const std::string &what, bool force) {
    // The vendor text is trimmed first because INQUIRY fields are padded with spaces to a fixed
    // width. With force the vendor is not looked at.
    if (force || same_text(trimmed(drive->vendor), "PLEXTOR")) return;
    throw Failure(exit_rejected, drive_name(index, drive) + " has no " + what + " (--force sends the commands anyway)",
                  "not_plextor");
}

std::string setting_name(int kind, int value) {
    const char *name = setting_to_string(kind, value);
    // A code without a catalogue name is shown in hexadecimal, so callers can join the result into
    // a text without a null check.
    return name != nullptr ? name : hex_byte(static_cast<unsigned>(value));
}

// Prints a line only for what was answered, so a missing line means no answer, not "off".
void print_plextor_state(const PlextorState &s, int depth) {
    if (s.test_write) field("Test write", on_off(*s.test_write), depth);
    if (s.gigarec) field("GigaRec", setting_name(SETTING_GIGAREC_RATIO, *s.gigarec), depth);
    if (s.disc_gigarec) field("GigaRec of the disc", setting_name(SETTING_GIGAREC_RATIO, *s.disc_gigarec), depth);
    if (s.varirec_cd) field("VariRec CD", varirec_text(*s.varirec_cd, SETTING_LEVEL_0_6), depth);
    if (s.varirec_dvd) field("VariRec DVD", varirec_text(*s.varirec_dvd, SETTING_LEVEL_0_8), depth);
    if (s.powerrec) field("PoweRec", on_off(s.powerrec->on) + format(" (value %d)", s.powerrec->value), depth);
    if (s.hide_cdr) field("Hide CD-R", on_off(*s.hide_cdr), depth);
    if (s.single_session) field("Single session", on_off(*s.single_session), depth);
    if (s.speed_read) field("SpeedRead", on_off(*s.speed_read), depth);
    if (s.silent_mode) {
        field("SilentMode", silent_mode_text(SilentMode(*s.silent_mode)), depth);
        field("SilentMode state", bytes_text(*s.silent_mode), depth);
    }
    if (s.autostrategy_mode) field("AutoStrategy mode", std::to_string(*s.autostrategy_mode), depth);
    if (s.autostrategy_entries)
        field("AutoStrategy database", format("%d entries", *s.autostrategy_entries), depth);
    // An answered but empty code prints "(none)", which keeps it apart from an unanswered one that
    // prints nothing.
    if (s.tla) field("TLA", s.tla->empty() ? "(none)" : printable(*s.tla), depth);
}

// Every key is present whatever the drive answered, with null for an unanswered option; the text
// output drops such lines instead.
Json plextor_state_json(const PlextorState &s) {
    Json powerrec = nullptr;
    if (s.powerrec) powerrec = Json::object().set("on", s.powerrec->on).set("value", s.powerrec->value);
    Json silent_mode = nullptr;
    // This local holds the raw bytes as text and goes out as "silent_mode_state"; the key
    // "silent_mode" gets the decoded object.
    if (s.silent_mode) silent_mode = bytes_text(*s.silent_mode);
    return Json::object()
        .set("test_write", s.test_write)
        .set("gigarec", s.gigarec ? setting_json(SETTING_GIGAREC_RATIO, *s.gigarec) : Json())
        .set("disc_gigarec", s.disc_gigarec ? setting_json(SETTING_GIGAREC_RATIO, *s.disc_gigarec) : Json())
        .set("varirec_cd", varirec_json(s.varirec_cd, SETTING_LEVEL_0_6))
        .set("varirec_dvd", varirec_json(s.varirec_dvd, SETTING_LEVEL_0_8))
        .set("powerrec", powerrec)
        .set("hide_cdr", s.hide_cdr)
        .set("single_session", s.single_session)
        .set("speed_read", s.speed_read)
        .set("silent_mode", silent_mode_json(s.silent_mode))
        .set("silent_mode_state", silent_mode)
        .set("autostrategy_mode", s.autostrategy_mode)
        .set("autostrategy_database_entries", s.autostrategy_entries)
        .set("tla", s.tla);
}

// The ratios, steps and speeds in this text are written by hand, while parse_setting checks
// against the settings catalogue, so a change to the accepted values has to be made here as well.
const Command plextor_command{
    "plextor", "show, read or change the Plextor recording options",
    "Usage: kelmora plextor [show] [-d N] [--json]\n"
    "       kelmora plextor get OPTION [-d N] [--json]\n"
    "       kelmora plextor set OPTION VALUE [-d N] [--json]\n"
    "\n"
    "Shows every Plextor option the drive answers, or reads or changes one. After set,\n"
    "the option is read back and shown.\n"
    "\n"
    "OPTION and VALUE:\n"
    "  testwrite on|off       simulated writing\n"
    "  gigarec RATIO          0.6x 0.7x 0.8x 0.9x off 1.1x 1.2x 1.3x 1.4x\n"
    "  varirec-cd on|off      with on: [--power STEP] [--strategy 0-6]\n"
    "  varirec-dvd on|off     with on: [--power STEP] [--strategy 0-8]\n"
    "                         STEP: -4 -3 -2 -1 off +1 +2 +3 +4 (default off)\n"
    "  powerrec on|off\n"
    "  hidecdr on|off         hide CD-R media\n"
    "  singlesession on|off\n"
    "  speedread on|off\n"
    "  silentmode off\n"
    "  silentmode on --cd-read CAV --cd-write PCAV --dvd-read DVD\n"
    "                [--tray-load 0-255 --tray-eject 0-255]\n"
    "                         CAV:  \"48x/52x CAV\" \"40x CAV\" \"32x CAV\" \"24x CAV\" \"8x CLV\" \"4x CLV\"\n"
    "                         PCAV: \"48x/52x CAV\" \"40x P-CAV\" \"32x P-CAV\" \"24x P-CAV\" \"20x CLV\"\n"
    "                               \"16x CLV\" \"10x CLV\" \"8x CLV\" \"4x CLV\"\n"
    "                         DVD:  \"16x CAV\" \"12x CAV\" \"8x CAV\" \"5x CAV\" \"2x CLV\"\n"
    "  autostrategy 0-15      the AutoStrategy mode\n"
    "  tla                    the drive's TLA code (read only)\n"
    "\n",
    option_table(plextor_command_options),
    "\n"
    "SilentMode reads back in the words it is set with; the SilentMode state is the\n"
    "drive's 8-byte answer, shown as it comes.\n"
    "\n"
    "Example: kelmora --simulate plextor set gigarec 1.2x\n",
    run_plextor};

}  // namespace kelmora_tool
