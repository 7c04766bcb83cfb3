/*
 * Takes a command line apart by tables of options, turns the text of values into numbers and
 * switches, and lays out a table as help text. Arguments holds the words not yet taken, and what a
 * take call consumes is erased, so expect_no_more comes last and rejects the rest. Results are
 * filed under the address of the Option entry: a lookup must pass the very entry of the table
 * taken, and the table must outlive the Arguments.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace kelmora_tool {

Arguments::Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

// Found afresh on each call, because erasing words moves the "--".
size_t Arguments::options_end() const {
    for (size_t i = 0; i < words_.size(); ++i)
        if (words_[i] == "--") return i;
    return words_.size();
}

bool Arguments::is_option(size_t i) const {
    const std::string &w = words_[i];
    // A lone "-" is a plain word, and so is everything from "--" on.
    return i < options_end() && w.size() > 1 && w[0] == '-' &&
           !std::isdigit(static_cast<unsigned char>(w[1]));
}

bool Arguments::take_flag(const Option &option) {
    const std::string long_form = std::string("--") + option.name;
    bool found = false;
    for (size_t i = 0; i < options_end();) {
        const std::string &w = words_[i];
        if (w == long_form || (option.short_name != 0 && w == std::string{'-', option.short_name})) {
            // The next word slides into position i, so i stays put and a repeated flag is removed
            // too.
            words_.erase(words_.begin() + static_cast<long>(i));
            found = true;
        } else {
            ++i;
        }
    }
    return found;
}

std::vector<std::string> Arguments::take_values(const Option &option) {
    std::vector<std::string> values;
    const std::string long_form = std::string("--") + option.name;
    const std::string short_form = option.short_name != 0 ? std::string{'-', option.short_name} : std::string();
    for (size_t i = 0; i < options_end();) {
        const std::string &w = words_[i];
        size_t taken = 0;
        if (w == long_form || (!short_form.empty() && w == short_form)) {
            // The next word is the value whatever it looks like, even with a dash in front; only
            // the end of the line is an error.
            if (i + 1 >= words_.size()) throw UsageError(w + " needs a value");
            values.push_back(words_[i + 1]);
            taken = 2;
        } else if (w.compare(0, long_form.size() + 1, long_form + "=") == 0) {
            // Only the first "=" belongs to the match, so "--name=a=b" gives "a=b" and "--name="
            // gives an empty value.
            values.push_back(w.substr(long_form.size() + 1));
            taken = 1;
        } else if (!short_form.empty() && w.size() > 2 && w.compare(0, 2, short_form) == 0) {
            values.push_back(w.substr(2));
            taken = 1;
        }
        if (taken == 0) {
            ++i;
            continue;
        }
        // The erase waits until here because w refers into words_ and would show another word
        // afterwards.
        words_.erase(words_.begin() + static_cast<long>(i), words_.begin() + static_cast<long>(i + taken));
    }
    // Every value is checked, so an empty file name is refused even when a later one would win.
    for (const std::string &value : values)
        if (option.value == OptionValue::file && value.empty())
            throw UsageError(long_form + " needs a file name, not an empty word");
    return values;
}

void Arguments::take_options(OptionTable table) {
    for (const Option &option : table) {
        std::optional<std::string> value;
        if (option.value == OptionValue::none) {
            if (take_flag(option)) value = "";
        } else {
            std::vector<std::string> values = take_values(option);
            // The last value must be copied out before the list is moved away below.
            if (!values.empty()) value = values.back();
            all_values_.emplace_back(&option, std::move(values));
        }
        // An option not given gets an entry too, which lets taken tell it from one that is in no
        // table.
        taken_.emplace_back(&option, std::move(value));
    }
}

// The first match wins, so a table taken twice keeps its first results.
const std::optional<std::string> &Arguments::taken(const Option &option) const {
    for (const auto &entry : taken_)
        if (entry.first == &option) return entry.second;
    // A command asked for an option that is not in its table.
    throw std::logic_error(std::string("option --") + option.name + " is in no table taken");
}

bool Arguments::flag(const Option &option) const { return taken(option).has_value(); }

std::optional<std::string> Arguments::value(const Option &option) const { return taken(option); }

std::vector<std::string> Arguments::values(const Option &option) const {
    // Called only for its check, which throws for an option in no table.
    taken(option);
    for (const auto &entry : all_values_)
        if (entry.first == &option) return entry.second;
    return {};
}

std::optional<long> Arguments::number(const Option &option, const std::string &what) const {
    const std::optional<std::string> &text = taken(option);
    if (!text) return std::nullopt;
    // The text is checked only here, so a bad number goes unreported until a command asks for it.
    return parse_number(*text, option.low, option.high, what);
}

std::optional<long> Arguments::number(const Option &option) const {
    return number(option, std::string("--") + option.name);
}

std::optional<std::string> Arguments::take_word() {
    const size_t end = options_end();
    // The size stands for "none found". With "a -- -b" the first call gives "a" and the second
    // "-b"; the "--" itself stays in the list, so that later words are still read as words.
    size_t at = words_.size();
    for (size_t i = 0; i < end && at == words_.size(); ++i)
        if (!is_option(i)) at = i;
    // After "--" every word is a word.
    if (at == words_.size() && end + 1 < words_.size()) at = end + 1;
    if (at == words_.size()) return std::nullopt;
    std::string word = words_[at];
    words_.erase(words_.begin() + static_cast<long>(at));
    return word;
}

std::optional<std::string> Arguments::take_leading_word() {
    if (words_.empty() || is_option(0)) return std::nullopt;
    // Options end at index 0 when "--" comes first, so is_option let it pass. It is dropped, and
    // the word behind it is returned even if it starts with a dash.
    if (words_[0] == "--") words_.erase(words_.begin());
    if (words_.empty()) return std::nullopt;
    std::string word = words_[0];
    words_.erase(words_.begin());
    return word;
}

void Arguments::expect_no_more() const {
    for (size_t i = 0; i < words_.size(); ++i) {
        if (words_[i] == "--") continue;
        if (is_option(i)) throw UsageError("unknown option " + quoted(words_[i]));
        throw UsageError("unexpected argument " + quoted(words_[i]));
    }
}

std::string quoted(const std::string &word) {
    constexpr size_t longest = 40;
    if (word.size() <= longest) return "'" + word + "'";
    return "'" + word.substr(0, longest) + "...' (" + std::to_string(word.size()) + " characters)";
}

long parse_number(const std::string &text, long low, long high, const std::string &what) {
    const bool signed_form = !text.empty() && (text[0] == '-' || text[0] == '+');
    const std::string unsigned_text = signed_form ? text.substr(1) : text;
    // "-0x10" leaves the digits "10" in base 16 and gives -16. A bare "0x" is too short to be
    // hexadecimal, and its x then fails the decimal check.
    const bool hex = unsigned_text.size() > 2 && unsigned_text[0] == '0' &&
                     (unsigned_text[1] == 'x' || unsigned_text[1] == 'X');
    const std::string digits = hex ? unsigned_text.substr(2) : unsigned_text;
    // The digits are checked by hand because strtol would skip leading blanks, accept a second
    // sign and stop silently at the first stray character.
    bool valid = !digits.empty();
    for (char c : digits)
        valid = valid && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
    if (!valid) throw UsageError(what + " must be a number, not " + quoted(text));
    // strtol leaves errno alone on success, so an old ERANGE has to be cleared first. On overflow
    // it returns the largest long, which can be negated safely before the range message is thrown.
    errno = 0;
    const long magnitude = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
    const long value = signed_form && text[0] == '-' ? -magnitude : magnitude;
    if (errno == ERANGE || value < low || value > high)
        throw UsageError(what + " must be from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not " + quoted(text));
    return value;
}

bool same_text(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool parse_on_off(const std::string &text, const std::string &what) {
    for (const char *on : {"on", "1", "yes", "true"})
        if (same_text(text, on)) return true;
    for (const char *off : {"off", "0", "no", "false"})
        if (same_text(text, off)) return false;
    throw UsageError(what + " must be on or off (or 1/0, yes/no, true/false), not " + quoted(text));
}

}  // namespace kelmora_tool

namespace kelmora_tool {

namespace {

// Gives "-n, --name N", or just "--name" without a short form or value; value_name must not be
// null for an option that takes a value.
std::string option_tag(const Option &option) {
    std::string tag = option.short_name != 0 ? std::string{'-', option.short_name, ',', ' '} : std::string();
    tag += std::string("--") + option.name;
    if (option.value != OptionValue::none) tag += std::string(" ") + option.value_name;
    return tag;
}

}  // namespace

std::string options_help(OptionTable table) {
    constexpr size_t line_width = 80;
    size_t width = 0;
    for (const Option &option : table)
        if (option.help != nullptr) width = std::max(width, option_tag(option).size());
    // Two blanks before the tag and at least two after it: a longest tag of 20 characters puts the
    // text at column 24.
    const size_t column = width + 4;
    std::string text;
    for (const Option &option : table) {
        if (option.help == nullptr) continue;
        std::string help = option.help;
        const size_t range = help.find("{range}");
        if (range != std::string::npos)
            help.replace(range, 7, std::to_string(option.low) + " to " + std::to_string(option.high));
        const std::string tag = option_tag(option);
        std::string line = "  " + tag + std::string(column - 2 - tag.size(), ' ');
        // The help's words filled into the column, each line at most line_width long.
        bool first_word = true;
        for (size_t at = help.find_first_not_of(' '); at != std::string::npos; at = help.find_first_not_of(' ', at)) {
            // find gives npos at the last word, and min turns that into the end of the text.
            const size_t word_end = std::min(help.find(' ', at), help.size());
            const std::string word = help.substr(at, word_end - at);
            // The first word stays beside its tag. A later one needs room for a blank as well: at
            // 75 characters a word of 4 still fits, and one of 5 starts a new line.
            if (!first_word && line.size() + 1 + word.size() > line_width) {
                text += line + "\n";
                line = std::string(column, ' ') + word;
            } else {
                line += (first_word ? "" : " ") + word;
            }
            first_word = false;
            at = word_end;
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace kelmora_tool
