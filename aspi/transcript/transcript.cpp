#include "transcript.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <unordered_set>

namespace kelmora_transcript {

namespace {

// The digit count is a minimum width: 0x201 with 8 digits gives "00000201", while 0x1FF with 2
// gives "1FF" and is not cut. A 32-bit value needs at most 8 digits.
std::string hex_word(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\u00" + hex_word(c, 2);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Keys in the order they are given, so that every line of a kind reads alike.
class Line {
public:
    Line &text(const char *key, const std::string &value) { return add(key, quoted(value)); }
    Line &number(const char *key, uint32_t value) { return add(key, std::to_string(value)); }
    Line &byte(const char *key, uint8_t value) { return add(key, quoted(hex_word(value, 2))); }
    Line &bytes(const char *key, const Bytes &value) { return add(key, quoted(hex(value))); }
    // The closing brace goes on a copy; body_ itself stays open.
    std::string str() const { return body_ + "}"; }

private:
    // Only the key is quoted here, so the value must already be valid JSON text. body_ starts as a
    // lone "{", so a size of 1 means that no member has been written and no comma is due.
    Line &add(const char *key, const std::string &value) {
        body_ += body_.size() > 1 ? "," : "";
        body_ += quoted(key) + ":" + value;
        return *this;
    }
    std::string body_ = "{";
};

}  // namespace

std::string hex(const Bytes &bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        // The blank goes between bytes only, so an empty vector gives an empty string.
        if (!out.empty()) out += ' ';
        out += hex_word(b, 2);
    }
    return out;
}

// Fills in the request half of a record and leaves the outcome fields at their defaults. The cdb
// pointer must cover the bytes copied, and data must cover length bytes when SRB_DIR_OUT is set.
// Without that flag, or with a null data pointer, data_out stays empty although length is still
// recorded.
Record exec_request(const Address &address, uint8_t flags, const uint8_t *cdb, size_t cdb_length, const uint8_t *data,
                    uint32_t length) {
    Record r;
    r.kind = Record::Kind::exec;
    r.address = address;
    r.flags = flags;
    r.cdb.assign(cdb, cdb + std::min<size_t>(cdb_length, 16));
    r.length = length;
    if (flags & SRB_DIR_OUT && data != nullptr) r.data_out.assign(data, data + length);
    return r;
}

// The exec fields stay empty or zero, which lets same_request compare them without looking at the
// kind.
Record timeouts_request(const Address &address, uint8_t flags, uint32_t timeout) {
    Record r;
    r.kind = Record::Kind::timeouts;
    r.address = address;
    r.flags = flags;
    r.timeout = timeout;
    return r;
}

std::string header_line(const Header &header) {
    Line line;
    line.number("kelmora_transcript", format_version).text("layer", header.layer);
    // An unset optional gets no key, and read_header leaves it unset in turn, so a call that was
    // not recorded stays distinct from an answer of zero.
    if (header.layer_version) line.text("layer_version", hex_word(*header.layer_version, 8));
    if (header.support_info) line.text("support_info", hex_word(*header.support_info, 8));
    return line.str();
}

std::string device_line(const Device &device) {
    Line line;
    line.text("device", to_string(device.address)).number("type", device.type);
    if (!device.inquiry.empty()) line.bytes("inquiry", device.inquiry);
    return line.str();
}

// Both kinds share the leading keys, then a timeouts record returns early with its shorter
// outcome. Empty byte fields and an unset residual are left out; read_record gives them the same
// empty state when the key is absent.
std::string record_line(const Record &r) {
    Line line;
    line.text("kind", r.kind == Record::Kind::exec ? "exec" : "timeouts")
        .text("address", to_string(r.address))
        .byte("flags", r.flags);
    if (r.kind == Record::Kind::timeouts) {
        line.number("timeout", r.timeout).text("returned", hex_word(r.returned, 2)).byte("status", r.status);
        return line.str();
    }
    line.bytes("cdb", r.cdb).number("length", r.length);
    // A request can have a length and still no data_out, so the key's absence does not mean a
    // length of zero.
    if (!r.data_out.empty()) line.bytes("data_out", r.data_out);
    line.text("returned", hex_word(r.returned, 2))
        .byte("status", r.status)
        .byte("ha_status", r.ha_status)
        .byte("target_status", r.target_status);
    if (!r.sense.empty()) line.bytes("sense", r.sense);
    if (!r.data_in.empty()) line.bytes("data_in", r.data_in);
    if (r.residual) line.number("residual", *r.residual);
    return line.str();
}

namespace {

// A record's numbers, in front of its bytes: cdb, data_out, sense, data_in.
struct PackedFields {
    uint32_t cdb, data_out, sense, data_in;
    uint32_t length, timeout, returned, residual;
    int32_t line;
    uint8_t kind, ha, target, lun, flags, status, ha_status, target_status, has_residual;
};

constexpr size_t shared_block_size = size_t{1} << 20;

uint8_t *put(uint8_t *at, const Bytes &bytes) {
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

const uint8_t *take(const uint8_t *at, uint32_t size, Bytes &bytes) {
    bytes.assign(at, at + size);
    return at + size;
}

}  // namespace

void Records::push_back(const Record &r) {
    PackedFields f{};
    f.cdb = static_cast<uint32_t>(r.cdb.size());
    f.data_out = static_cast<uint32_t>(r.data_out.size());
    f.sense = static_cast<uint32_t>(r.sense.size());
    f.data_in = static_cast<uint32_t>(r.data_in.size());
    f.length = r.length;
    f.timeout = r.timeout;
    f.returned = r.returned;
    f.residual = r.residual.value_or(0);
    f.line = r.line;
    f.kind = r.kind == Record::Kind::exec ? 0 : 1;
    f.ha = r.address.ha;
    f.target = r.address.target;
    f.lun = r.address.lun;
    f.flags = r.flags;
    f.status = r.status;
    f.ha_status = r.ha_status;
    f.target_status = r.target_status;
    f.has_residual = r.residual.has_value();
    const size_t size = sizeof f + r.cdb.size() + r.data_out.size() + r.sense.size() + r.data_in.size();

    size_t block = shared_block_;
    if (size > shared_block_size / 4) {
        blocks_.emplace_back().reserve(size);
        block = blocks_.size() - 1;
    } else if (block == SIZE_MAX || blocks_[block].size() + size > shared_block_size) {
        blocks_.emplace_back().reserve(shared_block_size);
        block = shared_block_ = blocks_.size() - 1;
    }
    std::vector<uint8_t> &bytes = blocks_[block];
    const size_t offset = bytes.size();
    bytes.resize(offset + size);
    uint8_t *at = bytes.data() + offset;
    std::memcpy(at, &f, sizeof f);
    at = put(put(put(put(at + sizeof f, r.cdb), r.data_out), r.sense), r.data_in);
    places_.push_back({static_cast<uint32_t>(block), static_cast<uint32_t>(offset)});
}

Record Records::operator[](size_t i) const {
    const Place place = places_[i];
    const uint8_t *at = blocks_[place.block].data() + place.offset;
    PackedFields f;
    std::memcpy(&f, at, sizeof f);
    Record r;
    r.kind = f.kind == 0 ? Record::Kind::exec : Record::Kind::timeouts;
    r.address = {f.ha, f.target, f.lun};
    r.flags = f.flags;
    r.length = f.length;
    r.timeout = f.timeout;
    r.returned = f.returned;
    r.status = f.status;
    r.ha_status = f.ha_status;
    r.target_status = f.target_status;
    if (f.has_residual) r.residual = f.residual;
    r.line = f.line;
    at = take(at + sizeof f, f.cdb, r.cdb);
    at = take(at, f.data_out, r.data_out);
    at = take(at, f.sense, r.sense);
    take(at, f.data_in, r.data_in);
    return r;
}

ParseError::ParseError(int line_number, const std::string &message)
    : std::runtime_error("line " + std::to_string(line_number) + ": " + message), line(line_number) {}

namespace {

// is_number tells which of the other two members was filled; the other keeps its default.
struct Value {
    bool is_number = false;
    uint32_t number = 0;
    std::string text;
};

// One line: a flat JSON object whose values are texts or whole numbers.
class ObjectReader {
public:
    // Keeps a reference to the text, which must outlive the reader.
    ObjectReader(const std::string &text, int line) : text_(text), line_(line) {}

