/*
 * Turns check results into a JUnit XML document and sends JSON records to a log. junit_text works
 * in memory: it walks the suites and their cases, escapes their texts through xml_text and returns
 * the whole document to its caller. RecordLog holds a stream for its lifetime: the constructor
 * settles where records go or throws, write() sends and flushes one line per record, and the
 * destructor closes only a stream the constructor opened itself. A failed write does not throw but
 * stays in failure_, so the caller has to ask for it.
 */
#include "output/check_writers.h"

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "output/output_file.h"
#include "output_path.h"
#include "platform/platform.h"

namespace kelmora_tool {

namespace {

// Text for an attribute or an element: the markup characters as entities,
// bytes outside printable ASCII as printable() shows them, since XML 1.0
// cannot carry most control characters at all.
std::string xml_text(const std::string &text) {
    // printable() runs first, so the switch sees only ASCII 0x20 to 0x7E. The escapes it adds,
    // such as \x07 for a bell byte, hold no markup character and pass through unchanged.
    std::string out;
    for (char c : printable(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string seconds_text(double seconds) { return format("%.3f", seconds); }

struct Counts {
    size_t tests = 0, failures = 0, skipped = 0;
    double seconds = 0;
};

// Passed cases have no counter: they are what remains of tests after failures and skipped. The
// time is the suite's own figure, not a sum over its cases.
Counts counts_of(const CheckSuite &s) {
    Counts c;
    c.tests = s.cases.size();
    for (const CheckCase &t : s.cases) {
        if (t.result == CheckCase::Result::failed) ++c.failures;
        if (t.result == CheckCase::Result::skipped) ++c.skipped;
    }
    c.seconds = s.seconds;
    return c;
}

}  // namespace

std::string junit_text(const std::vector<CheckSuite> &suites, const std::string &profile) {
    Counts all;
    // Built before the root element, because the opening testsuites tag carries totals known only
    // after the last suite.
    std::string body;
    for (size_t i = 0; i < suites.size(); ++i) {
        const CheckSuite &s = suites[i];
        const Counts c = counts_of(s);
        all.tests += c.tests;
        all.failures += c.failures;
        all.skipped += c.skipped;
        all.seconds += c.seconds;
        body += format("  <testsuite name=\"%s\" id=\"%zu\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" skipped=\"%zu\" "
                       "time=\"%s\">\n",
                       xml_text(s.name).c_str(), i, c.tests, c.failures, c.skipped, seconds_text(c.seconds).c_str());
        body += "    <properties>\n";
        body += "      <property name=\"profile\" value=\"" + xml_text(profile) + "\"/>\n";
        if (!s.serial.empty()) body += "      <property name=\"serial\" value=\"" + xml_text(s.serial) + "\"/>\n";
        body += "    </properties>\n";
        for (const CheckCase &t : s.cases) {
            body += format("    <testcase name=\"%s\" classname=\"%s\" time=\"%s\"", xml_text(t.name).c_str(),
                           xml_text(s.name).c_str(), seconds_text(t.seconds).c_str());
            // A passed case ends here without its message or detail, so the choice of element
            // below has only failed and skipped to tell apart.
            if (t.result == CheckCase::Result::passed) {
                body += "/>\n";
                continue;
            }
            const char *element = t.result == CheckCase::Result::failed ? "failure" : "skipped";
            body += ">\n      <" + std::string(element) + " message=\"" + xml_text(t.message) + "\"";
            body += t.detail.empty() ? "/>\n" : ">" + xml_text(t.detail) + "</" + element + ">\n";
            body += "    </testcase>\n";
        }
        body += "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
           format("<testsuites name=\"kelmora check\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" skipped=\"%zu\" "
                  "time=\"%s\">\n",
                  all.tests, all.failures, all.skipped, seconds_text(all.seconds).c_str()) +
           body + "</testsuites>\n";
}

RecordLog::RecordLog(const std::string &path, const std::string &option, bool standard_output_free)
    : path_(path), option_(option) {
    kelmora_kit::OutputPath place;
    // Standard output is meant either by "-" or by a path that OutputPath reports as standard
    // output. Both reach the same branch, so neither can mix records into the JSON document.
    bool standard_output = path == "-";
    if (!standard_output) {
        const std::string why = place.find(path);
        if (!why.empty()) throw file_failure(option + ": cannot write " + path + ": " + why);
        if (place.kind() == kelmora_kit::OutputPath::Kind::folder)
            throw file_failure(option + ": cannot write " + path + ": " + std::strerror(EISDIR));
        standard_output = place.is_standard_output();
    }
    if (standard_output) {
        if (!standard_output_free) throw UsageError(option + " " + path + ": standard output carries the JSON document");
        // own_ stays false on this path, so the destructor does not close the stream.
        file_ = platform::divert_standard_output_to_error();
        if (file_ == nullptr) throw file_failure(option + ": cannot write standard output: " + std::strerror(errno));
        return;
    }
    std::string why;
    file_ = place.open(why);
    if (file_ == nullptr) throw file_failure(option + ": cannot write " + path + ": " + why);
    own_ = true;
}

RecordLog::~RecordLog() {
    if (own_) std::fclose(file_);
}

void RecordLog::write(const Json &record) {
    if (failure_) return;
    const std::string line = record.dump_line() + "\n";
    // The flush belongs to the test: fwrite may only have filled the buffer, and a full disk would
    // then go unnoticed until later.
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
        failure_ = file_failure(option_ + ": writing " + path_ + " failed: " + std::strerror(errno));
}

}  // namespace kelmora_tool
