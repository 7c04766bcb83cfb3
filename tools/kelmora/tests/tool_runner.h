// Runs the built kelmora program as a user does, and reads what it left:
// its exit code, its output, and the commands the simulated drives received.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelmora_tool_test {

using Bytes = std::vector<uint8_t>;

// One line of the --sim-log file.
struct LoggedCommand {
    std::string address;    // "0:0:0"
    std::string direction;  // "in", "out" or "none"
    uint32_t length = 0;
    Bytes cdb;
    Bytes data_out;
};

struct Outcome {
    int exit_code = -1;  // 128 + the signal when the program was killed
    std::string out, err;
    std::vector<LoggedCommand> log;
    bool log_written = false;

    std::vector<std::string> err_lines() const;
    // The value of the first "Label: value" line with this label, or "".
    std::string field(const std::string &label) const;
    size_t count(const Bytes &cdb) const;
};

// The program while it runs; stdout goes to a pipe or, for `terminal`, to a
// pseudo-terminal; stderr always to a pipe.
class Child {
public:
    Child(const std::string &program, const std::vector<std::string> &args, bool terminal = false);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Reads standard output until it holds `text`; false after the time-out.
    bool read_until(const std::string &text, int timeout_ms);
    // The same for standard error.
    bool read_error_until(const std::string &text, int timeout_ms);
    void send(int signal);
    // Reads everything, waits for the exit (killing the program after the time-out).
    Outcome finish(int timeout_ms);

private:
    void pump(int timeout_ms);
    bool wait_for(const std::string &output, const std::string &text, int timeout_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

// A minimal JSON reader for checking the shape of the tool's output. Throws
// std::runtime_error for text that is not JSON.
struct JsonValue {
    enum class Kind { null, boolean, number, text, array, object } kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    bool has(const std::string &key) const;
    const JsonValue &operator[](const std::string &key) const;  // throws for a missing key
    std::vector<std::string> keys() const;
};

JsonValue parse_json(const std::string &text);

// The DT_NEEDED libraries of an ELF executable.
std::vector<std::string> needed_libraries(const std::string &path);

// Bytes from hex text: "E9 10 04".
Bytes hex(const std::string &text);

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `kelmora --simulate --sim-log <file> args...`.
    Outcome simulate(const std::vector<std::string> &args);
    // Runs `kelmora args...` as given.
    Outcome run(const std::vector<std::string> &args, const std::string &program = tool);
    Child start_simulated(const std::vector<std::string> &args, bool terminal = false);
    Outcome read_log(Outcome run) const;

    std::string path(const std::string &name) const { return (folder_ / name).string(); }
    std::string log_path() const { return path("commands.log"); }

    static const std::string tool;
    static constexpr int timeout_ms = 60000;

private:
    std::filesystem::path folder_;
};

}  // namespace kelmora_tool_test
