// What the tool prints: aligned "Label: value" lines for people, JSON for
// programs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora_tool {

// "  Label:              value", values aligned in one column at every depth.
void field(const std::string &label, const std::string &value, int depth = 1);
// A line that opens a group of fields, one level deeper than `depth`.
void heading(const std::string &text, int depth = 0);

// printf into a std::string.
// The C runtime's printf flavour: mingw-w64 names its own (which knows %zu).
#ifdef __MINGW_PRINTF_FORMAT
#define KELMORA_TOOL_PRINTF __MINGW_PRINTF_FORMAT
#else
#define KELMORA_TOOL_PRINTF printf
#endif
std::string format(const char *pattern, ...) __attribute__((format(KELMORA_TOOL_PRINTF, 1, 2)));
// A drive's INQUIRY text without its trailing blanks.
std::string trimmed(const char *text);
// A text the drive sent, fit for a terminal: every byte outside printable
// ASCII as \xHH ("\x1b"), so that a hostile or broken drive cannot move the
// cursor, retitle the window or hide a line.
std::string printable(const std::string &text);
// "0x1A"
std::string hex_byte(unsigned value);

// A JSON value built in memory; objects keep their keys in insertion order.
// Written with two-space indents; an object or array of plain values that
// fits goes on one line.
class Json {
public:
    Json();  // null
    Json(std::nullptr_t);
    Json(bool value);
    Json(int value);
    Json(long long value);
    Json(const char *text);
    Json(const std::string &text);
    template <typename T>
    Json(const std::optional<T> &value) : Json() {
        if (value) *this = Json(*value);
    }

    static Json object();
    static Json array();
    // A number with a fraction, written with this many decimals (16.0).
    static Json number(double value, int decimals);

    Json &set(const std::string &key, Json value);  // for objects
    Json &push(Json value);                          // for arrays

    // The text, with a line end at the end.
    std::string dump() const;
    // All on one line, without a line end: a record of a log with one per line.
    std::string dump_line() const;

    // Reading a document back, for writers that show it another way (the
    // HTML report shows its own JSON, so that the two never disagree).
    enum class Kind { null, boolean, number, fraction, text, object, array };
    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::null; }
    // A member of an object; null for one it does not have.
    const Json &operator[](const std::string &key) const;
    const std::vector<std::pair<std::string, Json>> &members() const { return members_; }
    const std::vector<Json> &items() const { return items_; }
    // A plain value as a person reads it: a text without its quotes, a
    // number as written; "" for null.
    std::string scalar() const;

private:
    void write(std::string &out, int depth) const;
    // Objects and arrays of plain values go on one line when it is short.
    bool fits_one_line() const;
    void write_one_line(std::string &out) const;
    void write_compact(std::string &out) const;

    Kind kind_ = Kind::null;
    bool boolean_ = false;
    long long number_ = 0;
    double fraction_ = 0;
    int decimals_ = 0;
    std::string text_;
    std::vector<std::pair<std::string, Json>> members_;
    std::vector<Json> items_;
};

}  // namespace kelmora_tool
