// Every export that reads a drive's answer, called against a drive that
// answers as the fuzzer's input says (see hostile_drive.h). No answer may make
// the library read or write outside a buffer, and what the exports hand back
// must stay within what they promise whatever the drive sent.
//
// Input: byte 0 picks the drive (and so its vendor text); then, until the
// input is used up (at most 64 calls), one byte picks the next operation
// (bit 7: pass null for every output that may be null), the operation reads
// its own arguments, and each command it sends takes the next answer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostile_drive.h"
#include "kelmora.h"

namespace kelmora_fuzz {
namespace {

// The vendor texts that the maker operations look at.
const char *const vendors[] = {"PLEXTOR", "BENQ", "_NEC", "HL-DT-ST", "ASUS", "PIONEER"};
// The count comes from the table, and with it the addresses, the start-up check and the choice by
// byte 0. With the present six texts a first byte of 7 picks index 1; a longer table gives some
// saved inputs another drive.
constexpr int drive_count = sizeof vendors / sizeof vendors[0];

// What lasts across inputs: the handles from the one scan, and a single model that all the
// simulated drives share. Because it is shared, giving it a script once is enough whichever drive
// the input picks.
struct Setup {
    DRIVE_STRUCT **drives = nullptr;
    std::shared_ptr<HostileDrive> hostile = std::make_shared<HostileDrive>();
};

// The static local runs its initializer on the first call only, and later calls get the same
// object. It is never deleted, so the handles stay usable until the process ends.
Setup &setup() {
    static Setup *const ready = [] {
        auto *s = new Setup;
        std::string error;
        // Without the layer no input can run, so a failed load ends the process instead of letting
        // inputs pass untested.
        if (kelmora_sim::load_variant(KELMORA_SIM_VARIANT_DIR "/frogaspi/" KELMORA_SIM_FROGASPI, error) ==
            nullptr) {
            std::fprintf(stderr, "cannot load the simulated layer: %s\n", error.c_str());
            std::abort();
        }
        auto &layer = kelmora_sim::Layer::instance();
        // The index goes into the address so that each drive has one of its own.
        for (int i = 0; i < drive_count; ++i)
            layer.add_drive({0, static_cast<uint8_t>(i), 0}, vendors[i], "DVD WRITER", "1.00")
                .add(s->hostile);
        int count = 0;
        // The model has no script yet, so this scan meets the basic behaviour and not fuzzed
        // answers. The count must match exactly because the handles are later indexed up to
        // drive_count - 1 with no further check.
        if (!init_kelmora(&s->drives, &count) || count != drive_count) {
            std::fprintf(stderr, "init_kelmora did not list the simulated drives\n");
            std::abort();
        }
        return s;
    }();
    return *ready;
}

// A promise of an export that a drive's answer broke.
void require(bool holds, const char *operation, const char *promise) {
    // A broken promise aborts, since libFuzzer records an input as failing when the process
    // crashes; a returned error would go unseen.
    if (holds) return;
    std::fprintf(stderr, "%s: %s\n", operation, promise);
    std::abort();
}

// What one operation works with. The script is a reference because arguments and drive answers are
// taken from the same position in the input. The holder is a reference so that a structure filled
// by one operation is still there for a later one of the same input.
struct Call {
    DRIVE_STRUCT *drive;
    Script &script;
    bool null_outputs;
    std::optional<GET_DATA_STRUCT> &holder;

