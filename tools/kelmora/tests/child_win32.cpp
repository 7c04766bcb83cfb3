// Starting the program, the temporary folder and the program's libraries on
// Windows.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "tool_runner.h"

namespace kelmora_tool_test {

// Ctrl-C stands for SIGINT; Windows has no catchable SIGTERM.
const std::vector<int> interrupt_signals = {SIGINT};
// A console's output reaches a reader only as its screen, not as the bytes written.
const bool terminals_available = false;
// Windows lets only privileged programs make them.
const bool symbolic_links_available = false;
// Makes the tests that need the SG_IO layer skip themselves on this platform.
const bool linux_devices_available = false;

namespace {

// One argument as the C runtime's command line parser reads it back.
std::string quoted(const std::string &arg) {
    // Backslashes alone need no quoting, so C:\a\b passes unchanged. An empty argument goes on to
    // become a pair of quotes, as it would otherwise vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special to the parser only before a quote. One backslash and a quote
        // become three backslashes and a quote, while one backslash before a letter stays single.
        q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    // The closing quote follows, so backslashes at the end are doubled to keep them from escaping
    // it.
    q.append(backslashes * 2, '\\');
    return q + "\"";
}

}  // namespace

// Two reader threads fill out and err while the test's thread looks at them; mutex guards both
// strings and both open flags. The threads hold references into this object, so they must be
// joined before it is destroyed. The zeroed info tells the destructor that no process is held.
struct Child::Process {
    PROCESS_INFORMATION info{};
    std::mutex mutex;
    std::string out, err;
    bool out_open = true, err_open = true;
    std::thread out_reader, err_reader;

    // Runs on a reader thread and owns the pipe handle it is given. ReadFile blocks without the
    // lock, which is taken just for the append, so wait_for can look at the text in the meantime.
    // The loop ends when the last write end is closed.
    void read_all(HANDLE pipe, std::string &text, bool &open) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            std::lock_guard<std::mutex> lock(mutex);
            text.append(buffer, n);
        }
        CloseHandle(pipe);
        std::lock_guard<std::mutex> lock(mutex);
        // Cleared after the last append, so whoever sees the flag false under the lock also sees
        // the complete text.
        open = false;
    }
    bool wait_for(const std::string &output, const std::string &text, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            {
                // The inner block releases the lock before the sleep, or the readers could not
                // append. The text is tested before the flags, so a program that wrote it and
                // exited still counts as a match.
                std::lock_guard<std::mutex> lock(mutex);
                if (output.find(text) != std::string::npos) return true;
                if (!out_open && !err_open) return false;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            Sleep(20);
        }
    }
};

Child::Child(const std::string &program, const std::vector<std::string> &args, bool)
    : process_(std::make_unique<Process>()) {
    Process &p = *process_;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0))
        throw std::runtime_error("CreatePipe");
    // The pipes were created inheritable for the sake of their write ends; the read ends stay with
    // this process.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    std::string command_line = quoted(program);
    for (const std::string &arg : args) command_line += " " + quoted(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    // With no application name, Windows takes the program from the first word of the command line,
    // which is why that word is quoted too. Handle inheritance must be on for the standard handles
    // in startup to reach the program.
    const BOOL started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &p.info);
    // Read before the CloseHandle calls, which may overwrite the thread's last error.
    const DWORD error = started ? 0 : GetLastError();
    // The program has its own copies by now. With these left open, ReadFile would not report the
    // end of the output and joining the readers would hang.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        throw std::runtime_error("CreateProcess failed for " + program + ": error " + std::to_string(error));
    }
    // The threads start last, after everything that throws: destroying a std::thread that is still
    // joinable ends the test program.
    p.out_reader = std::thread([&p, out_read] { p.read_all(out_read, p.out, p.out_open); });
    p.err_reader = std::thread([&p, err_read] { p.read_all(err_read, p.err, p.err_open); });
}

Child::~Child() {
    Process &p = *process_;
    if (p.info.hProcess != nullptr) {
        // The process is ended before the joins, because the readers stop only once its ends of
        // the pipes are closed. After finish the handles are null and the threads already joined,
        // so nothing here is done twice.
        TerminateProcess(p.info.hProcess, 1);
        WaitForSingleObject(p.info.hProcess, INFINITE);
    }
    if (p.out_reader.joinable()) p.out_reader.join();
    if (p.err_reader.joinable()) p.err_reader.join();
    if (p.info.hProcess != nullptr) CloseHandle(p.info.hProcess);
    if (p.info.hThread != nullptr) CloseHandle(p.info.hThread);
}

bool Child::read_until(const std::string &text, int timeout_ms) {
    return process_->wait_for(process_->out, text, timeout_ms);
}

bool Child::read_error_until(const std::string &text, int timeout_ms) {
    return process_->wait_for(process_->err, text, timeout_ms);
}

