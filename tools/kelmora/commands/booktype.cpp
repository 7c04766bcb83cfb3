// booktype: the book type settings, read and set through the library's
// dispatchers, and the readers of each maker's settings that info uses too.
#include "commands/booktype.h"

#include "commands/command.h"

namespace kelmora_tool {

namespace {

// Reads and sets the book type codes for three kinds of media, by two routes.
// read_book_types_by_maker asks with each maker's getter and keeps whatever answers, while the
// command goes through a permanent or temporary pair of library dispatchers. A set turns names
// into codes, reads the current settings, refuses media without a setting, writes, reads again and
// compares before it reports. Codes 0 to 15 are book types and the values outside that range are
// markers; naming, labelling and comparing all rely on that split.
struct MakerReader {
    const char *maker;
    const char *setting;
    int (*read)(DRIVE_STRUCT *, int *, int *, int *);
};

// The order here is the order of the results. NEC has two rows, so a drive that answers both gives
// two entries, told apart by their setting.
const MakerReader maker_readers[] = {
    {"Plextor", "permanent", plextor_get_bitset},
    {"LG", "temporary", lg_get_bitset},
    {"NEC", "temporary", nec_get_bitset_temporary},
    {"NEC", "permanent", nec_get_bitset_permanent},
    {"BenQ", "permanent", benq_get_bitset},
};

// The library's placeholder text starts with '<', and that character is the whole test; a null
// name counts as unnamed too.
bool is_named_book_type(int code) {
    const char *name = book_type_to_string(code);
    return name != nullptr && name[0] != '<';
}

// A book type name, "default" or "unchanged"; anything else is a usage error.
int parse_book_type(const std::string &text, const std::string &option) {
    // The two words stand for markers outside 0 to 15, so the loop over the codes below would not
    // find them.
    if (same_text(text, "default")) return BOOK_TYPE_DEFAULT;
    if (same_text(text, "unchanged")) return BOOK_TYPE_UNCHANGED;
    for (int code = 0; code <= 15; ++code)
        if (is_named_book_type(code) && same_text(text, book_type_to_string(code))) return code;
    // The list comes from the library's own names. Each brings its trailing comma, so "default,
    // unchanged" can follow directly.
    std::string names;
    for (int code = 0; code <= 15; ++code)
        if (is_named_book_type(code)) names += std::string(book_type_to_string(code)) + ", ";
    throw UsageError(option + ": no book type " + quoted(text) + " (one of " + names + "default, unchanged)");
}

}  // namespace

std::vector<MakerBookTypes> read_book_types_by_maker(DRIVE_STRUCT *drive) {
    std::vector<MakerBookTypes> found;
    for (const MakerReader &reader : maker_readers) {
        // Fresh for each reader, so values left by a reader that then failed cannot show up under
        // the next maker.
        MediaBookTypes v;
        if (reader.read(drive, &v.plus_r, &v.plus_r_dl, &v.plus_rw) == 1)
            found.push_back({reader.maker, reader.setting, v});
    }
    return found;
}

std::string book_type_name(int code) {
    // The markers are named here first; only the remaining codes are looked up in the library.
    switch (code) {
    case BOOK_TYPE_UNREADABLE: return "unreadable";
    case BOOK_TYPE_UNSUPPORTED: return "unsupported";
    case BOOK_TYPE_NO_TEMPORARY: return "no temporary setting";
    case BOOK_TYPE_DEFAULT: return "default";
    case BOOK_TYPE_UNCHANGED: return "unchanged";
    default: break;
    }
    const char *name = book_type_to_string(code);
    return name != nullptr ? name : "unknown";
}

std::string book_type_label(int code) {
    std::string label = book_type_name(code) + format(" (%d)", code);
    // The library names every code that no DVD format assigns with one
    // placeholder text, which tells a user nothing.
    if (code >= 0 && code <= 15 && !is_named_book_type(code)) label += ": no DVD book type has this code";
    return label;
}

namespace {

// 15 is default's marker as NEC drives take it (its low four bits) and
// report it back; every other placeholder code is as unassigned as on a disc.
std::string setting_label(int code) {
    // Has to come before book_type_label, which would add that no DVD book type has this code.
    if (code == (BOOK_TYPE_DEFAULT & 0x0F))
        return book_type_name(code) + format(" (%d): what default leaves on NEC drives, the media's own book type", code);
    return book_type_label(code);
}

}  // namespace

Json book_type_json(int code) { return Json::object().set("code", code).set("name", book_type_name(code)); }

void print_book_types(const MediaBookTypes &values, int depth) {
    field("DVD+R", setting_label(values.plus_r), depth);
    field("DVD+R DL", setting_label(values.plus_r_dl), depth);
    field("DVD+RW", setting_label(values.plus_rw), depth);
}

Json book_types_json(const MediaBookTypes &values) {
    return Json::object()
        .set("plus_r", book_type_json(values.plus_r))
        .set("plus_r_dl", book_type_json(values.plus_r_dl))
        .set("plus_rw", book_type_json(values.plus_rw));
}

namespace {

// Both functions take the media in the order DVD+R, DVD+R DL, DVD+RW. Keeping them in a pair makes
// the reading after a set ask for the same kind of setting that was written.
struct DispatcherPair {
    const char *setting;
    int (*get)(DRIVE_STRUCT *, int *, int *, int *);
    int (*set)(DRIVE_STRUCT *, int, int, int);
};

// failed() tells the pairs apart by address, so pass them by reference: a copy of permanent_pair
// would be taken for the temporary one.
const DispatcherPair permanent_pair{"permanent", get_bitset_permanent, set_bitset_permanent};
const DispatcherPair temporary_pair{"temporary", get_bitset_temporary, set_bitset_temporary};

// parse_book_type does not use this text, it takes the names from the library, so the two lists
// have to be kept in step.
constexpr const char *book_type_names = "DVD-ROM|DVD-RAM|DVD-R|DVD-RW|DVD+RW|DVD+R|DVD+R DL|default|unchanged";
// The enumerators index booktype_options, so both must keep the same order: plus_r_option is 3,
// and entry 3 is "plus-r".
enum BooktypeOption { drive_booktype_option, permanent_option, temporary_option, plus_r_option, plus_r_dl_option, plus_rw_option };
const Option booktype_options[] = {
    drive_option("the drive (default 0)"),
    {"permanent", 0, OptionValue::none, nullptr,
     "Plextor, then NEC (the temporary setting where the drive has one), "
     "then BenQ; the default", 0, 0, nullptr},
    {"temporary", 0, OptionValue::none, nullptr, "LG, then NEC's temporary setting", 0, 0, nullptr},
    {"plus-r", 0, OptionValue::text, "TYPE", "the book type written onto DVD+R media", 0, 0, book_type_names},
    {"plus-r-dl", 0, OptionValue::text, "TYPE", "the book type written onto DVD+R DL media", 0, 0, book_type_names},
    {"plus-rw", 0, OptionValue::text, "TYPE", "the book type written onto DVD+RW media", 0, 0, book_type_names},
};

const DispatcherPair &take_pair(const Arguments &args) {
    const bool temporary = args.flag(booktype_options[temporary_option]);
    const bool permanent = args.flag(booktype_options[permanent_option]);
    if (temporary && permanent) throw UsageError("--temporary and --permanent exclude each other");
    // With neither flag given the permanent pair is used.
    return temporary ? temporary_pair : permanent_pair;
}

// Trimmed first, so padding around the vendor text does not defeat the match.
bool vendor_is(const DRIVE_STRUCT *drive, const char *vendor) { return same_text(trimmed(drive->vendor), vendor); }

// The sense is that of the last maker's command the drive rejected, which
// says little when the drive's own maker refused: add why, where it is known.
[[noreturn]] void failed(DRIVE_STRUCT *drive, const DispatcherPair &pair, const char *doing) {
    const bool permanent = &pair == &permanent_pair;
    std::string hint;
    // The first match wins. A drive whose maker does have this kind of setting gets no hint, such
    // as NEC with either pair or BenQ with permanent, since the sense is then its own maker's or
    // the cause is not known.
    if (permanent && vendor_is(drive, "LG"))
        hint = "LG drives keep a temporary setting only (--temporary)";
    else if (permanent && vendor_is(drive, "PLEXTOR") && std::string(doing) == "setting")
        hint = "Plextor drives write DVD-ROM or the media's own type only";
    else if (!permanent && (vendor_is(drive, "PLEXTOR") || vendor_is(drive, "BENQ")))
        hint = std::string(vendor_is(drive, "PLEXTOR") ? "Plextor" : "BenQ") +
               " drives keep a permanent setting only (leave out --temporary)";
    else if (!vendor_is(drive, "PLEXTOR") && !vendor_is(drive, "LG") && !vendor_is(drive, "NEC") &&
             !vendor_is(drive, "BENQ"))
        hint = "the book type is set with Plextor, LG, NEC and BenQ commands, and this drive took none of them";
    rejected(drive, std::string(doing) + " the " + pair.setting + " book type failed", hint);
}

// Returns only with values the drive answered: failed() does not return, so callers need no check
// of their own.
MediaBookTypes read_through(const DispatcherPair &pair, DRIVE_STRUCT *drive) {
    MediaBookTypes v;
    if (pair.get(drive, &v.plus_r, &v.plus_r_dl, &v.plus_rw) != 1) failed(drive, pair, "reading");
    return v;
}

// "a", "a and b", "a, b and c"
std::string listed(const std::vector<std::string> &names) {
    // The separator goes before each name. With three names, the second gets ", " and the last "
    // and "; with two, the second is already the last and gets " and ".
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// Pairs a name with a pointer to member, so one loop can compare the same media in several
// MediaBookTypes.
struct Media {
    const char *name;
    int MediaBookTypes::*value;
};

const Media all_media[] = {
    {"DVD+R", &MediaBookTypes::plus_r},
    {"DVD+R DL", &MediaBookTypes::plus_r_dl},
    {"DVD+RW", &MediaBookTypes::plus_rw},
};

// A media asked for that the drive has no setting for is refused before
// anything is written, with the media it does have one for.
void refuse_unsupported(int index, DRIVE_STRUCT *drive, const DispatcherPair &pair, const MediaBookTypes &asked,
                        const MediaBookTypes &current) {
    // Only the unsupported marker counts as having no setting; an unreadable value still lands in
    // supported. If DVD+R DL alone is unsupported and was asked for, the message names it as
    // missing and lists DVD+R and DVD+RW as the ones with a setting.
    std::vector<std::string> missing, supported;
    for (const Media &m : all_media) {
        if (current.*m.value != BOOK_TYPE_UNSUPPORTED)
            supported.push_back(m.name);
        else if (asked.*m.value != BOOK_TYPE_UNCHANGED)
            missing.push_back(m.name);
    }
    // A media without a setting does not block the set as long as it was left unchanged.
    if (missing.empty()) return;
    refused(drive,
            drive_name(index, drive) + " has no " + pair.setting + " book type setting for " + listed(missing) +
                (supported.empty() ? "" : "; it has one for " + listed(supported)),
            "unsupported");
}

// A book type named (not default or unchanged) that the drive does not
// report after the change was not taken.
void expect_taken(int index, DRIVE_STRUCT *drive, const MediaBookTypes &asked, const MediaBookTypes &now) {
    for (const Media &m : all_media) {
        const int wanted = asked.*m.value;
        // A wanted marker has no code to compare with: after default the drive may report 15 or a
        // real type. A wanted 10 that reads back as 15 is refused.
        if (wanted < 0 || wanted > 15 || now.*m.value == wanted) continue;
        refused(drive,
                drive_name(index, drive) + " took the change but reports " + m.name + " as " +
                    setting_label(now.*m.value) + ", not " + book_type_label(wanted),
                "not_taken");
    }
}

// A media left unchanged was not requested, so its entry stays an empty Json value instead of a
// marker code.
Json optional_book_type_json(int code) { return code == BOOK_TYPE_UNCHANGED ? Json() : book_type_json(code); }

// asked is null for get, so only the document of a set has "requested".
void report(Library &library, int index, DRIVE_STRUCT *drive, const DispatcherPair &pair,
            const MediaBookTypes &values, const MediaBookTypes *asked) {
    if (library.options().json) {
        Json document = Json::object()
                            .set("drive", drive_json(index, drive))
                            .set("setting", pair.setting)
                            .set("values", book_types_json(values));
        if (asked)
            document.set("requested", Json::object()
                                          .set("plus_r", optional_book_type_json(asked->plus_r))
                                          .set("plus_r_dl", optional_book_type_json(asked->plus_r_dl))
                                          .set("plus_rw", optional_book_type_json(asked->plus_rw)));
        print_json(document);
        return;
    }
    field("Drive", drive_name(index, drive), 0);
    field("Setting", pair.setting, 0);
    print_book_types(values, 0);
}

int run_booktype(Arguments &args, Library &library) {
    const auto index = take_drive_index(args, booktype_options[drive_booktype_option]);
    const DispatcherPair &pair = take_pair(args);
    const auto plus_r = args.value(booktype_options[plus_r_option]);
    const auto plus_r_dl = args.value(booktype_options[plus_r_dl_option]);
    const auto plus_rw = args.value(booktype_options[plus_rw_option]);
    const auto action = args.take_word();
    args.expect_no_more();
    if (!action) throw UsageError("say get or set");

    if (*action == "get") {
        // The media options are taken before the action is known, so get has to turn them down
        // here.
        if (plus_r || plus_r_dl || plus_rw) throw UsageError("--plus-r, --plus-r-dl and --plus-rw are for set");
        const int i = library.choose(index);
        DRIVE_STRUCT *drive = library.drive(i);
        // The reading is evaluated before report runs, so a drive that fails it leaves no
        // half-printed report.
        report(library, i, drive, pair, read_through(pair, drive), nullptr);
        return exit_success;
    }
    if (*action != "set") throw UsageError("no booktype action " + quoted(*action) + " (get or set)");
    if (!plus_r && !plus_r_dl && !plus_rw) throw UsageError("set needs --plus-r, --plus-r-dl or --plus-rw");
    MediaBookTypes asked;
    // A media not named must become unchanged explicitly: MediaBookTypes starts as unreadable, and
    // that marker would otherwise be handed to the setter.
    asked.plus_r = plus_r ? parse_book_type(*plus_r, "--plus-r") : BOOK_TYPE_UNCHANGED;
    asked.plus_r_dl = plus_r_dl ? parse_book_type(*plus_r_dl, "--plus-r-dl") : BOOK_TYPE_UNCHANGED;
    asked.plus_rw = plus_rw ? parse_book_type(*plus_rw, "--plus-rw") : BOOK_TYPE_UNCHANGED;
    // "--plus-r unchanged" passes the presence test above, so the codes are tested as well.
    if (asked.plus_r == BOOK_TYPE_UNCHANGED && asked.plus_r_dl == BOOK_TYPE_UNCHANGED &&
        asked.plus_rw == BOOK_TYPE_UNCHANGED)
        throw UsageError("nothing to set: every media is left unchanged");

    const int i = library.choose(index);
    DRIVE_STRUCT *drive = library.drive(i);
    // A drive that cannot be read also stops here, before anything is written.
    refuse_unsupported(i, drive, pair, asked, read_through(pair, drive));
    if (pair.set(drive, asked.plus_r, asked.plus_r_dl, asked.plus_rw) != 1) failed(drive, pair, "setting");
    // Read again because the setter's success does not show what was stored; this reading is both
    // compared and reported.
    const MediaBookTypes now = read_through(pair, drive);
    expect_taken(i, drive, asked, now);
    report(library, i, drive, pair, now, &asked);
    return exit_success;
}

}  // namespace

const Command booktype_command{
    "booktype", "read or set the book type written onto DVD+R, DVD+R DL and DVD+RW media",
    "Usage: kelmora booktype get [-d N] [--permanent | --temporary] [--json]\n"
    "       kelmora booktype set [-d N] [--permanent | --temporary]\n"
    "                            [--plus-r TYPE] [--plus-r-dl TYPE] [--plus-rw TYPE]\n"
    "\n"
    "Reads or sets the book type that the drive writes onto DVD+R, DVD+R DL and DVD+RW\n"
    "media. The library tries each maker's commands in turn until the drive takes\n"
    "one: those of --permanent or of --temporary, below.\n"
    "Set reads the settings first and refuses a media the drive has no setting for\n"
    "before anything is written; after set, the settings are read back and shown,\n"
    "and a book type the drive does not then report is an error.\n"
    "\n"
    "TYPE is a book type name: DVD-ROM, DVD-RAM, DVD-R, DVD-RW, DVD+RW, DVD+R or\n"
    "\"DVD+R DL\" (any case); or default (the media's own type) or unchanged (what a\n"
    "media not named gets). Plextor drives take DVD-ROM or the media's own type only.\n"
    "\n",
    option_table(booktype_options),
    "\n"
    "Shown for a media that has no value: unreadable (-1), unsupported (-2: the\n"
    "maker has no setting for it), no temporary setting (-3).\n"
    "\n"
    "Example: kelmora --simulate booktype set -d 1 --temporary --plus-r DVD-ROM\n",
    run_booktype};

}  // namespace kelmora_tool
