// Starting the program, the temporary folder and the program's libraries on
// POSIX systems.
#include <elf.h>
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
#include <stdexcept>

#include "tool_runner.h"

namespace kelmora_tool_test {

// Runs the program under test as a child process and collects what it writes. The constructor
// forks with standard output on a pipe or a pseudo-terminal and standard error on a pipe of its
// own. read_until, read_error_until and finish then drive pump, which moves ready bytes from both
// descriptors into the two strings they search or return. A descriptor of -1 marks a closed
// stream, and a pid of -1 a program already reaped. The free functions read an ELF file's needed
// libraries and prepare temporary folders and program copies.
const std::vector<int> interrupt_signals = {SIGINT, SIGTERM};
const bool terminals_available = true;
const bool symbolic_links_available = true;
const bool linux_devices_available = true;

namespace {

// The pointers returned point into storage, which the caller must keep alive and unchanged until
// execv. Storage is filled before the first pointer is taken, since growing it could move the
// strings. A program with {"tur", "-d", "0"} gives four pointers and the closing null that execv
// needs.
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

struct Child::Process {
    pid_t pid = -1;
    int out_fd = -1, err_fd = -1;
    std::string out, err;

    void pump(int timeout_ms);
    bool wait_for(const std::string &output, const std::string &text, int timeout_ms);
};

Child::Child(const std::string &program, const std::vector<std::string> &args, bool terminal)
    : process_(std::make_unique<Process>()) {
    Process &p = *process_;
    std::vector<std::string> storage;
    std::vector<char *> argv = argv_of(program, args, storage);
    int err_pipe[2];
    if (pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    if (terminal) {
        int master = -1;
        p.pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (p.pid == 0) {
            // forkpty put the terminal on descriptors 0, 1 and 2. Standard error moves to the pipe
            // so that it can be told apart from standard output.
            dup2(err_pipe[1], STDERR_FILENO);
            close(err_pipe[0]);
            close(err_pipe[1]);
            execv(argv[0], argv.data());
            // Reached when execv failed. _exit ends the copy without running the test program's
            // exit handlers or flushing its buffered output a second time; 127 is the shell's code
            // for a command that could not be run.
            _exit(127);
        }
        p.out_fd = master;
    } else {
        int out_pipe[2];
        if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
        p.pid = fork();
        if (p.pid == 0) {
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        p.out_fd = out_pipe[0];
    }
    if (p.pid < 0) throw std::runtime_error("fork");
    // While this process held a write end, read would not report end of file after the program
    // exits, and finish would wait until its deadline.
    close(err_pipe[1]);
    p.err_fd = err_pipe[0];
}

Child::~Child() {
    Process &p = *process_;
    // finish sets pid to -1 once it has reaped the program. The test matters: kill with -1 would
    // signal every process this user may signal.
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, nullptr, 0);
    }
    if (p.out_fd >= 0) close(p.out_fd);
    if (p.err_fd >= 0) close(p.err_fd);
}

// Waits up to timeout_ms, then takes at most one buffer of 4096 bytes from each ready stream;
// callers loop for more. poll ignores a negative descriptor, so a stream closed earlier needs no
// special case.
void Child::Process::pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    int *fd[2] = {&out_fd, &err_fd};
    std::string *text[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        // Tests for a nonzero revents, not for POLLIN, because a hang-up or error is reported
        // without being asked for and must reach read to close the stream.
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

bool Child::read_until(const std::string &text, int timeout_ms) {
    return process_->wait_for(process_->out, text, timeout_ms);
}

bool Child::read_error_until(const std::string &text, int timeout_ms) {
    return process_->wait_for(process_->err, text, timeout_ms);
}

// output must be this object's out or err, which pump extends while the loop looks at it. The text
// is searched for before the deadline and the closed streams are considered, so output that has
// already arrived counts even after the program has ended.
bool Child::Process::wait_for(const std::string &output, const std::string &text, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || (out_fd < 0 && err_fd < 0)) return false;
        pump(50);
    }
    return true;
}

void Child::send(int signal) { kill(process_->pid, signal); }

Outcome Child::finish(int timeout_ms) {
    Process &p = *process_;
    // The streams are emptied before waitpid, since a program that fills a pipe nobody reads would
    // block and not exit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while ((p.out_fd >= 0 || p.err_fd >= 0) && std::chrono::steady_clock::now() < end) p.pump(50);
    if (p.out_fd >= 0 || p.err_fd >= 0) {
        ADD_FAILURE() << "the program did not finish in time";
        kill(p.pid, SIGKILL);
    }
    int status = 0;
    waitpid(p.pid, &status, 0);
    p.pid = -1;
    Outcome run;
    run.out = p.out;
    run.err = p.err;
    // A signal becomes 128 plus its number, as in a shell: an exit with 3 stays 3, and a death by
    // SIGKILL (9) gives 137.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> needed_libraries(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = [&](size_t offset, size_t size) {
        // Compares size with what is left after offset instead of adding the two, so a huge offset
        // from a damaged file cannot wrap around. A file that could not be opened gives an empty
        // image and fails here too.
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
        // For a dynamic section, sh_link is the index of the string table that its name offsets
        // count from.
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (size_t offset = 0; offset + sizeof(Elf64_Dyn) <= dynamic.sh_size; offset += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, at(dynamic.sh_offset + offset, sizeof entry), sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            // The name is read up to its zero byte; the string's own terminator ends it at the
            // latest at the end of the image.
            if (entry.d_tag == DT_NEEDED) needed.emplace_back(at(strings.sh_offset + entry.d_un.d_val, 1));
        }
    }
    return needed;
}

std::filesystem::path make_temporary_folder() {
    // mkdtemp writes the chosen name over the six X's in place, so this string is both the pattern
    // and the result.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmora-tool-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

bool give_to_user(const std::filesystem::path &path, unsigned uid) {
    // lchown changes a symbolic link itself and not its target, and a group of -1 leaves the group
    // as it is.
    return lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)) == 0;
}

// The built program finds its library in its own folder ($ORIGIN).
std::string copy_program(const std::string &program, const std::filesystem::path &folder) {
    const std::filesystem::path from(program);
    const std::string copy = (folder / "kelmora").string();
    std::filesystem::copy_file(from, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // The library keeps its soname, the name under which the loader looks for it. copy_file throws
    // if the target exists, so the folder can take one copy.
    std::filesystem::copy_file(from.parent_path() / KELMORA_LIBRARY_SONAME, folder / KELMORA_LIBRARY_SONAME);
    return copy;
}

}  // namespace kelmora_tool_test