    // Accepts "{}" as an empty map. After a comma the loop goes straight to the next key, so a
    // trailing comma as in {"a":1,} fails at the brace, where a quote is expected.
    std::map<std::string, Value> read() {
        std::map<std::string, Value> members;
        skip_blanks();
        expect('{');
        skip_blanks();
        if (peek() == '}') {
            ++at_;
        } else {
            for (;;) {
                skip_blanks();
                const std::string key = read_text();
                skip_blanks();
                expect(':');
                skip_blanks();
                Value value = read_value(key);
                // emplace does not overwrite; it reports false when the key is already there,
                // which makes a duplicate an error instead of a silent choice between two values.
                if (!members.emplace(key, std::move(value)).second) fail("key \"" + key + "\" given twice");
                skip_blanks();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                break;
            }
        }
        skip_blanks();
        if (at_ != text_.size()) fail("text after the end of the object");
        return members;
    }

private:
    [[noreturn]] void fail(const std::string &message) const { throw ParseError(line_, message); }

    // Gives a zero byte at the end of the text. No token starts with one, so callers can compare
    // the result without a bounds check of their own.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }

    // The end of the text is tested apart from a wrong character, so that a line cut short gets
    // its own message. Columns are counted from 1.
    void expect(char c) {
        if (at_ >= text_.size()) fail(std::string("the line ends where '") + c + "' belongs; a truncated transcript?");
        if (text_[at_] != c)
            fail(std::string("expected '") + c + "' at column " + std::to_string(at_ + 1) + ", found '" +
                 text_[at_] + "'");
        ++at_;
    }

