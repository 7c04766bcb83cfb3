/*
 * Turns a JSON file of named profiles into limits in the drive's steps and lays one profile over
 * the standard limits of a scan kind. read_limit_profile() walks the text with Reader in three
 * nested members() calls: the top object, the profiles, the limits of a profile. Each callback
 * must read exactly the value after its key, since all share one position. The file is checked to
 * its end before a profile is picked, so a mistake in another profile is reported too.
 */
#include "scan/limits.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "arguments.h"
#include "failure.h"

namespace kelmora_tool {

namespace {

struct LimitKey {
    const char *key;
    const char *figure;  // the Series it limits
    int ecc_blocks;
    // A jitter of 9.5 in the file becomes 9.5 * 100 = 950 steps, a beta of 4 becomes 40; counts
    // stay as they are.
    int steps_per_unit;  // the drive's steps per unit of the file
    const char *about;
};

// The message for an unknown limit in read_limit_profile() spells out these keys by hand, so a new
// row needs its key added there.
const LimitKey limit_keys[] = {
    {"PI8", "PI", 8, 1, "PI errors in 8 ECC blocks"},
    {"PIF", "PIF", 1, 1, "PI failures in one ECC block"},
    {"C1", "C1", 0, 1, "C1 errors per sample"},
    {"C2", "C2", 0, 1, "C2 errors per sample"},
    {"CU", "CU", 0, 1, "uncorrectable errors per sample"},
    {"jitter", "jitter", 0, 100, "jitter in percent"},
    {"beta", "beta", 0, 10, "beta in percent"},
};

// A strict reader of the one shape the file has: objects of objects, with
// numbers at the leaves; anything else stops it with the line it is on.
class Reader {
public:
    Reader(std::string text, std::string path) : text_(std::move(text)), path_(std::move(path)) {}

    [[noreturn]] void fail(const std::string &what, const std::string &key = "") const {
        std::string where = path_ + " line " + std::to_string(line_);
        if (!key.empty()) where += ", key \"" + key + "\"";
        throw UsageError("--limits " + where + ": " + what);
    }

    // The one place that counts lines. That is enough because key_text() refuses a raw newline and
    // number() stops before one.
    void skip_space() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            if (text_[at_] == '\n') ++line_;
            ++at_;
        }
    }
    // Leaves the character itself unread; a caller that accepts it has to advance at_.
    bool next_is(char c) {
        skip_space();
        return at_ < text_.size() && text_[at_] == c;
    }
    void expect(char c, const std::string &key) {
        if (!next_is(c)) fail(std::string("expected '") + c + "'", key);
        ++at_;
    }
    std::string key_text(const std::string &inside) {
        if (!next_is('"')) fail("expected a key in quotes", inside);
        std::string text;
        for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            // With escapes refused, the next quote ends the key and its bytes need no decoding.
            // Bytes from 0x80 up pass unchanged.
            if (c == '\\' || c < 0x20) fail("a key with an escape or a control character", inside);
            text += static_cast<char>(c);
        }
        if (at_ >= text_.size()) fail("a key without its closing quote", inside);
        ++at_;
        return text;
    }
    double number(const std::string &key) {
        skip_space();
        const size_t start = at_;
        // A minus sign leaves digits empty and fails below, while 1e3 is read as 1 and the caller
        // then stops at the e.
        while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.'))
            ++at_;
        const std::string digits = text_.substr(start, at_ - start);
        const bool fraction = digits.find('.') != std::string::npos;
        // std::stod would accept more than JSON does, so the shape is checked first: .5, 5., 1.2.3
        // and 007 are refused, 0 and 0.5 pass.
        if (digits.empty() || digits.front() == '.' || digits.back() == '.' ||
            digits.find('.') != digits.rfind('.') || (digits.size() > 1 && digits[0] == '0' && digits[1] != '.'))
            fail("expected a number of 0 or more", key);
        // Measured from the dot on, 9.55 has 3 characters and passes, 9.555 has 4 and fails.
        if (digits.size() > 12 || (fraction && digits.size() - digits.find('.') > 3))
            fail("a number too long (at most two decimals)", key);
        return std::stod(digits);
    }
    // Each member of an object: its key, then `member` reads the value.
    template <typename F>
    void members(const std::string &inside, F member) {
        expect('{', inside);
        std::set<std::string> seen;
        if (next_is('}')) {
            ++at_;
            return;
        }
        for (;;) {
            const std::string key = key_text(inside);
            // Refused before the value is read, so no later value can silently win. The set
            // belongs to this object: two profiles may both hold PIF.
            if (!seen.insert(key).second) fail("given twice", key);
            expect(':', key);
            member(key);
            // After a comma the loop wants another key, so a trailing comma before the closing
            // brace fails in key_text().
            if (next_is(',')) {
                ++at_;
                continue;
            }
            expect('}', inside);
            return;
        }
    }
    void end() {
        skip_space();
        if (at_ != text_.size()) fail("text after the document");
    }
