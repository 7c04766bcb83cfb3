// The options tables, and the command line taken apart by them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"

namespace kelmora_tool {

// What an option takes after its name.
enum class OptionValue { none, number, file, text };

// One option, declared once where its command is: the parser takes it by
// this entry, --help lists it and the bash completion offers it.
struct Option {
    const char *name;        // the long form, without "--"
    char short_name;         // 0: none
    OptionValue value;
    const char *value_name;  // what --help shows after the name: N, FILE, MS
    // --help's text, filled into its column; "{range}" in it is written as
    // "LOW to HIGH". nullptr: a test hook, never shown.
    const char *help;
    long low;                // the range of a number
    long high;
    const char *choices;     // the values the completion offers, '|' between them
};

// A command's options, or the global ones.
struct OptionTable {
    const Option *first;
    size_t count;
    const Option *begin() const { return first; }
    const Option *end() const { return first + count; }
};
template <size_t N>
constexpr OptionTable option_table(const Option (&options)[N]) {
    return {options, N};
}

// The options of a table as --help lists them: each one's forms, then its
// text in the column after the longest forms, within 80 columns.
std::string options_help(OptionTable table);

// Options may stand anywhere among the words; "--" ends them. A word such as
// "-4" is a value, not an option.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> words);

    // Takes every option of the table off the line: --name, -s, and for one
    // with a value --name VALUE, --name=VALUE, -s VALUE or -sVALUE; the last
    // one given wins. An empty file name ("--csv ''") is a usage error.
    // Words that no table took are left for take_word and expect_no_more.
    void take_options(OptionTable table);
    // What the line gave for an option of a table taken.
    bool flag(const Option &option) const;
    std::optional<std::string> value(const Option &option) const;
    // Every value given for an option that may be repeated, in their order.
    std::vector<std::string> values(const Option &option) const;
    // A number option, within its range; what names it in the message.
    std::optional<long> number(const Option &option, const std::string &what) const;
    std::optional<long> number(const Option &option) const;
    // Removes and returns the first word that is not an option. Take the
    // options first: a value left behind would be taken for a word.
    std::optional<std::string> take_word();
    // The first word, if it is not an option.
    std::optional<std::string> take_leading_word();
    // Throws a usage error for the first word nobody took.
    void expect_no_more() const;

private:
    bool is_option(size_t i) const;
    size_t options_end() const;
    bool take_flag(const Option &option);
    std::vector<std::string> take_values(const Option &option);
    const std::optional<std::string> &taken(const Option &option) const;

    std::vector<std::string> words_;
    // Each option of the tables taken, with its value ("" for a flag given).
    std::vector<std::pair<const Option *, std::optional<std::string>>> taken_;
    // Every value of each option with a value, for values().
    std::vector<std::pair<const Option *, std::vector<std::string>>> all_values_;
};

// Every numeric option takes the same forms: decimal digits (leading zeros
// keep it decimal, 010 is ten) or 0x and hexadecimal digits, either with an
// optional + or - in front; within [low, high].
long parse_number(const std::string &text, long low, long high, const std::string &what);
// "on", "1", "yes", "true" and "off", "0", "no", "false", in any case.
bool parse_on_off(const std::string &text, const std::string &what);
// A word of the command line as an error message quotes it: cut after 40
// characters, so that a pasted blob does not flood the terminal.
std::string quoted(const std::string &word);
// Case-insensitive equality.
bool same_text(const std::string &a, const std::string &b);

}  // namespace kelmora_tool