    // Expects at_ on the opening quote and leaves it just past the closing one. Bytes from 0x20 up
    // are taken as they are, so unescaped UTF-8 passes through unchanged.
    std::string read_text() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) fail("the line ends inside a text; a truncated transcript?");
            const char c = text_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character inside a text");
            if (c != '\\') {
                out += c;
                continue;
            }
            // If the backslash was the last character, peek gives a zero byte, which matches no
            // escape and ends in the failure below.
            const char e = peek();
            ++at_;
            if (e == '"' || e == '\\' || e == '/') {
                out += e;
            } else if (e == 'u') {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i, ++at_) {
                    const int digit = kelmora_kit::hex_digit_value(peek());
                    if (digit < 0) fail("a \\u escape needs four hex digits");
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                if (code > 0xFF) fail("a \\u escape beyond one byte");
                out += static_cast<char>(code);
            } else {
                fail("an unknown escape in a text");
            }
        }
    }

    // Signs, fractions and words such as true are refused. For 1.5 the digits stop after 1, and
    // the caller then fails on the point, where it expects a comma or the closing brace.
    Value read_value(const std::string &key) {
        Value value;
        if (peek() == '"') {
            value.text = read_text();
            return value;
        }
        if (!std::isdigit(static_cast<unsigned char>(peek())))
            fail("the value of \"" + key + "\" must be a text or a whole number");
        value.is_number = true;
        uint64_t n = 0;
        while (std::isdigit(static_cast<unsigned char>(peek()))) {
            n = n * 10 + static_cast<uint64_t>(text_[at_++] - '0');
            // Checked after each digit, so n is at most 4294967295 before the next multiplication
            // by ten and cannot overflow 64 bits.
            if (n > 0xFFFFFFFFu) fail("the value of \"" + key + "\" is larger than 4294967295");
        }
        value.number = static_cast<uint32_t>(n);
        return value;
    }

    const std::string &text_;
    int line_;
    size_t at_ = 0;
};

// The members of one line, each taken once; what is left over is an unknown key.
class Fields {
public:
    Fields(std::map<std::string, Value> members, int line) : members_(std::move(members)), line_(line) {}

    bool has(const std::string &key) const { return members_.count(key) != 0; }

    std::string text(const std::string &key) { return take(key, false).text; }