// Ctrl-C as a console delivers it: a thread of the program's own that runs
// the system's control routine, which calls the program's handlers. It needs
// no console, which a test under wine has none of.
void Child::send(int signal) {
    if (signal != SIGINT) return;
    // The address is looked up in this process and used in the other one. That works because
    // Windows maps a system DLL at the same address in processes of one architecture.
    auto *control_routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine")));
    ASSERT_NE(control_routine, nullptr) << "kernelbase.dll exports no CtrlRoutine";
    HANDLE thread = CreateRemoteThread(process_->info.hProcess, nullptr, 0, control_routine,
                                       reinterpret_cast<void *>(static_cast<uintptr_t>(CTRL_C_EVENT)), 0, nullptr);
    ASSERT_NE(thread, nullptr) << "CreateRemoteThread failed with error " << GetLastError();
    // Gives up the handle alone; the thread runs on in the program, and send does not wait for it.
    CloseHandle(thread);
}

Outcome Child::finish(int timeout_ms) {
    Process &p = *process_;
    // The readers keep emptying the pipes during this wait, so a program with much output does not
    // block on a full pipe.
    if (WaitForSingleObject(p.info.hProcess, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not finish in time";
        TerminateProcess(p.info.hProcess, 1);
        WaitForSingleObject(p.info.hProcess, INFINITE);
    }
    // Once both readers have ended, out and err can be copied without the lock. A program ended
    // for being late reports exit code 1, so the recorded failure is what tells it from an
    // ordinary exit with 1.
    p.out_reader.join();
    p.err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(p.info.hProcess, &code);
    CloseHandle(p.info.hProcess);
    CloseHandle(p.info.hThread);
    p.info = PROCESS_INFORMATION{};
    Outcome run;
    run.out = p.out;
    run.err = p.err;
    run.exit_code = static_cast<int>(code);
    return run;
}

std::vector<std::string> needed_libraries(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads a little-endian number of at most four bytes. value starts at zero, so a two-byte
    // field leaves the upper half clear.
    auto read = [&](size_t offset, size_t size) {
        if (offset > image.size() || size > image.size() - offset) throw std::runtime_error("PE file cut short");
        uint32_t value = 0;
        std::memcpy(&value, image.data() + offset, size);
        return value;
    };
    const uint32_t pe = read(0x3C, 4);
    if (read(pe, 4) != 0x00004550) throw std::runtime_error("not a PE file");
    const uint32_t sections = read(pe + 6, 2);
    // The optional header follows the four-byte signature and the 20-byte file header, and the
    // section table follows the optional header, whose size the file header gives.
    const uint32_t optional = pe + 24;
    const uint32_t section_table = optional + read(pe + 20, 2);
    // The import table's entry among the data directories.
    const uint32_t directories = optional + (read(optional, 2) == 0x20B ? 112 : 96);
    // Directory entries take 8 bytes, and the import table is the second one.
    const uint32_t imports = read(directories + 8, 4);
    // Turns an address in the loaded image into an offset in the file. With a section loaded at
    // 0x2000 and stored at 0x800, address 0x2010 gives 0x810. The larger of the size in memory and
    // the size in the file sets the section's end.
    auto file_offset = [&](uint32_t rva) -> size_t {
        for (uint32_t i = 0; i < sections; ++i) {
            const uint32_t s = section_table + i * 40;
            const uint32_t address = read(s + 12, 4), size = std::max(read(s + 8, 4), read(s + 16, 4));
            if (rva >= address && rva < address + size) return rva - address + read(s + 20, 4);
        }
        throw std::runtime_error("address outside every section");
    };
    std::vector<std::string> needed;
    if (imports == 0) return needed;
    // Import descriptors take 20 bytes each, and one with a zero name address ends the table.
    for (size_t entry = file_offset(imports);; entry += 20) {
        const uint32_t name = read(entry + 12, 4);
        if (name == 0) break;
        std::string library(image.c_str() + file_offset(name));
        // Windows ignores case in file names, so callers can compare in lower case. The unsigned
        // char keeps tolower from getting a negative value.
        std::transform(library.begin(), library.end(), library.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        needed.push_back(library);
    }
    return needed;
}

std::filesystem::path make_temporary_folder() {
    std::random_device random;
    for (;;) {
        const auto folder = std::filesystem::temp_directory_path() / ("kelmora-tool-" + std::to_string(random()));
        // create_directory returns false when the folder already exists, and another number is
        // tried; other errors throw, so the loop does not spin on them.
        if (std::filesystem::create_directory(folder)) return folder;
    }
}

// Numeric user ids have no counterpart here, so callers are told that the owner was not changed.
bool give_to_user(const std::filesystem::path &, unsigned) { return false; }

// A program finds the DLLs it imports in its own folder first.
std::string copy_program(const std::string &program, const std::filesystem::path &folder) {
    const std::filesystem::path from(program);
    const std::filesystem::path copy = folder / from.filename();
    std::filesystem::copy_file(from, copy);
    std::filesystem::copy_file(from.parent_path() / "kelmora.dll", folder / "kelmora.dll");
    return copy.string();
}

}  // namespace kelmora_tool_test
