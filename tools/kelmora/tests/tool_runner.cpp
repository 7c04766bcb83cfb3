/*
 * Runs the tool as a child process and turns what it leaves behind into values a test can check.
 * ToolTest makes a temporary folder for each test and builds the arguments, and Child starts the
 * program and gathers its two output streams. Both the waits for a text and finish drive the same
 * pump, which appends to out_ and err_, so output read during a wait is still in the final
 * Outcome. The command log is read only after finish, when the program has ended. The JSON and ELF
 * readers at the end throw on malformed input, which makes the calling test fail.
 */
#include "tool_runner.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelmora_tool_test {

const std::string ToolTest::tool = KELMORA_TOOL_PATH;

std::vector<std::string> Outcome::err_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Finds the first line that starts, after spaces, with the label and a colon. For the label
// "Result" the line "  Result: pass" matches at 2, the search for the value begins at 9 and "pass"
// is returned. A missing label and a label without a value both give an empty string.
std::string Outcome::field(const std::string &label) const {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size() + 1, label + ":") != 0) continue;
        const size_t value = line.find_first_not_of(' ', start + label.size() + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

// Only a CDB equal in every byte and in length counts; a leading part of one does not.
size_t Outcome::count(const Bytes &cdb) const {
    size_t n = 0;
    for (const LoggedCommand &c : log) n += c.cdb == cdb;
    return n;
}

Bytes hex(const std::string &text) {
    Bytes bytes;
    std::istringstream in(text);
    for (std::string token; in >> token;) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

namespace {

// Reads one command per line: address, direction, decimal length, then hexadecimal bytes, with a
// "|" before the data sent out. The rest "12 00 | 0A" gives the CDB 12 00 and the data 0A. A line
// without a length makes stoul throw.
std::vector<LoggedCommand> parse_log(const std::string &path, bool &written) {
    std::vector<LoggedCommand> log;
    std::ifstream in(path);
    // Tells a log that was never created from one that holds no commands; both give an empty list.
    written = static_cast<bool>(in);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        LoggedCommand c;
        std::string length;
        words >> c.address >> c.direction >> length;
        c.length = static_cast<uint32_t>(std::stoul(length));
        Bytes *into = &c.cdb;
        for (std::string token; words >> token;) {
            if (token == "|") {
                into = &c.data_out;
                continue;
            }
            into->push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
        }
        log.push_back(c);
    }
    return log;
}

// The pointers lead into the strings of storage, so the caller must keep storage alive and
// unchanged until execv. They are taken only once storage is complete, because growing it could
// move the strings.
std::vector<char *> argv_of(const std::string &program, const std::vector<std::string> &args,
                            std::vector<std::string> &storage) {
    storage = {program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// Standard error has its own pipe in both modes, so the two streams stay apart even when standard
// output is a terminal.
Child::Child(const std::string &program, const std::vector<std::string> &args, bool terminal) {
    std::vector<std::string> storage;
    std::vector<char *> argv = argv_of(program, args, storage);
    int err_pipe[2];
    if (pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    if (terminal) {
        int master = -1;
        pid_ = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            // forkpty has already put the terminal on all three standard streams; this takes
            // standard error back off it.
            dup2(err_pipe[1], STDERR_FILENO);
            close(err_pipe[0]);
            close(err_pipe[1]);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
            // from the test process, and 127 is the shell's code for a command that could not be
            // run.
            _exit(127);
        }
        out_fd_ = master;
    } else {
        int out_pipe[2];
        if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent must give up its write ends, here and below for standard error: while one is
        // open, the read end never reports the end of the output and finish would wait until its
        // timeout.
        close(out_pipe[1]);
        out_fd_ = out_pipe[0];
    }
    if (pid_ < 0) throw std::runtime_error("fork");
    close(err_pipe[1]);
    err_fd_ = err_pipe[0];
}

// pid_ is still positive only if finish was not called, as when an assertion ends a test early.
// The program is then killed and reaped, so that neither it nor a zombie remains.
Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// Waits at most timeout_ms and reads at most one buffer from each stream. A closed stream has the
// descriptor -1, which poll ignores. A timeout or an interrupted poll just returns, since the
// callers loop against their own deadline.
void Child::pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    int *fd[2] = {&out_fd_, &err_fd_};
    std::string *text[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // Any event leads to a read, not only POLLIN: a hang-up comes as POLLHUP, and only the
        // read then shows the end of the stream.
        if (*fd[i] < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(*fd[i], buffer, sizeof buffer);
        if (n > 0) {
            text[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // A pseudo-terminal reports EIO once the program has closed it.
            close(*fd[i]);
            *fd[i] = -1;
        }
    }
}

bool Child::read_until(const std::string &text, int timeout_ms) { return wait_for(out_, text, timeout_ms); }

bool Child::read_error_until(const std::string &text, int timeout_ms) { return wait_for(err_, text, timeout_ms); }

// output refers to out_ or err_, which pump extends, so each round searches the new text too. The
// search covers everything since the start, so a text that came earlier succeeds at once, even
// after both streams have closed.
bool Child::wait_for(const std::string &output, const std::string &text, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || (out_fd_ < 0 && err_fd_ < 0)) return false;
        pump(50);
    }
    return true;
}

void Child::send(int signal) { kill(pid_, signal); }

// Reads until both streams have ended and only then waits for the process. The other order could
// hang, with the program blocked on a full pipe that nobody empties.
Outcome Child::finish(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < end) pump(50);
    if (out_fd_ >= 0 || err_fd_ >= 0) {
        ADD_FAILURE() << "the program did not finish in time";
        // Without this the waitpid below could block for as long as the program runs.
        kill(pid_, SIGKILL);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // The process is reaped and its number may be used again, so the destructor must not signal
    // it.
    pid_ = -1;
    Outcome run;
    run.out = out_;
    run.err = err_;
    // Death by a signal is reported as shells do it: SIGKILL, signal 9, gives 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool JsonValue::has(const std::string &key) const {
    for (const auto &m : members)
        if (m.first == key) return true;
    return false;
}

// Members keep the order of the document, and of duplicate keys the first one is returned. A
// missing key throws instead of giving an empty value.
const JsonValue &JsonValue::operator[](const std::string &key) const {
    for (const auto &m : members)
        if (m.first == key) return m.second;
    throw std::runtime_error("no key " + key);
}

std::vector<std::string> JsonValue::keys() const {
    std::vector<std::string> k;
    for (const auto &m : members) k.push_back(m.first);
    return k;
}

namespace {

// A recursive descent reader: at_ is the next unread character, and each method leaves it just
// past what it took. The text is held by reference and must outlive the reader.
class JsonReader {
public:
    explicit JsonReader(const std::string &text) : text_(text) {}

    JsonValue document() {
        JsonValue v = value();
        blank();
        if (at_ != text_.size()) fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &what) const {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(at_));
    }
    void blank() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
    }
    // Blanks are skipped even when the character does not match, so a failed take may still move
    // at_ forward.
    bool take(char c) {
        blank();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected ") + c);
    }
    // On a mismatch at_ stays put, so that value can try one word after another.
    bool word(const char *w) {
        const size_t n = std::strlen(w);
        if (text_.compare(at_, n, w) != 0) return false;
        at_ += n;
        return true;
    }
    std::string string() {
        expect('"');
        std::string s;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                s += c;
                continue;
            }
            if (at_ >= text_.size()) fail("cut escape");
            c = text_[at_++];
            switch (c) {
            case '"': case '\\': case '/': s += c; break;
            case 'n': s += '\n'; break;
            case 't': s += '\t'; break;
            case 'r': s += '\r'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'u': {
                if (at_ + 4 > text_.size()) fail("cut \\u escape");
                const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
                at_ += 4;
                // Characters beyond ASCII are not decoded: each such escape becomes one question
                // mark, so a surrogate pair gives two.
                s += code < 0x80 ? static_cast<char>(code) : '?';
                break;
            }
            default: fail("bad escape");
            }
        }
        if (at_ >= text_.size()) fail("unterminated string");
        ++at_;
        return s;
    }
    JsonValue value() {
        blank();
        JsonValue v;
        if (at_ >= text_.size()) fail("missing value");
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            v.kind = JsonValue::Kind::object;
            // The empty object is settled here because the loop demands a key in every round; that
            // also rejects a comma before the closing brace.
            if (take('}')) return v;
            do {
                blank();
                std::string key = string();
                expect(':');
                v.members.emplace_back(key, value());
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++at_;
            v.kind = JsonValue::Kind::array;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::Kind::text;
            v.text = string();
        } else if (word("null")) {
            v.kind = JsonValue::Kind::null;
        } else if (word("true") || word("false")) {
            v.kind = JsonValue::Kind::boolean;
            // at_ is already past the word. Both words end in "e", and the letter before it is "u"
            // in true and "s" in false.
            v.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
        } else {
            size_t used = 0;
            try {
                // stod stops at the first character that is not part of the number and reports the
                // length: from "12,3" it takes 12 and used is 2.
                v.number = std::stod(text_.substr(at_), &used);
            } catch (const std::exception &) {
                fail("bad value");
            }
            v.kind = JsonValue::Kind::number;
            at_ += used;
        }
        return v;
    }

    const std::string &text_;
    size_t at_ = 0;
};

}  // namespace