    // The upper bound is inclusive. Callers that narrow the result to a byte rely on it.
    uint32_t number(const std::string &key, uint32_t high) {
        const uint32_t n = take(key, true).number;
        if (n > high) fail("\"" + key + "\" must be at most " + std::to_string(high) + ", not " + std::to_string(n));
        return n;
    }

    // Reads without a prefix, in either width up to the limit: "48" gives 4 * 16 + 8 = 72. With at
    // most 8 digits, as the callers pass, the sum fits 32 bits.
    uint32_t hex_number(const std::string &key, size_t digits) {
        const std::string t = text(key);
        if (t.empty() || t.size() > digits) fail("\"" + key + "\" must be 1 to " + std::to_string(digits) + " hex digits");
        uint32_t n = 0;
        for (char c : t) n = n * 16 + digit(c, key);
        return n;
    }

    // Runs of blanks, also at the ends, are skipped, and an empty text gives no bytes. "05 80"
    // gives two bytes; "5 80" fails because the second digit is a blank, and "0580" because no
    // blank follows the first pair.
    Bytes bytes(const std::string &key, size_t most) {
        const std::string t = text(key);
        Bytes out;
        size_t i = 0;
        while (i < t.size()) {
            if (t[i] == ' ') {
                ++i;
                continue;
            }
            if (i + 1 >= t.size() || t[i + 1] == ' ')
                fail("\"" + key + "\": a byte is two hex digits, at character " + std::to_string(i + 1));
            out.push_back(static_cast<uint8_t>(digit(t[i], key) * 16 + digit(t[i + 1], key)));
            i += 2;
            if (i < t.size() && t[i] != ' ') fail("\"" + key + "\": bytes are separated by blanks");
        }
        if (out.size() > most)
            fail("\"" + key + "\" holds " + std::to_string(out.size()) + " bytes, at most " + std::to_string(most) +
                 " fit");
        return out;
    }

    // Reads three decimal parts, each ending at a colon except the last, which must end the text.
    // "0:1:300" fails on the range and "0:1" on the missing separator.
    Address address(const std::string &key) {
        const std::string t = text(key);
        Address a;
        uint8_t *parts[] = {&a.ha, &a.target, &a.lun};
        size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            unsigned n = 0;
            size_t digits = 0;
            // Stopping after four digits keeps n at 9999 or below, so it cannot overflow before
            // the range check; a longer run of digits then fails the separator test.
            while (at < t.size() && std::isdigit(static_cast<unsigned char>(t[at])) && digits < 4) {
                n = n * 10 + static_cast<unsigned>(t[at++] - '0');
                ++digits;
            }
            const bool separator_ok = i == 2 ? at == t.size() : at < t.size() && t[at] == ':';
            if (digits == 0 || n > 255 || !separator_ok)
                fail("\"" + key + "\" must be adapter:target:lun, each 0 to 255, not \"" + t + "\"");
            *parts[i] = static_cast<uint8_t>(n);
            // Steps over the colon. After the third part it moves past the end, but at is not used
            // again.
            ++at;
        }
        return a;
    }

    // Call this after the known keys have been taken. The map is sorted, so the key named is the
    // first in sort order, not the first on the line.
    void expect_no_more() const {
        if (!members_.empty()) fail("unknown key \"" + members_.begin()->first + "\"");
    }

    [[noreturn]] void fail(const std::string &message) const { throw ParseError(line_, message); }

private:
    // Removing the member is what lets expect_no_more find strays, but it also means a key can be
    // read only once: a second take would report it as missing. Test optional keys with has first,
    // which removes nothing.
    Value take(const std::string &key, bool number) {
        auto it = members_.find(key);
        if (it == members_.end()) fail("\"" + key + "\" is missing");
        Value v = std::move(it->second);
        members_.erase(it);
        if (v.is_number != number) fail("\"" + key + "\" must be " + (number ? "a whole number" : "a text"));
        return v;
    }

    uint32_t digit(char c, const std::string &key) const {
        const int value = kelmora_kit::hex_digit_value(c);
        if (value < 0) fail("\"" + key + "\": '" + std::string(1, c) + "' is not a hex digit");
        return static_cast<uint32_t>(value);
    }

    std::map<std::string, Value> members_;
    int line_;
};

