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
    exit_rejected = 3,   // the drive rejected a command, or cannot do what was asked
    exit_output_file = 4,    // the drive's work was done, an output file could not be written
    exit_replay_mismatch = 5,  // the drives were not sent what the replayed transcript holds
    exit_interrupted = 130,  // SIGINT or SIGTERM, as shells report a signal
};

// The sense of a rejected command, as a failure reports it.
struct SenseCodes {
    unsigned key = 0, asc = 0, ascq = 0;
    std::string text;
};

// Ends the subcommand: its message becomes one line on standard error, its
// code the exit code. The class names the kind of failure for programs
// ("usage", "no_drive", "check_condition", ...; the README lists them).
struct Failure : std::runtime_error {
    Failure(int exit_code, const std::string &message, std::string failure_class)
        : std::runtime_error(message), code(exit_code), kind(std::move(failure_class)) {}
    int code;
    std::string kind;
    std::optional<SenseCodes> sense;  // for a command the drive rejected
    std::optional<std::string> outcome;  // the drive's last command's outcome in words
};

struct UsageError : Failure {
    explicit UsageError(const std::string &message) : Failure(exit_usage, message, "usage") {}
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
