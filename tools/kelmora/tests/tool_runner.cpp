/*
 * Runs the tool as a child process and turns what it leaves behind into values that tests can
 * compare. The simulate helper puts the simulation options before a test's own arguments, waits
 * for the program to end and then parses the command log into the Outcome. A test that must act on
 * a running program uses start_simulated instead, and passes the finished Outcome through read_log
 * itself. Log and output files live in a folder made for each test and removed after it. JSON
 * output goes through a small strict parser that throws on malformed text.
 */
#include "tool_runner.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelmora_tool_test {

const std::string ToolTest::tool = KELMORA_TOOL_PATH;

// Blank lines within the text are kept, but the final newline adds no empty line.
std::vector<std::string> Outcome::err_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives the value of the first "label: value" line, whatever its indentation. An absent label and
// an empty value both give "".
std::string Outcome::field(const std::string &label) const {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(' ');
        // The colon is part of the comparison, so "Drive 0, pi" does not match the line of "Drive
        // 0, pif".
        if (start == std::string::npos || line.compare(start, label.size() + 1, label + ":") != 0) continue;
        const size_t value = line.find_first_not_of(' ', start + label.size() + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

// Compares whole CDBs and counts over all drives' addresses together.
size_t Outcome::count(const Bytes &cdb) const {
    size_t n = 0;
    for (const LoggedCommand &c : log) n += c.cdb == cdb;
    return n;
}

// Bytes are separated by white space, so "EA 15" gives two bytes; a token that does not start as a
// hex number makes stoul throw.
Bytes hex(const std::string &text) {
    Bytes bytes;
    std::istringstream in(text);
    for (std::string token; in >> token;) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

namespace {

// A log line is the address, the direction, the transfer length and the CDB bytes, then optionally
// "|" and the bytes sent to the drive.
std::vector<LoggedCommand> parse_log(const std::string &path, bool &written) {
    std::vector<LoggedCommand> log;
    std::ifstream in(path);
    // Tells a log that could not be opened from one that is there but holds no command.
    written = static_cast<bool>(in);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        LoggedCommand c;
        std::string length;
        words >> c.address >> c.direction >> length;
        c.length = static_cast<uint32_t>(std::stoul(length));
        // Tokens go to the CDB until a "|" turns the pointer to the data.
        Bytes *into = &c.cdb;
        for (std::string token; words >> token;) {
            if (token == "|") {
                into = &c.data_out;
                continue;
            }
            into->push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
        }
        log.push_back(c);
    }
    return log;
}

}  // namespace

bool JsonValue::has(const std::string &key) const {
    for (const auto &m : members)
        if (m.first == key) return true;
    return false;
}

// Throws on a missing key, and so also on a value that is no object. The result refers into this
// value: copy it if this value is a temporary.
const JsonValue &JsonValue::operator[](const std::string &key) const {
    for (const auto &m : members)
        if (m.first == key) return m.second;
    throw std::runtime_error("no key " + key);
}

std::vector<std::string> JsonValue::keys() const {
    std::vector<std::string> k;
    for (const auto &m : members) k.push_back(m.first);
    return k;
}

namespace {

// A recursive descent parser: value() calls itself for members and items, and at_ is the one read
// position they share. It keeps a reference to the text, which must outlive it.
class JsonReader {
public:
    explicit JsonReader(const std::string &text) : text_(text) {}

    JsonValue document() {
        JsonValue v = value();
        blank();
        if (at_ != text_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &what) const {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_));
    }
    void blank() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
    }
    // Skips blanks first, and they stay skipped even when the character is not there.
    bool take(char c) {
        blank();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected ") + c);
    }
    // Does not skip blanks itself; value() has done so before.
    bool word(const char *w) {
        const size_t n = std::strlen(w);
        if (text_.compare(at_, n, w) != 0) return false;
        at_ += n;
        return true;
    }
    std::string string() {
        expect('"');
        std::string s;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            // JSON allows control characters in strings only as escapes. The cast keeps bytes from
            // 0x80 up from counting as negative.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                s += c;
                continue;
            }
            if (at_ >= text_.size()) fail("cut escape");
            c = text_[at_++];
            switch (c) {
            case '"': case '\\': case '/': s += c; break;
            case 'n': s += '\n'; break;
            case 't': s += '\t'; break;
            case 'r': s += '\r'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'u': {
                if (at_ + 4 > text_.size()) fail("cut \\u escape");
                const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
                at_ += 4;
                // Only ASCII is decoded: any other code becomes "?", so a surrogate pair gives two
                // of them.
                s += code < 0x80 ? static_cast<char>(code) : '?';
                break;
            }
            default: fail("bad escape");
            }
        }
        if (at_ >= text_.size()) fail("unterminated string");
        ++at_;
        return s;
    }
    JsonValue value() {
        blank();
        JsonValue v;
        if (at_ >= text_.size()) fail("missing value");
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            v.kind = JsonValue::Kind::object;
            // The empty object is taken here because the loop demands a key, which also rejects a
            // comma before the closing brace.
            if (take('}')) return v;
            do {
                blank();
                // The key is read in a statement of its own, as C++ does not fix the order in
                // which function arguments are evaluated.
                std::string key = string();
                expect(':');
                v.members.emplace_back(key, value());
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++at_;
            v.kind = JsonValue::Kind::array;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::Kind::text;
            v.text = string();
        } else if (word("null")) {
            v.kind = JsonValue::Kind::null;
        } else if (word("true") || word("false")) {
            v.kind = JsonValue::Kind::boolean;
            // The word is already consumed, so the letter before its final "e" tells "true" (u)
            // from "false" (s).
            v.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
        } else {
            size_t used = 0;
            try {
                // Parses from here as far as a number goes; used then says how many characters to
                // step over.
                v.number = std::stod(text_.substr(at_), &used);
            } catch (const std::exception &) {
                fail("bad value");
            }
            v.kind = JsonValue::Kind::number;
            at_ += used;
        }
        return v;
    }

    const std::string &text_;
    size_t at_ = 0;
};

}  // namespace

JsonValue parse_json(const std::string &text) { return JsonReader(text).document(); }

// Call it once the program has ended, or the log may still be incomplete.
Outcome ToolTest::read_log(Outcome run) const {
    run.log = parse_log(log_path(), run.log_written);
    return run;
}

void ToolTest::SetUp() { folder_ = make_temporary_folder(); }

void ToolTest::TearDown() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(folder_, ignored);
}

Outcome ToolTest::run(const std::vector<std::string> &args, const std::string &program) {
    return Child(program, args).finish(timeout_ms);
}

Outcome ToolTest::simulate(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"--simulate", "--sim-log", log_path()};
    all.insert(all.end(), args.begin(), args.end());
    return read_log(run(all));
}

// Returns while the program is still running, so the log is not read here.
Child ToolTest::start_simulated(const std::vector<std::string> &args, bool terminal) {
    std::vector<std::string> all = {"--simulate", "--sim-log", log_path()};
    all.insert(all.end(), args.begin(), args.end());
    return Child(tool, all, terminal);
}

// The inverse of hex() for text: "SIM" gives "53 49 4D". The text must not be empty, since the
// last space is taken off at the end.
std::string hex_text(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        // Two digits, the space and the terminator.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X ", c);
        out += byte;
    }
    out.pop_back();
    return out;
}

void replace_all(std::string &text, const std::string &from, const std::string &to) {
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace kelmora_tool_test