Header read_header(Fields &f) {
    // The full 32-bit range is allowed so that an unexpected version gets the message below. It is
    // checked before the other keys, as another version may have different ones.
    const uint32_t version = f.number("kelmora_transcript", 0xFFFFFFFFu);
    if (version != format_version)
        f.fail("transcript format version " + std::to_string(version) + "; this program reads version " +
               std::to_string(format_version));
    Header h;
    h.layer = f.text("layer");
    if (f.has("layer_version")) h.layer_version = f.hex_number("layer_version", 8);
    if (f.has("support_info")) h.support_info = f.hex_number("support_info", 8);
    return h;
}

Device read_device(Fields &f) {
    Device d;
    d.address = f.address("device");
    d.type = static_cast<uint8_t>(f.number("type", 31));
    if (f.has("inquiry")) d.inquiry = f.bytes("inquiry", 255);
    return d;
}

// The order matters: length has to be read before data_out and data_in, whose sizes it bounds.
Record read_record(Fields &f, int line) {
    Record r;
    r.line = line;
    const std::string kind = f.text("kind");
    if (kind == "exec") {
        r.kind = Record::Kind::exec;
    } else if (kind == "timeouts") {
        r.kind = Record::Kind::timeouts;
    } else {
        f.fail("unknown request kind \"" + kind + "\"");
    }
    r.address = f.address("address");
    r.flags = static_cast<uint8_t>(f.hex_number("flags", 2));
    r.returned = f.hex_number("returned", 8);
    r.status = static_cast<uint8_t>(f.hex_number("status", 2));
    if (r.kind == Record::Kind::timeouts) {
        r.timeout = f.number("timeout", 0xFFFFFFFFu);
        // Keys that belong to exec, such as "cdb" or "ha_status", are left in f if present, and
        // parse_lines then rejects them as unknown.
        return r;
    }
    r.cdb = f.bytes("cdb", 16);
    r.length = f.number("length", 0xFFFFFFFFu);
    if (f.has("data_out")) {
        r.data_out = f.bytes("data_out", r.length);
        // The call above already refuses too many bytes, so this catches too few. data_in has no
        // such check because it may be shorter than the buffer.
        if (r.data_out.size() != r.length) f.fail("\"data_out\" must hold \"length\" bytes");
    }
    r.ha_status = static_cast<uint8_t>(f.hex_number("ha_status", 2));
    r.target_status = static_cast<uint8_t>(f.hex_number("target_status", 2));
    if (f.has("sense")) r.sense = f.bytes("sense", 16);
    if (f.has("data_in")) r.data_in = f.bytes("data_in", r.length);
    if (f.has("residual")) r.residual = f.number("residual", 0xFFFFFFFFu);
    return r;
}

// The lines of a stream, each checked against the limits before it is kept.
class LineReader {
public:
    LineReader(std::istream &in, const Limits &limits) : in_(in), limits_(limits) {}

    // The next line without its '\n'; false at the end of the stream.
    bool next(std::string &line) {
        // Copies the line piece by piece, since it may run over several chunks. A last line
        // without a newline is still returned, and the call after it gives false. For "a\nb" the
        // results are "a", "b" and then false.
        line.clear();
        ++line_number_;
        bool any = false;
        for (;;) {
            if (at_ == end_ && !refill()) {
                // Nothing was read, so the count goes back and line_number still names the last
                // real line.
                if (!any) --line_number_;
                return any;
            }
            any = true;
            const char *start = chunk_.data() + at_;
            const auto *newline = static_cast<const char *>(std::memchr(start, '\n', end_ - at_));
            const size_t piece = newline != nullptr ? static_cast<size_t>(newline - start) : end_ - at_;
            // Tested before the append, so the string never grows past the limit. The newline is
            // not counted here, but it is in taken_.
            if (line.size() + piece > limits_.line_length)
                throw ParseError(line_number_, "longer than " + std::to_string(limits_.line_length) +
                                                   " bytes, more than any recording holds");
            taken_ += piece + (newline != nullptr ? 1 : 0);
            if (taken_ > limits_.size)
                throw ParseError(line_number_, "the transcript goes on past " + std::to_string(limits_.size) +
                                                   " bytes, more than any recording holds");
            line.append(start, piece);
            at_ += piece;
            if (newline != nullptr) {
                ++at_;
                return true;
            }
        }
    }

