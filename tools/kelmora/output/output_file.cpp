/*
 * Writes a result so that an existing file is replaced in one step by a complete one. The
 * constructor resolves links through final_target, decides between a direct write and a temporary
 * file, and opens it. commit then writes, closes, carries over the permissions and renames, and
 * the destructor clears away what commit did not finish. commit closes the stream, so it can be
 * called only once per object.
 */
#include "output/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "arguments.h"
#include "output/output.h"
#include "platform/platform.h"

namespace kelmora_tool {

namespace fs = std::filesystem;

namespace {

// The file a path ends at once every symbolic link on the way is followed;
// a link to a file that does not exist yet leads to that file's path. A link
// the system would not follow for us stops the walk there, and `refusal`
// says why.
fs::path final_target(const fs::path &path, std::string *refusal = nullptr) {
    constexpr int most_links = 40;  // as the kernel's own limit for a loop
    fs::path at = path;
    std::error_code ec;
    for (int hop = 0; hop < most_links && fs::is_symlink(fs::symlink_status(at, ec)); ++hop) {
        // A bare file name has an empty parent path, so the current folder is named explicitly for
        // the ownership check.
        const fs::path folder = at.has_parent_path() ? at.parent_path() : fs::path(".");
        const std::string why = platform::link_refusal(at.string(), folder.string());
        if (!why.empty()) {
            if (refusal != nullptr) *refusal = why;
            return at;
        }
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) break;
        // A relative link counts from the folder it lies in: /a/link pointing to b/c leads to
        // /a/b/c.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    // weakly_canonical accepts a path whose last parts do not exist yet, as for a new output file.
    const fs::path resolved = fs::weakly_canonical(fs::absolute(at, ec), ec);
    return ec ? at : resolved;
}

std::string random_suffix() {
    std::random_device source;
    return format("%08x%08x", static_cast<unsigned>(source()), static_cast<unsigned>(source()));
}

}  // namespace

OutputFile::OutputFile(const std::string &path, const std::string &option) : path_(path), option_(option) {
    std::string refusal;
    target_ = final_target(path, &refusal);
    if (!refusal.empty()) throw UsageError(option_ + ": " + refusal);
    std::error_code ec;
    const fs::file_status status = fs::status(target_, ec);
    // Something that exists but is no regular file is opened itself, because a rename would put a
    // regular file in the place of a device such as /dev/null. Folders also match, and are refused
    // next.
    const bool direct = fs::exists(status) && !fs::is_regular_file(status);
    if (fs::is_directory(status)) throw UsageError(option_ + ": " + path_ + " is a folder");
    // The temporary file lies in the target's own folder so that the rename stays within one file
    // system.
    if (!direct)
        temporary_ = target_.parent_path() / ("." + target_.filename().string() + "." + random_suffix() + ".tmp");
    file_ = std::fopen((direct ? target_ : temporary_).string().c_str(), "wb");
    if (file_ == nullptr) throw UsageError(option_ + ": cannot write " + path_ + ": " + std::strerror(errno));
}

// temporary_ is cleared only after a successful rename, so a failed commit has its temporary file
// removed here too.
OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
    }
}

void OutputFile::commit(const std::string &content) {
    const size_t written = std::fwrite(content.data(), 1, content.size(), file_);
    int error = written == content.size() ? 0 : errno;
    // Buffered data may reach the disk only on closing, so a full disk can first show up here. An
    // earlier write error is kept, as it is the cause.
    if (std::fclose(file_) != 0 && error == 0) error = errno;
    // Cleared before any throw, so that the destructor does not close the stream again.
    file_ = nullptr;
    if (error != 0)
        throw Failure(exit_output_file, option_ + ": writing " + path_ + " failed: " + std::strerror(error),
                      "output_file");
    if (temporary_.empty()) return;
    std::error_code ec;
    // A file being replaced keeps its permissions.
    const fs::file_status old = fs::status(target_, ec);
    if (!ec && fs::is_regular_file(old)) fs::permissions(temporary_, old.permissions(), ec);
    fs::rename(temporary_, target_, ec);
    if (ec)
        throw Failure(exit_output_file, option_ + ": writing " + path_ + " failed: " + ec.message(), "output_file");
    temporary_.clear();
}

// Hard links can be recognised only when both files exist; otherwise the resolved paths are
// compared.
bool same_file(const std::string &a, const std::string &b) {
    const fs::path first = final_target(a), second = final_target(b);
    std::error_code ec;
    if (fs::exists(first, ec) && fs::exists(second, ec)) return fs::equivalent(first, second, ec);
    return first == second;
}

}  // namespace kelmora_tool
