// Command-line words, taken apart by the subcommand that owns them, and the
// exit codes every subcommand shares.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelmora_tool {

enum Exit : int {
    exit_success = 0,
    exit_usage = 1,      // bad command line or value; nothing was sent to a drive
    exit_no_drive = 2,   // no ASPI layer, or no drive with the index asked for
    exit_rejected = 3,   // the drive rejected a command
    exit_interrupted = 130,  // SIGINT or SIGTERM, as shells report a signal
};

// Ends the subcommand: its message becomes one line on standard error, its
// code the exit code.
struct Failure : std::runtime_error {
    Failure(int exit_code, const std::string &message) : std::runtime_error(message), code(exit_code) {}
    int code;
};

struct UsageError : Failure {
    explicit UsageError(const std::string &message) : Failure(exit_usage, message) {}
};

// Options may stand anywhere among the words; "--" ends them. A word such as
// "-4" is a value, not an option.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> words);

    // Removes every --name (or -s for a short name) and says whether there was one.
    bool take_flag(const std::string &name, char short_name = 0);
    // Removes --name VALUE, --name=VALUE, -s VALUE or -sVALUE; the last one given wins.
    std::optional<std::string> take_value(const std::string &name, char short_name = 0);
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

// Whole numbers in decimal (or 0x hexadecimal), within [low, high].
long parse_number(const std::string &text, long low, long high, const std::string &what);
// "on"/"off" (also 1/0, yes/no, true/false).
bool parse_on_off(const std::string &text, const std::string &what);
// Case-insensitive equality.
bool same_text(const std::string &a, const std::string &b);

}  // namespace kelmora_tool
