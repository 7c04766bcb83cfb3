#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <random>

#include "output_path.h"

#ifndef O_PATH
#define O_PATH O_RDONLY  // systems without it need read permission on the folders
#endif

namespace kelmora_kit {

namespace {

constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int most_links = 40;  // the kernel's own limit for a loop

std::deque<std::string> parts_of(const std::string &path) {
    std::deque<std::string> parts;
    for (size_t at = 0; at < path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        if (end > at && path.compare(at, end - at, ".") != 0) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string without_separator(const std::string &folder) {
    return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

std::string reason(const std::string &file, int error) { return file + ": " + std::strerror(error); }

std::string link_text(int folder, const std::string &name, int &error) {
    std::string text(PATH_MAX, '\0');
    const ssize_t n = readlinkat(folder, name.c_str(), &text[0], text.size());
    if (n < 0) error = errno;
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

}  // namespace

OutputPath::~OutputPath() {
    discard_temporary();
    if (folder_ >= 0) close(folder_);
}

std::string OutputPath::find(const std::string &path) {
    if (path.empty()) return "an empty file name";
    if (folder_ >= 0) close(folder_);
    const bool absolute = path[0] == '/';
    folder_ = ::open(absolute ? "/" : ".", folder_flags);
    if (folder_ < 0) return reason(absolute ? "/" : ".", errno);
    folder_path_ = "/";
    if (!absolute) {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here) == nullptr) return reason(".", errno);
        folder_path_ = here;
        if (folder_path_.back() != '/') folder_path_ += '/';
    }
    const bool folder_named = path.back() == '/';
    std::deque<std::string> parts = parts_of(path);
    name_.clear();
    kind_ = Kind::folder;
    through_link_ = false;
    int links = 0;
    auto enter = [this](int next, std::string path_of_next) {
        close(folder_);
        folder_ = next;
        folder_path_ = std::move(path_of_next);
    };
    while (!parts.empty()) {
        const std::string name = parts.front();
        parts.pop_front();
        const bool last = parts.empty() && !folder_named;
        if (name == "..") {
            const int up = openat(folder_, "..", folder_flags);
            if (up < 0) return reason(folder_path_ + "..", errno);
            const std::string inner = without_separator(folder_path_);
            enter(up, inner.substr(0, inner.find_last_of('/') + 1));
            continue;
        }
        const std::string here = folder_path_ + name;
        struct stat entry {};
        if (fstatat(folder_, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last) return reason(here, errno);
            kind_ = Kind::missing;
            name_ = name;
            break;
        }
        if (S_ISLNK(entry.st_mode)) {
            struct stat folder {};
            if (fstat(folder_, &folder) != 0) return reason(folder_path_, errno);
            const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
            if (shared && entry.st_uid != geteuid() && entry.st_uid != folder.st_uid)
                return here + " is a symbolic link of user " + std::to_string(entry.st_uid) + " in " +
                       without_separator(folder_path_) +
                       ", a sticky folder that anyone may write to; it is not followed";
            // A link to a device or pipe may lead nowhere in the file system
            // ("pipe:[1234]" under /proc/self/fd): it is opened as it is.
            struct stat reached {};
            if (last && fstatat(folder_, name.c_str(), &reached, 0) == 0 && !S_ISREG(reached.st_mode) &&
                !S_ISDIR(reached.st_mode)) {
                kind_ = Kind::other;
                through_link_ = true;
                name_ = name;
                break;
            }
            if (++links > most_links) return reason(here, ELOOP);
            int error = 0;
            const std::string to = link_text(folder_, name, error);
            if (error != 0) return reason(here, error);
            if (!to.empty() && to[0] == '/') {
                const int root = ::open("/", folder_flags);
                if (root < 0) return reason("/", errno);
                enter(root, "/");
            }
            const std::deque<std::string> inner = parts_of(to);
            parts.insert(parts.begin(), inner.begin(), inner.end());
            continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            const int next = openat(folder_, name.c_str(), folder_flags | O_NOFOLLOW);
            if (next < 0) return reason(here, errno);
            enter(next, here + "/");
            continue;
        }
        if (!last) return reason(here, ENOTDIR);
        kind_ = S_ISREG(entry.st_mode) ? Kind::regular : Kind::other;
        name_ = name;
        break;
    }
    return "";
}

std::string OutputPath::target() const {
    return name_.empty() ? without_separator(folder_path_) : folder_path_ + name_;
}

bool OutputPath::is_standard_output() const {
    struct stat out {}, file {};
    return !name_.empty() && fstat(STDOUT_FILENO, &out) == 0 &&
           fstatat(folder_, name_.c_str(), &file, through_link_ ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
           out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

std::FILE *OutputPath::open(std::string &error) const {
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (through_link_ ? 0 : O_NOFOLLOW);
    if (kind_ == Kind::regular) flags |= O_TRUNC;
    if (kind_ == Kind::missing) flags |= O_CREAT | O_EXCL;
    if (kind_ == Kind::folder) {
        error = std::strerror(EISDIR);
        return nullptr;
    }
    const int fd = openat(folder_, name_.c_str(), flags, 0666);
    std::FILE *file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        if (fd >= 0) close(fd);
    }
    return file;
}

std::FILE *OutputPath::open_temporary(std::string &error) {
    std::random_device source;
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", static_cast<unsigned>(source()), static_cast<unsigned>(source()));
    const std::string name = "." + name_ + "." + suffix + ".tmp";
    temporary_path_ = folder_path_ + name;
    const int fd = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    temporary_name_ = name;
    std::FILE *file = fdopen(fd, "w");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
        discard_temporary();
    }
    return file;
}

std::string OutputPath::replace_with_temporary(std::FILE *file) {
    int error = std::fflush(file) != 0 ? errno : 0;
    // Never the set-user-ID bits: a file planted while a scan ran must not
    // pass them on, nor a file the check saw.
    struct stat old {};
    if (error == 0 && fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        fchmod(fileno(file), old.st_mode & 0777) != 0)
        error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) return "writing " + reason(temporary_path_, error);
    if (renameat(folder_, temporary_name_.c_str(), folder_, name_.c_str()) != 0)
        return "renaming " + temporary_path_ + " to " + target() + ": " + std::strerror(errno);
    temporary_name_.clear();
    return "";
}

void OutputPath::discard_temporary() {
    if (temporary_name_.empty()) return;
    unlinkat(folder_, temporary_name_.c_str(), 0);
    temporary_name_.clear();
}

}  // namespace kelmora_kit
