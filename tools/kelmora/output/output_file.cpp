#include "output/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace kelmora_tool {

using kelmora_kit::OutputPath;

Failure file_failure(const std::string &message) { return Failure(exit_file, message, "file"); }

namespace {

// Every write goes out whole or says how much of it did, so that one cut
// short goes on where it stopped; the content goes in large writes anyway.
void unbuffered_file(std::FILE *file) { std::setvbuf(file, nullptr, _IONBF, 0); }

}  // namespace

OutputFile::OutputFile(const std::string &path, const std::string &option, bool standard_output_free)
    : path_(path), option_(option) {
    bool standard_output = path_ == "-";
    if (!standard_output) {
        const std::string why = place_.find(path_);
        if (!why.empty()) throw file_failure(option_ + ": cannot write " + path_ + ": " + why);
        if (place_.kind() == OutputPath::Kind::folder)
            throw file_failure(option_ + ": cannot write " + path_ + ": " + std::strerror(EISDIR));
        standard_output = place_.is_standard_output();
    }
    if (standard_output) {
        if (!standard_output_free)
            throw UsageError(option_ + " " + path_ + ": standard output carries the JSON document");
        file_ = platform::divert_standard_output_to_error();
        if (file_ == nullptr)
            throw file_failure(option_ + ": cannot write standard output: " + std::strerror(errno));
        unbuffered_file(file_);
        return;
    }
    std::string why;
    temporary_ = place_.kind() == OutputPath::Kind::regular || place_.kind() == OutputPath::Kind::missing;
    file_ = temporary_ ? place_.open_temporary(why) : place_.open(why);
    if (file_ == nullptr && temporary_)
        throw file_failure(option_ + ": cannot write " + path_ + ": cannot make the temporary file " +
                           place_.temporary() + " beside it: " + why);
    if (file_ == nullptr) throw file_failure(option_ + ": cannot write " + path_ + ": " + why);
    unbuffered_file(file_);
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::write(const unsigned char *data, size_t size) {
    for (size_t done = 0; done < size;) {
        done += std::fwrite(data + done, 1, size - done, file_);
        if (done == size) return;
        if (errno != EINTR) throw file_failure(option_ + ": writing " + path_ + " failed: " + std::strerror(errno));
        // Ctrl-C cut it short (a pipe that was full): on from where it stopped.
        std::clearerr(file_);
    }
}

void OutputFile::commit(const std::string &content) {
    std::FILE *file = file_;
    file_ = nullptr;
    const size_t written = std::fwrite(content.data(), 1, content.size(), file);
    int error = written == content.size() ? 0 : errno;
    if (temporary_ && error == 0) {
        const std::string why = place_.replace_with_temporary(file);
        if (!why.empty()) throw file_failure(option_ + ": writing " + path_ + " failed: " + why);
        return;
    }
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) throw file_failure(option_ + ": writing " + path_ + " failed: " + std::strerror(error));
}

bool same_file(const std::string &a, const std::string &b) {
    OutputPath first, second;
    if (a == "-" || b == "-") {
        const std::string &other = a == "-" ? b : a;
        return other == "-" || (first.find(other).empty() && first.is_standard_output());
    }
    if (!first.find(a).empty() || !second.find(b).empty()) return false;
    std::error_code ec;
    const bool exist = first.kind() != OutputPath::Kind::missing && second.kind() != OutputPath::Kind::missing;
    if (exist) return std::filesystem::equivalent(first.target(), second.target(), ec);
    return first.target() == second.target();
}

}  // namespace kelmora_tool