JsonValue parse_json(const std::string &text) { return JsonReader(text).document(); }

// Lists the shared libraries an ELF file asks the loader for, in file order, by walking its
// section headers to the dynamic section.
std::vector<std::string> needed_libraries(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = [&](size_t offset, size_t size) {
        // Compared by subtraction, because offset + size could wrap around for large values from
        // the file and pass the check.
        if (offset > image.size() || size > image.size() - offset) throw std::runtime_error("ELF cut short");
        return image.data() + offset;
    };
    Elf64_Ehdr header;
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    auto section = [&](size_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, at(header.e_shoff + i * sizeof s, sizeof s), sizeof s);
        return s;
    };
    std::vector<std::string> needed;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        // The sh_link of a dynamic section is the index of the string table that holds its names.
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (size_t offset = 0; offset + sizeof(Elf64_Dyn) <= dynamic.sh_size; offset += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, at(dynamic.sh_offset + offset, sizeof entry), sizeof entry);
            // DT_NULL ends the list, even where the section has room for more entries.
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) needed.emplace_back(at(strings.sh_offset + entry.d_un.d_val, 1));
        }
    }
    return needed;
}

void ToolTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-tool-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
}

void ToolTest::TearDown() {
    std::error_code ignored;
    // The error_code form does not throw, so a failed clean-up does not fail the test.
    std::filesystem::remove_all(folder_, ignored);
}

Outcome ToolTest::read_log(Outcome run) const {
    run.log = parse_log(log_path(), run.log_written);
    return run;
}

Outcome ToolTest::run(const std::vector<std::string> &args, const std::string &program) {
    return Child(program, args).finish(timeout_ms);
}

Outcome ToolTest::simulate(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"--simulate", "--sim-log", log_path()};
    all.insert(all.end(), args.begin(), args.end());
    return read_log(run(all));
}

Child ToolTest::start_simulated(const std::vector<std::string> &args, bool terminal) {
    std::vector<std::string> all = {"--simulate", "--sim-log", log_path()};
    all.insert(all.end(), args.begin(), args.end());
    // The Child is built directly in the caller's object; a temporary destroyed here would kill
    // the program it had just started.
    return Child(tool, all, terminal);
}

}  // namespace kelmora_tool_test
