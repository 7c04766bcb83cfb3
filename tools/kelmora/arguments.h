// Command-line words, taken apart by the subcommand that owns them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "failure.h"

namespace kelmora_tool {

// Options may stand anywhere among the words; "--" ends them. A word such as
// "-4" is a value, not an option.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> words);

    // Removes every --name (or -s for a short name) and says whether there was one.
    bool take_flag(const std::string &name, char short_name = 0);
    // Removes --name VALUE, --name=VALUE, -s VALUE or -sVALUE; the last one given wins.
    std::optional<std::string> take_value(const std::string &name, char short_name = 0);
    // Every --name VALUE (and the other forms) given, in their order.
    std::vector<std::string> take_values(const std::string &name, char short_name = 0);
    // The same for a file name: an empty one ("--csv ''") is a usage error.
    std::optional<std::string> take_file_name(const std::string &name);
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

    std::vector<std::string> words_;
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
