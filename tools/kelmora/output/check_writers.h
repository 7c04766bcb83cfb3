// The files a check run writes as it goes: a JUnit XML report, rewritten
// whole after each check so that it is complete whenever the run stops, and
// a log of JSON records, one per line, flushed as each is written.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "output/output.h"

namespace kelmora_tool {

// One check of one drive: a JUnit testcase.
struct CheckCase {
    std::string name;  // "ready", "identified", "speeds", "scan pi"
    enum class Result { passed, failed, skipped } result = Result::passed;
    std::string message;  // why it failed or was skipped: the outcome
    std::string detail;   // the sense text, the verdict's limit lines
    double seconds = 0;
};

// One drive: a JUnit testsuite.
struct CheckSuite {
    std::string name;      // "/dev/sr1 PLEXTOR DVDR PX-716A" or "0:1:0 ..."
    std::string serial;    // as shown: masked unless asked otherwise
    std::vector<CheckCase> cases;
    double seconds = 0;
};

// The report: testsuites > testsuite per drive > testcase per check, its
// counts those of the cases it holds; the profile as a property of each suite.
std::string junit_text(const std::vector<CheckSuite> &suites, const std::string &profile);

// The JSON records of a run, one per line, written in place as they come
// (a reader follows the file as it grows); on standard output for "-", what
// the tool prints then going to standard error.
class RecordLog {
public:
    // Opens the file at once, so that a path that cannot be written stops
    // the run before anything reaches a drive, with file_failure naming
    // `option`; standard_output_free as for OutputFile.
    RecordLog(const std::string &path, const std::string &option, bool standard_output_free);
    ~RecordLog();
    RecordLog(const RecordLog &) = delete;
    RecordLog &operator=(const RecordLog &) = delete;

    // Not locked: the caller writes from one thread at a time. After a
    // write that failed nothing more is written; failure() says why.
    void write(const Json &record);
    const std::optional<Failure> &failure() const { return failure_; }

private:
    std::FILE *file_ = nullptr;
    bool own_ = false;
    std::string path_, option_;
    std::optional<Failure> failure_;
};

}  // namespace kelmora_tool