    // The number of the line being read or last read.
    int line_number() const { return line_number_; }

private:
    // Call only when the chunk is used up, as its contents are overwritten. Reading from the
    // stream buffer directly leaves the stream's state flags alone; a count of zero is taken as
    // the end.
    bool refill() {
        at_ = 0;
        end_ = static_cast<size_t>(in_.rdbuf()->sgetn(chunk_.data(), static_cast<std::streamsize>(chunk_.size())));
        return end_ != 0;
    }

    std::istream &in_;
    const Limits &limits_;
    std::vector<char> chunk_ = std::vector<char>(64 * 1024);
    size_t at_ = 0, end_ = 0;
    uint64_t taken_ = 0;
    int line_number_ = 0;
};

// An address as one number, for sets of them.
uint32_t address_key(const Address &a) { return uint32_t{a.ha} << 16 | uint32_t{a.target} << 8 | a.lun; }

Transcript parse_lines(LineReader &lines) {
    Transcript t;
    bool header_seen = false;
    std::unordered_set<uint32_t> listed;
    std::string line;
    while (lines.next(line)) {
        const int line_number = lines.line_number();
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;

        Fields f(ObjectReader(line, line_number).read(), line_number);
        if (!header_seen) {
            if (!f.has("kelmora_transcript")) f.fail("not a kelmora transcript: the first line has no \"kelmora_transcript\"");
            t.header = read_header(f);
            header_seen = true;
        } else if (f.has("device")) {
            if (!t.records.empty()) f.fail("a device after the first request; devices belong to the header");
            Device d = read_device(f);
            if (!listed.insert(address_key(d.address)).second)
                f.fail("device " + to_string(d.address) + " listed twice");
            t.devices.push_back(std::move(d));
        } else if (f.has("kind")) {
            Record r = read_record(f, line_number);
            if (listed.count(address_key(r.address)) == 0)
                f.fail("a request to " + to_string(r.address) + ", a device the header does not list");
            t.records.push_back(r);
        } else {
            f.fail("neither a device nor a request: no \"device\" or \"kind\" key");
        }
        f.expect_no_more();
    }
    if (!header_seen) throw ParseError(std::max(lines.line_number(), 1), "an empty transcript: no header line");
    return t;
}

}  // namespace

// The reader is declared outside the try block so that the handler can still ask it for the line
// number when memory runs out.
Transcript parse(std::istream &in, const Limits &limits) {
    LineReader lines(in, limits);
    try {
        return parse_lines(lines);
    } catch (const std::bad_alloc &) {
        throw ParseError(std::max(lines.line_number(), 1), "the transcript does not fit in the memory at hand");
    }
}

Transcript parse(const std::string &text, const Limits &limits) {
    std::istringstream in(text);
    return parse(in, limits);
}

std::string describe_request(const Record &r) {
    std::string text = (r.kind == Record::Kind::exec ? "exec " : "timeouts ") + to_string(r.address) + " flags " +
                       hex_word(r.flags, 2);
    if (r.kind == Record::Kind::timeouts) return text + " timeout " + std::to_string(r.timeout);
    text += " cdb " + hex(r.cdb) + " length " + std::to_string(r.length);
    if (!r.data_out.empty()) text += " data_out " + hex(r.data_out);
    return text;
}

// Fields of the other kind hold their defaults in records built or parsed here, so one comparison
// serves both kinds. The source line is left out as well, so a parsed record can equal one just
// built.
bool same_request(const Record &a, const Record &b) {
    return a.kind == b.kind && a.address == b.address && a.flags == b.flags && a.cdb == b.cdb &&
           a.length == b.length && a.data_out == b.data_out && a.timeout == b.timeout;
}

}  // namespace kelmora_transcript