    // When this gives null the local variable keeps its starting value, so each check after such a
    // call must accept that value or be skipped.
    template <typename T>
    T *out(T &value) const {
        return null_outputs ? nullptr : &value;
    }
};

// Caller buffers are exactly as long as the header asks, on the heap, so
// that AddressSanitizer sees a byte past the end.
std::vector<char> text_buffer(size_t length) { return std::vector<char>(length, 0); }

// The terminator may stand at index characters at the latest: for 15 characters in a 16-byte
// buffer, bytes 0 to 15 are searched. The min keeps the search itself inside a shorter buffer.
bool is_text_of_at_most(const std::vector<char> &text, size_t characters) {
    return std::memchr(text.data(), 0, std::min(text.size(), characters + 1)) != nullptr;
}

// Book type values a caller passes: codes 0 to 15 and the two set markers.
int book_type_argument(uint8_t byte) {
    // Bytes 0 to 15 pass as they are, 16 to 127 become the unchanged marker and 128 to 255 the
    // default marker, so 20 means unchanged and 200 means default.
    if (byte < 16) return byte;
    return byte < 128 ? BOOK_TYPE_UNCHANGED : BOOK_TYPE_DEFAULT;
}

// The starting value of outputs. It is no flag, book type, single byte, layer count or disc type
// code, so in those checks an output that was not written can be told from one that was.
constexpr int untouched = 1000;

// Each getter names the markers it may hand back, so a marker that is right for one export still
// fails for another. The starting value passes because an output may be null or left alone after a
// failure.
bool is_book_type_or(int value, std::initializer_list<int> markers) {
    if ((value >= 0 && value <= 15) || value == untouched) return true;
    for (int m : markers)
        if (value == m) return true;
    return false;
}

// A flag has to arrive as 0 or 1: a masked bit handed on as it is, such as 4, fails.
bool is_flag(int value) { return value == 0 || value == 1 || value == untouched; }

// The call must return 1 and fill all three outputs even when the drive refuses every command,
// because 1000 passes none of the checks below.
void disc_type(Call &c) {
    int type = untouched, book = untouched, layers = untouched;
    require(determine_disc_type(c.drive, c.out(type), c.out(book), c.out(layers)) == 1,
            "determine_disc_type", "returns 1");
    // With null outputs the locals still hold 1000, which the checks below would report as broken
    // promises.
    if (c.null_outputs) return;
    const int types[] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 32, 128};
    require(std::find(std::begin(types), std::end(types), type) != std::end(types),
            "determine_disc_type", "a disc type code");
    require(book >= 0 && book <= 15, "determine_disc_type", "a book type 0 to 15");
    require(layers >= 1 && layers <= 4, "determine_disc_type", "1 to 4 layers");
}

// The address is passed directly and not through out(), so the null choice has no effect here. The
// value is not checked; the call is made for its handling of the answer.
void capacity(Call &c) {
    int blocks = untouched;
    get_capacity(c.drive, &blocks);
}

void feature(Call &c) {
    const int number = c.script.be16();
    // The remainder keeps the length between 11 and 2048: 0 gives 11, 2037 gives 2048, and 5000
    // gives 935. The buffer has exactly this length.
    const int length = 11 + c.script.be16() % 2038;
    // When set, the data pointer is null while the length is still passed, so the export has to do
    // without a caller's buffer.
    const bool own_area = c.script.byte() & 1;
    std::vector<unsigned char> buffer(static_cast<size_t>(length));
    int current = untouched;
    get_feature(c.drive, number, own_area ? nullptr : buffer.data(), length, c.out(current));
    // The return value is ignored, yet Current must be written on every path: a leftover 1000
    // fails.
    require(c.null_outputs || current == 0 || current == 1, "get_feature", "a Current bit");
}

void feature_into_holder(Call &c) {
    const int number = c.script.be16();
    // This byte is read even when no holder exists yet, so the arguments take three bytes either
    // way and the answers begin at the same place in the input.
    const bool fresh_holder = c.script.byte() & 1;
    // A new holder starts value-initialized. Without the bit, the one from an earlier call is used
    // again with its old contents, which exercises filling the same structure twice.
    if (!c.holder || fresh_holder) c.holder.emplace();
    get_feature_ex(c.drive, number, &*c.holder);
    require(c.holder->current_profile >= 0 && c.holder->current_profile <= 0xFFFF,
            "get_feature_ex", "a 16-bit current profile");
}

void manufacturer_id(Call &c) {
    auto text = text_buffer(16);
    // A return of 1 is required whatever the drive answers, so a refused command may not show up
    // as a failure here.
    require(get_manufacturer_id(c.drive, text.data()) == 1, "get_manufacturer_id", "returns 1");
    require(is_text_of_at_most(text, 15), "get_manufacturer_id", "at most 15 characters");
}

void serial_number(Call &c) {
    auto text = text_buffer(128);
    require(get_drive_serial_number(c.drive, text.data()) == 1, "get_drive_serial_number",
            "returns 1");
    // This is the last byte of the buffer, and it must be zero itself; a terminator somewhere
    // earlier is not enough.
    require(text[127] == 0, "get_drive_serial_number", "at most 127 characters");
}

void writer_info(Call &c) {
    auto text = text_buffer(64);
    const bool via_read_export = c.script.byte() & 1;
    const int found = via_read_export ? read_writer_info(c.drive, text.data())
                                      : get_writer_info(c.drive, text.data());
    // The text is looked at only when something was found; after 0 the buffer contents are left
    // unchecked.
    require(found == 0 || is_text_of_at_most(text, 63), "get_writer_info",
            "at most 63 characters");
}

void atip(Call &c) {
    // Starts as null so that the release at the end has a defined pointer even if the export sets
    // none.
    unsigned char *block = nullptr;
    int length = untouched;
    read_atip(c.drive, &block, c.out(length));
    require(c.null_outputs || length == untouched || (length >= 0 && length <= 0xFFFF),
            "read_atip", "a 16-bit length");
    // The block belongs to the caller after the call and goes back through the library's own
    // release function; without this, each successful call would leak.
    kelmora_free(block);
}

void read_speed(Call &c) {
    int speed = untouched;
    require(get_read_speed(c.drive, &speed) == 1, "get_read_speed", "returns 1");
    require(speed >= 0 && speed <= 0xFFFF, "get_read_speed", "a 16-bit speed");
}

using BookTypeGetter = int (*)(DRIVE_STRUCT *, int *, int *, int *);
using BookTypeSetter = int (*)(DRIVE_STRUCT *, int, int, int);

// Checks the outputs whatever the getter returned, so a failing getter may leave them alone but
// may not leave other values in them. An empty marker list allows just 0 to 15 and the starting
// value.
void get_book_types(Call &c, BookTypeGetter getter, const char *name,
                    std::initializer_list<int> markers) {
    int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
    getter(c.drive, c.out(plus_r), c.out(plus_r_dl), c.out(plus_rw));
    for (int value : {plus_r, plus_r_dl, plus_rw})
        require(is_book_type_or(value, markers), name, "book types and markers only");
}

void set_book_types(Call &c, BookTypeSetter setter) {
    // Each byte is read in a statement of its own, which fixes the order; C++ does not fix the
    // order in which the arguments of one call are evaluated.
    const int plus_r = book_type_argument(c.script.byte());
    const int plus_r_dl = book_type_argument(c.script.byte());
    const int plus_rw = book_type_argument(c.script.byte());
    setter(c.drive, plus_r, plus_r_dl, plus_rw);
}

void plextor_book_types(Call &c) {
    int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
    plextor_get_bitset(c.drive, c.out(plus_r), c.out(plus_r_dl), c.out(plus_rw));
    require(plus_r == 0 || plus_r == 10 || plus_r == untouched, "plextor_get_bitset",
            "0 or 10 for DVD+R");
    require(plus_r_dl == 0 || plus_r_dl == 14 || plus_r_dl == -1 || plus_r_dl == untouched,
            "plextor_get_bitset", "0, 14 or -1 for DVD+R DL");
    // Unlike the other two outputs, this one must be set on every path when it is not null, even
    // after a refused command.
    require(c.null_outputs || plus_rw == BOOK_TYPE_UNSUPPORTED, "plextor_get_bitset",
            "-2 for DVD+RW");
}

// The getter comes in as a parameter, so one check serves several exports; name only labels the
// message.
void benq_option(Call &c, int (*getter)(DRIVE_STRUCT *, int *), const char *name) {
    int on = untouched;
    getter(c.drive, c.out(on));
    require(is_flag(on), name, "0 or 1");
}

void plextor_flag(Call &c, int (*getter)(DRIVE_STRUCT *, int *), const char *name) {
    int on = untouched;
    getter(c.drive, c.out(on));
    require(is_flag(on), name, "0 or 1");
}

void plextor_byte(Call &c, int (*getter)(DRIVE_STRUCT *, int *), const char *name) {
    int value = untouched;
    getter(c.drive, c.out(value));
    // A byte read through a signed char would turn 0xFF into -1, which this refuses; it has to
    // arrive as 255.
    require(value == untouched || (value >= 0 && value <= 255), name, "one unsigned byte");
}

void powerrec(Call &c) {
    int on = untouched, speed = untouched, field = 0;
    plextor_get_powerrec(c.drive, c.out(on), c.out(speed));
    require(is_flag(on), "plextor_get_powerrec", "0 or 1");
    // The field is signed: 0xFFFF has to arrive as -1, and 65535 would fail.
    require(speed == untouched || (speed >= -32768 && speed <= 32767), "plextor_get_powerrec",
            "a signed 16-bit value");
    // The argument byte is read after the getter has run, so in the input it follows the answers
    // that the getter used up.
    plextor_set_powerrec(c.drive, c.script.byte() & 1, c.out(field));
}

void hidecdr_singlesession(Call &c) {
    int hide = untouched, single = untouched;
    plextor_get_hidecdr_singlesession(c.drive, c.out(hide), c.out(single));
    require(is_flag(hide) && is_flag(single), "plextor_get_hidecdr_singlesession", "0 or 1");
    // One byte picks the setter and carries both values: 12 picks the first with 4 and 8, 7 picks
    // the second with 4, and 8 picks the third with 8. The masks give 4 or 8 for on, not 1.
    const uint8_t wanted = c.script.byte();
    switch (wanted % 3) {
    case 0: plextor_set_hidecdr_singlesession(c.drive, wanted & 4, wanted & 8); break;
    case 1: plextor_set_hidecdr(c.drive, wanted & 4); break;
    default: plextor_set_singlesession(c.drive, wanted & 8); break;
    }
}

void silent_mode_state(Call &c) {
    // The contents are not checked; the exact size lets AddressSanitizer catch a longer answer
    // being copied in.
    std::vector<unsigned char> state(8);
    plextor_get_silent_mode_state(c.drive, state.data());
}

void varirec(Call &c) {
    int on = untouched, value1 = untouched, value2 = untouched;
    // The last argument is read before the call starts, so its byte comes before the drive's
    // answers in the input.
    plextor_get_varirec(c.drive, c.out(on), c.out(value1), c.out(value2), c.script.byte());
    require(is_flag(on), "plextor_get_varirec", "0 or 1");
    for (int value : {value1, value2})
        require(value == untouched || (value >= 0 && value <= 255), "plextor_get_varirec",
                "one unsigned byte");
}

void autostrategy(Call &c) {
    int mode = untouched, resulting = untouched;
    plextor_get_autostrategy(c.drive, c.out(mode));
    // The setter gets any byte from 0 to 255, also modes outside the 0 to 15 that both outputs are
    // held to.
    plextor_set_autostrategy(c.drive, c.script.byte(), c.out(resulting));
    for (int value : {mode, resulting})
        require(value == untouched || (value >= 0 && value <= 15), "plextor_get_autostrategy",
                "a mode 0 to 15");
}

void autostrategy_database(Call &c) {
    int entries = untouched;
    // Without a count there is nothing to size the buffer by, so the second export is not called.
    if (plextor_get_autostrategy_db_entry_count(c.drive, &entries) != 1) return;
    require(entries >= 0 && entries <= 255, "plextor_get_autostrategy_db_entry_count",
            "a count 0 to 255");
    // 32 bytes for each entry and 8 more: 8 bytes for no entries, 8168 for 255.
    std::vector<unsigned char> database(static_cast<size_t>(entries) * 32 + 8);
    // The count goes in again by address, and the buffer was sized from it. Whatever the drive
    // answers this time, the write must end inside that buffer.
    plextor_get_autostrategy_db(c.drive, &entries, database.data());
}

void tla(Call &c) {
    // Four characters and the terminator. The buffer starts as zeros, so a failure that writes
    // nothing meets the check for an all-zero code.
    auto code = text_buffer(5);
    const int found = plextor_get_TLA(c.drive, code.data());
    require(code[4] == 0, "plextor_get_TLA", "a zero-terminated code");
    for (int i = 0; i < 4; ++i) {
        const char ch = code[i];
        if (found == 1)
            require(ch == 0 || ch == ' ' || (ch >= '0' && ch <= '9'), "plextor_get_TLA",
                    "digits, spaces and zero bytes only");
        else
            require(ch == 0, "plextor_get_TLA", "an all-zero code after a failure");
    }
}

// The results of start, read and end are not looked at, so the read is also tried after a refused
// start, and the end is called in every case.
void cd_error_scan(Call &c) {
    int first = untouched, second = untouched, third = untouched;
    plextor_start_cx(c.drive);
    plextor_read_cd_error_info(c.drive, c.out(first), c.out(second), c.out(third));
    // Three counters of 65535 add up to 196605, which does not fit in 16 bits, so the sum has to
    // be kept in a wider type.
    require(first == untouched || (first >= 0 && first <= 3 * 0xFFFF),
            "plextor_read_cd_error_info", "a sum of three 16-bit counters");
    for (int value : {second, third})
        require(value == untouched || (value >= 0 && value <= 0xFFFF),
                "plextor_read_cd_error_info", "a 16-bit counter");
    plextor_end_scan(c.drive);
}

void pi_scan(Call &c) {
    int value = untouched;
    // The low bit picks which of the two scans is started; the read and the end are the same for
    // both. The value read has no range check.
    if (c.script.byte() & 1)
        plextor_start_pisum8(c.drive);
    else
        plextor_start_pif(c.drive);
    plextor_read_pi_info(c.drive, &value);
    plextor_end_scan(c.drive);
}

void jitter_beta_scan(Call &c) {
    int jitter = untouched, beta = untouched;
    if (c.script.byte() & 1)
        plextor_start_jitterbeta_dvd(c.drive);
    else
        plextor_start_jitterbeta_cd(c.drive);
    plextor_read_jb_info(c.drive, &jitter, &beta);
    // Both values are signed, so negative ones are valid down to -32768.
    for (int value : {jitter, beta})
        require(value == untouched || (value >= -32768 && value <= 32767), "plextor_read_jb_info",
                "a signed 16-bit value");
    plextor_end_scan(c.drive);
}

void ta_test(Call &c) {
    // Static, so the large buffer is allocated once and not on each call. Bytes from earlier calls
    // stay in it, which does no harm as they are never examined.
    static std::vector<unsigned char> answer(65534);
    uint8_t values[4];
    // The loop takes the four arguments from the input in a fixed order.
    for (uint8_t &value : values) value = c.script.byte();
    plextor_run_TA_test(c.drive, answer.data(), values[0], values[1], values[2], values[3]);
}

// The text for whatever sense the drive left from the command before.
void sense_text(Call &c) {
    require(drive_sense_area_to_string(c.drive) != nullptr, "drive_sense_area_to_string",
            "a text for every sense");
}

// Whatever the last command met, its outcome has a class and a bounded text.
void describe_outcome(DRIVE_STRUCT *drive) {
    const int outcome = drive_outcome_class(drive);
    // The range check relies on these two constants being the lowest and the highest class; a
    // class added outside them has to be reflected here.
    require(outcome >= KELMORA_OUTCOME_NONE && outcome <= KELMORA_OUTCOME_NOT_SENT, "drive_outcome_class",
            "one of the outcome classes");
    const char *text = drive_outcome_to_string(drive);
    // The null test comes first because the other two read through the pointer. The longest text
    // that passes has 159 characters.
    require(text != nullptr && text[0] != '\0' && std::strlen(text) < 160, "drive_outcome_to_string",
            "a short text for every outcome");
}

// The streaming setters take the end of the disc from the disc identification.
void streaming(Call &c) {
    const int speed = c.script.be16();
    // The speed has already been taken, so this selector is the third byte: 4 leaves remainder 1
    // and picks the write speed.
    switch (c.script.byte() % 3) {
    case 0: set_read_speed(c.drive, speed); break;
    case 1: set_write_speed(c.drive, speed); break;
    default: set_streaming(c.drive, speed, c.script.be16(), c.script.byte() & 1); break;
    }
}

void dvd_structure(Call &c) {
    // A fixed size whatever the two arguments ask for; the export must keep a longer answer within
    // it.
    std::vector<unsigned char> buffer(2056);
    read_dvd_structure(c.drive, c.script.byte(), c.script.byte(), buffer.data());
}

void capabilities(Call &c) {
    int reads = untouched, writes = untouched, max_read = untouched, read = untouched, max_write = untouched,
        write = untouched;
    const int done = get_capabilities(c.drive, c.out(reads), c.out(writes), c.out(max_read), c.out(read),
                                      c.out(max_write), c.out(write));
    // The first and the last output stand for all six: after a failure both must still hold 1000,
    // so the export may not fill some outputs and then give up.
    require(done == 1 || (reads == untouched && write == untouched), "get_capabilities", "outputs untouched on 0");
    if (done != 1 || c.null_outputs) return;
    // No bit outside the masks may be set. Bit 2, value 4, is in neither mask, so a reads value of
    // 4 fails.
    require((reads & ~0x3B) == 0 && (writes & ~0x33) == 0, "get_capabilities", "media bits only");
    for (int speed : {max_read, read, max_write, write})
        require(speed >= 0 && speed <= 0xFFFF, "get_capabilities", "16-bit speeds");
}

void write_speeds(Call &c) {
    // From 0 to 59, so the room can be smaller or larger than the 50 speeds the export may report.
    const int room = c.script.byte() % 60;
    // One more than the room, to see that nothing past it is written.
    std::vector<int> speeds(static_cast<size_t>(room) + 1, untouched);
    int count = untouched;
    const int done = get_write_speeds(c.drive, c.null_outputs ? nullptr : speeds.data(), room, c.out(count));
    // Tested before the result is looked at, so a call that fails after writing too much is caught
    // as well.
    require(speeds[static_cast<size_t>(room)] == untouched, "get_write_speeds", "nothing past the room");
    if (done != 1 || c.null_outputs) return;
    require(count >= 0 && count <= 50, "get_write_speeds", "at most 50 speeds");
    // The count may be larger than the room, and then only the part that fits was stored: with a
    // count of 50 and room for 10, ten values are checked.
    for (int i = 0; i < std::min(count, room); ++i)
        require(speeds[static_cast<size_t>(i)] >= 0, "get_write_speeds", "no negative speed");
}

void disc_status(Call &c) {
    int status = untouched, erasable = untouched, sessions = untouched;
    // The outputs are judged only after a return of 1; otherwise status and erasable may still
    // hold 1000, which their checks refuse.
    if (get_disc_status(c.drive, c.out(status), c.out(erasable), c.out(sessions)) != 1 || c.null_outputs) return;
    require(status >= 0 && status <= 3, "get_disc_status", "a disc status");
    require(erasable == 0 || erasable == 1, "get_disc_status", "erasable 0 or 1");
    require(sessions >= 0 && sessions <= 0xFFFF, "get_disc_status", "a 16-bit session count");
}

void current_profile(Call &c) {
    int profile = untouched;
    get_current_profile(c.drive, c.out(profile));
    require(c.null_outputs || (profile >= 0 && profile <= 0xFFFF), "get_current_profile", "a 16-bit profile");
}

// A plain function pointer is enough because a lambda without captures converts to one. That is
// how entries bind a getter, its name and its markers to a shared helper.
struct Operation {
    const char *name;
    void (*run)(Call &);
};

// The order is part of the input format: new operations go at the end.
const Operation operations[] = {
    {"determine_disc_type", disc_type},
    {"get_capacity", capacity},
    {"get_feature", feature},
    {"get_feature_ex", feature_into_holder},
    {"get_manufacturer_id", manufacturer_id},
    {"get_drive_serial_number", serial_number},
    {"get_writer_info", writer_info},
    {"read_atip", atip},
    {"get_read_speed", read_speed},
    {"plextor_get_bitset", plextor_book_types},
    {"lg_get_bitset",
     [](Call &c) { get_book_types(c, lg_get_bitset, "lg_get_bitset", {BOOK_TYPE_UNSUPPORTED}); }},
    {"nec_get_bitset_temporary",
     [](Call &c) {
         get_book_types(c, nec_get_bitset_temporary, "nec_get_bitset_temporary",
                        {BOOK_TYPE_UNREADABLE, BOOK_TYPE_NO_TEMPORARY});
     }},
    {"nec_get_bitset_permanent",
     [](Call &c) {
         // The marker for no temporary setting is left out, so this getter fails if it hands that
         // one back.
         get_book_types(c, nec_get_bitset_permanent, "nec_get_bitset_permanent",
                        {BOOK_TYPE_UNREADABLE});
     }},
    {"nec_get_bitset",
     [](Call &c) {
         get_book_types(c, nec_get_bitset, "nec_get_bitset",
                        {BOOK_TYPE_UNREADABLE, BOOK_TYPE_NO_TEMPORARY});
     }},
    {"benq_get_bitset", [](Call &c) { get_book_types(c, benq_get_bitset, "benq_get_bitset", {}); }},
    {"get_bitset_temporary",
     [](Call &c) {
         // The markers are those of the maker getters passed to get_book_types above, taken
         // together.
         get_book_types(c, get_bitset_temporary, "get_bitset_temporary",
                        {BOOK_TYPE_UNREADABLE, BOOK_TYPE_UNSUPPORTED, BOOK_TYPE_NO_TEMPORARY});
     }},
    {"get_bitset_permanent",
     [](Call &c) {
         get_book_types(c, get_bitset_permanent, "get_bitset_permanent",
                        {BOOK_TYPE_UNREADABLE, BOOK_TYPE_UNSUPPORTED, BOOK_TYPE_NO_TEMPORARY});
     }},
    {"plextor_set_bitset", [](Call &c) { set_book_types(c, plextor_set_bitset); }},
    {"lg_set_bitset", [](Call &c) { set_book_types(c, lg_set_bitset); }},
    {"nec_set_bitset_temporary", [](Call &c) { set_book_types(c, nec_set_bitset_temporary); }},
    {"nec_set_bitset_permanent", [](Call &c) { set_book_types(c, nec_set_bitset_permanent); }},
    {"benq_set_bitset", [](Call &c) { set_book_types(c, benq_set_bitset); }},
    {"set_bitset_temporary", [](Call &c) { set_book_types(c, set_bitset_temporary); }},
    {"set_bitset_permanent", [](Call &c) { set_book_types(c, set_bitset_permanent); }},
    {"benq_get_speedlimit",
     [](Call &c) { benq_option(c, benq_get_speedlimit, "benq_get_speedlimit"); }},
    {"benq_get_testwrite", [](Call &c) { benq_option(c, benq_get_testwrite, "benq_get_testwrite"); }},
    {"benq_get_wopc", [](Call &c) { benq_option(c, benq_get_wopc, "benq_get_wopc"); }},
    {"plextor_get_testwrite",
     [](Call &c) { plextor_flag(c, plextor_get_testwrite, "plextor_get_testwrite"); }},
    {"plextor_get_current_gigarec_setting",
     [](Call &c) {
         plextor_byte(c, plextor_get_current_gigarec_setting,
                      "plextor_get_current_gigarec_setting");
     }},
    {"plextor_get_disc_gigarec_setting",
     [](Call &c) {
         plextor_byte(c, plextor_get_disc_gigarec_setting, "plextor_get_disc_gigarec_setting");
     }},
    {"plextor_get_powerrec", powerrec},
    {"plextor_get_hidecdr_singlesession", hidecdr_singlesession},
    {"plextor_get_speedread",
     [](Call &c) { plextor_flag(c, plextor_get_speedread, "plextor_get_speedread"); }},
    {"plextor_get_silent_mode_state", silent_mode_state},
    {"plextor_get_varirec", varirec},
    {"plextor_get_autostrategy", autostrategy},
    {"plextor_get_autostrategy_db", autostrategy_database},
    {"plextor_get_TLA", tla},
    {"plextor_read_cd_error_info", cd_error_scan},
    {"plextor_read_pi_info", pi_scan},
    {"plextor_read_jb_info", jitter_beta_scan},
    {"plextor_run_TA_test", ta_test},
    {"drive_sense_area_to_string", sense_text},
    {"set_read_speed", streaming},
    {"read_dvd_structure", dvd_structure},
    {"get_capabilities", capabilities},
    {"get_write_speeds", write_speeds},
    {"get_disc_status", disc_status},
    {"get_current_profile", current_profile},
};
// A pick has seven bits, so entries past the 128th could not be reached. With the present 49
// entries, picks 0 to 48 keep their operation when one is appended, while higher ones wrap
// differently: 50 now means get_capacity.
constexpr size_t operation_count = sizeof operations / sizeof operations[0];
constexpr int most_calls = 64;

}  // namespace
}  // namespace kelmora_fuzz

