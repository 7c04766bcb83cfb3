// Runs the built kelmora program as a user does, and reads what it left:
// its exit code, its output, and the commands the simulated drives received.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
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
// pseudo-terminal; stderr always to a pipe. One implementation per system
// (child_posix.cpp, child_win32.cpp).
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
    // On POSIX the signal; on Windows Ctrl-C for SIGINT.
    void send(int signal);
    // Reads everything, waits for the exit (killing the program after the time-out).
    Outcome finish(int timeout_ms);

private:
    struct Process;
    std::unique_ptr<Process> process_;
};

// The signals that interrupt the program as Ctrl-C does (SIGTERM on POSIX too).
extern const std::vector<int> interrupt_signals;
// What the system under the tests offers: a terminal of its own for the
// program, symbolic links, and Linux's devices (/dev/full, the SG_IO layer).
extern const bool terminals_available;
extern const bool symbolic_links_available;
extern const bool linux_devices_available;

std::filesystem::path make_temporary_folder();
// Makes user `uid` the owner of a file, folder or symbolic link itself;
// false where this process may not (only root may on POSIX; never on Windows).
bool give_to_user(const std::filesystem::path &path, unsigned uid);
// A copy of the program in the folder, with the library it starts with
// beside it; the copy's path.
std::string copy_program(const std::string &program, const std::filesystem::path &folder);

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

// The libraries a program imports: an ELF executable's DT_NEEDED entries, a
// Windows program's import table (in lower case).
std::vector<std::string> needed_libraries(const std::string &path);

// Bytes from hex text: "E9 10 04".
Bytes hex(const std::string &text);
// The other way, as a transcript writes bytes: "53 49 4D".
std::string hex_text(const std::string &text);
// Replaces every `from` in `text`, for editing a transcript's answers.
void replace_all(std::string &text, const std::string &from, const std::string &to);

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
    std::string copy_tool() const { return copy_program(tool, folder_); }
    std::string log_path() const { return path("commands.log"); }

    static const std::string tool;
    static constexpr int timeout_ms = 60000;

private:
    std::filesystem::path folder_;
};

}  // namespace kelmora_tool_test
