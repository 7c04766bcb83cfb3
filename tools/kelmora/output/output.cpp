/*
 * Holds the text helpers of the output code and the Json value that its writers build and read. A
 * Json is filled through its constructors, set() and push(), then written either by dump(), which
 * indents what does not fit on a short line, or by dump_line(), which keeps everything on one
 * line. Readers use operator[] and scalar(), which answer an absent key with null and empty text
 * instead of failing.
 */
#include "output/output.h"

#include <cstdarg>
#include <cstdio>

namespace kelmora_tool {

namespace {

constexpr int value_column = 28;
constexpr int indent_width = 2;

}  // namespace

// The indent is taken off the label's width, so values line up at every depth: depth 0 pads the
// label to 27 characters, depth 1 indents by 2 and pads to 25, and a space follows. A longer label
// pushes its value right but stays separated by that space.
void field(const std::string &label, const std::string &value, int depth) {
    const int indent = depth * indent_width;
    const int width = value_column - indent;
    std::printf("%*s%-*s %s\n", indent, "", width - 1, (label + ":").c_str(), value.c_str());
}

void heading(const std::string &text, int depth) { std::printf("%*s%s\n", depth * indent_width, "", text.c_str()); }

std::string format(const char *pattern, ...) {
    va_list args;
    va_start(args, pattern);
    // The first vsnprintf only measures and uses up args, so the second pass needs a copy taken
    // beforehand.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size includes the terminating zero, which lands on the string's own terminator. A length
    // of zero or an error leaves the text empty.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// Only the end is trimmed; leading spaces stay. The text must be zero-terminated.
std::string trimmed(const char *text) {
    std::string s(text);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A backslash is copied as it is, so the result cannot be turned back into the original bytes with
// certainty.
std::string printable(const std::string &text) {
    std::string shown;
    shown.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F)
            shown += static_cast<char>(c);
        else
            shown += format("\\x%02x", c);
    }
    return shown;
}

std::string hex_byte(unsigned value) { return format("0x%02X", value & 0xFF); }

Json::Json() = default;
Json::Json(std::nullptr_t) {}
Json::Json(bool value) : kind_(Kind::boolean), boolean_(value) {}
Json::Json(int value) : kind_(Kind::number), number_(value) {}
Json::Json(long long value) : kind_(Kind::number), number_(value) {}
// Without this overload a string literal would convert to bool. A null pointer becomes a null
// value, not empty text.
Json::Json(const char *text) : kind_(text ? Kind::text : Kind::null), text_(text ? text : "") {}
Json::Json(const std::string &text) : kind_(Kind::text), text_(text) {}

Json Json::object() {
    Json j;
    j.kind_ = Kind::object;
    return j;
}

Json Json::array() {
    Json j;
    j.kind_ = Kind::array;
    return j;
}

// Makes a fraction, not Kind::number, so a test for Kind::number does not match it. The decimals
// are applied only when it is written.
Json Json::number(double value, int decimals) {
    Json j;
    j.kind_ = Kind::fraction;
    j.fraction_ = value;
    j.decimals_ = decimals;
    return j;
}

// Appends without looking for the key. Set twice, a key is written twice, and operator[] finds the
// first. Members keep the order in which they were set.
Json &Json::set(const std::string &key, Json value) {
    members_.emplace_back(key, std::move(value));
    return *this;
}

Json &Json::push(Json value) {
    items_.push_back(std::move(value));
    return *this;
}

namespace {

void write_text(std::string &out, const std::string &text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Drive texts are 8-bit bytes of no declared encoding: keep ASCII,
            // escape the rest as the Latin-1 code points they most likely are.
            if (c < 0x20 || c >= 0x7F)
                out += format("\\u%04x", c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

// A container holding another one, even an empty one, never fits. The 72 bytes cover the value
// alone, not its indent or the key before it.
bool Json::fits_one_line() const {
    constexpr size_t one_line_limit = 72;
    for (const auto &member : members_)
        if (member.second.kind_ == Kind::object || member.second.kind_ == Kind::array) return false;
    for (const Json &item : items_)
        if (item.kind_ == Kind::object || item.kind_ == Kind::array) return false;
    std::string line;
    write_one_line(line);
    return line.size() <= one_line_limit;
}

void Json::write_one_line(std::string &out) const {
    out += kind_ == Kind::object ? "{" : "[";
    for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += ", ";
        write_text(out, members_[i].first);
        out += ": ";
        members_[i].second.write(out, 0);
    }
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ", ";
        items_[i].write(out, 0);
    }
    out += kind_ == Kind::object ? "}" : "]";
}

// depth is that of the line the value starts on, whose indent the caller has already written. At
// depth 1 the members get 4 spaces and the closing bracket 2.
void Json::write(std::string &out, int depth) const {
    if ((kind_ == Kind::object || kind_ == Kind::array) && fits_one_line()) {
        write_one_line(out);
        return;
    }
    const std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string outer(static_cast<size_t>(depth) * 2, ' ');
    switch (kind_) {
    case Kind::null: out += "null"; break;
    case Kind::boolean: out += boolean_ ? "true" : "false"; break;
    case Kind::number: out += std::to_string(number_); break;
    case Kind::fraction: out += format("%.*f", decimals_, fraction_); break;
    case Kind::text: write_text(out, text_); break;
    case Kind::object:
        if (members_.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (size_t i = 0; i < members_.size(); ++i) {
            out += inner;
            write_text(out, members_[i].first);
            out += ": ";
            members_[i].second.write(out, depth + 1);
            out += i + 1 < members_.size() ? ",\n" : "\n";
        }
        out += outer + "}";
        break;
    case Kind::array:
        if (items_.empty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        for (size_t i = 0; i < items_.size(); ++i) {
            out += inner;
            items_[i].write(out, depth + 1);
            out += i + 1 < items_.size() ? ",\n" : "\n";
        }
        out += outer + "]";
        break;
    }
}

// Unlike write(), it has no length limit and recurses into itself, so nested containers stay on
// the line too. Line breaks within texts are escaped by write_text, which keeps a record to one
// line.
void Json::write_compact(std::string &out) const {
    if (kind_ != Kind::object && kind_ != Kind::array) {
        write(out, 0);
        return;
    }
    out += kind_ == Kind::object ? "{" : "[";
    for (size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out += ", ";
        write_text(out, members_[i].first);
        out += ": ";
        members_[i].second.write_compact(out);
    }
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ", ";
        items_[i].write_compact(out);
    }
    out += kind_ == Kind::object ? "}" : "]";
}

std::string Json::dump_line() const {
    std::string out;
    write_compact(out);
    return out;
}

// The shared null lets a reference be returned for an absent key, and for a value that is no
// object. A reference to a member lasts only until the object is changed.
const Json &Json::operator[](const std::string &key) const {
    static const Json null;
    for (const auto &member : members_)
        if (member.first == key) return member.second;
    return null;
}

// Text comes without quotes or escapes, so null and empty text look the same here. Other kinds
// come as their JSON form.
std::string Json::scalar() const {
    if (kind_ == Kind::null) return "";
    if (kind_ == Kind::text) return text_;
    std::string out;
    write(out, 0);
    return out;
}

std::string Json::dump() const {
    std::string out;
    write(out, 0);
    out += '\n';
    return out;
}

}  // namespace kelmora_tool