private:
    std::string text_, path_;
    size_t at_ = 0;
    int line_ = 1;
};

const LimitKey *find_key(const std::string &key) {
    for (const LimitKey &k : limit_keys)
        if (key == k.key) return &k;
    return nullptr;
}

}  // namespace

LimitProfile read_limit_profile(const std::string &path, const std::optional<std::string> &name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("--limits: cannot read " + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader reader(std::move(text), path);
    std::map<std::string, std::vector<Limit>> profiles;
    bool any_profiles = false;
    reader.members("", [&](const std::string &top) {
        if (top != "profiles") reader.fail("unknown key; the file holds \"profiles\"", top);
        any_profiles = true;
        reader.members(top, [&](const std::string &profile) {
            if (profile.empty()) reader.fail("a profile needs a name", profile);
            // Creates the entry even if the profile turns out empty, so {"a": {}} is a profile
            // that changes no standard limit.
            std::vector<Limit> &limits = profiles[profile];
            reader.members(profile, [&](const std::string &key) {
                const LimitKey *k = find_key(key);
                if (k == nullptr) reader.fail("unknown limit (PI8, PIF, C1, C2, CU, jitter or beta)", key);
                const double value = reader.number(key);
                const double steps = value * k->steps_per_unit;
                if (steps != std::floor(steps))
                    reader.fail(k->steps_per_unit == 1 ? "a count is a whole number" : "too many decimals", key);
                limits.push_back({k->figure, static_cast<long>(steps), k->ecc_blocks,
                                  std::string(k->about) + " at most " + format("%g", value) + " (" + profile + ")"});
            });
        });
    });
    reader.end();
    // Both {} and {"profiles": {}} parse without error and end here. Past this line the map has an
    // entry, which profiles.begin() below relies on.
    if (!any_profiles || profiles.empty()) throw UsageError("--limits " + path + ": no profile in \"profiles\"");
    LimitProfile chosen;
    chosen.file = path;
    if (name) {
        const auto found = profiles.find(*name);
        if (found == profiles.end()) throw UsageError("--profile: " + path + " has no profile " + quoted(*name));
        chosen.name = found->first;
        chosen.limits = found->second;
    } else {
        if (profiles.size() > 1) throw UsageError("--limits " + path + " holds several profiles: pick one with --profile");
        chosen.name = profiles.begin()->first;
        chosen.limits = profiles.begin()->second;
    }
    return chosen;
}

// Works on a copy, so the shared kind stays unchanged. With a standard PI limit of 280 and PI8 at
// 200 in the profile, the PI entry becomes 200 and the others stay.
std::vector<Limit> limits_for(const ScanKind &kind, const LimitProfile &profile) {
    std::vector<Limit> limits = kind.limits;
    for (const Limit &own : profile.limits) {
        bool figure_of_kind = false;
        for (const Series &s : kind.figures) figure_of_kind = figure_of_kind || s.name == own.figure;
        // A profile can mix keys for CDs and DVDs; those for figures this scan lacks are passed
        // over.
        if (!figure_of_kind) continue;
        bool replaced = false;
        for (Limit &l : limits)
            if (l.figure == own.figure) {
                // The whole limit is replaced, its ECC block count and text included. Adding it
                // instead would make judge() hold the figure to both.
                l = own;
                replaced = true;
            }
        if (!replaced) limits.push_back(own);
    }
    return limits;
}

}  // namespace kelmora_tool