// Runs many times in one process. The script and the holder are new for each input, while the
// loaded layer and the drive handles carry over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace kelmora_fuzz;
    // Has to come before the script is handed over, because the first call scans the drives and
    // needs ordinary answers.
    Setup &s = setup();
    auto &layer = kelmora_sim::Layer::instance();
    // Removes what the scan or an earlier input logged; cleared again at the end, the log does not
    // grow from input to input.
    layer.clear_log();
    Script script(data, size);
    // An empty input reads as 0 here and picks the first drive; the loop then makes no call.
    DRIVE_STRUCT *drive = s.drives[script.byte() % drive_count];
    std::optional<GET_DATA_STRUCT> holder;
    // From here on each command takes its answer from the same script as the loop below, so the
    // bytes a call uses up decide where the next pick is read.
    s.hostile->follow(&script);
    // The end of the input is tested between operations only. One that has begun runs to its end,
    // with zeros for missing arguments.
    for (int calls = 0; calls < most_calls && !script.used_up(); ++calls) {
        const uint8_t pick = script.byte();
        // The top bit is split off before the table is indexed: 0x83 means null outputs and entry
        // 3, get_feature_ex.
        Call call{drive, script, (pick & 0x80) != 0, holder};
        operations[(pick & 0x7F) % operation_count].run(call);
        // Runs after each operation, so the outcome is also described for commands that were
        // refused or cut short.
        describe_outcome(drive);
    }
    // The script is a local variable; the model outlives this call and would otherwise keep a
    // pointer to it after the return.
    s.hostile->follow(nullptr);
    layer.clear_log();
    return 0;
}
