// Windows has no sticky folders: a path is followed as the system follows it.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "output_path.h"

namespace kelmora_kit {

namespace fs = std::filesystem;

OutputPath::~OutputPath() { discard_temporary(); }

std::string OutputPath::find(const std::string &path) {
    if (path.empty()) return "an empty file name";
    std::error_code ec;
    fs::path full = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
    if (ec) return path + ": " + ec.message();
    const fs::file_status status = fs::status(full, ec);
    kind_ = !fs::exists(status)             ? Kind::missing
            : fs::is_directory(status)      ? Kind::folder
            : fs::is_regular_file(status)   ? Kind::regular
                                            : Kind::other;
    if (!full.has_filename()) full = full.parent_path();
    folder_path_ = full.parent_path().string();
    if (!folder_path_.empty() && folder_path_.back() != '\\') folder_path_ += '\\';
    name_ = full.filename().string();
    return "";
}

std::string OutputPath::target() const { return folder_path_ + name_; }

bool OutputPath::is_standard_output() const { return false; }

std::FILE *OutputPath::open(std::string &error) const {
    std::FILE *file = kind_ == Kind::folder ? nullptr : std::fopen(target().c_str(), "wb");
    if (file == nullptr) error = std::strerror(kind_ == Kind::folder ? EISDIR : errno);
    return file;
}

std::FILE *OutputPath::open_temporary(std::string &error) {
    std::random_device source;
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", static_cast<unsigned>(source()), static_cast<unsigned>(source()));
    temporary_path_ = folder_path_ + "." + name_ + "." + suffix + ".tmp";
    std::FILE *file = std::fopen(temporary_path_.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    temporary_name_ = temporary_path_;
    return file;
}

std::string OutputPath::replace_with_temporary(std::FILE *file) {
    int error = std::fflush(file) != 0 ? errno : 0;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) return "writing " + temporary_path_ + ": " + std::strerror(error);
    std::error_code ec;
    const fs::path temporary = fs::path(temporary_path_), replaced = fs::path(target());
    const fs::file_status old = fs::symlink_status(replaced, ec);
    if (!ec && fs::is_regular_file(old)) fs::permissions(temporary, old.permissions(), ec);
    fs::rename(temporary, replaced, ec);
    if (ec) return "renaming " + temporary_path_ + " to " + target() + ": " + ec.message();
    temporary_name_.clear();
    return "";
}

void OutputPath::discard_temporary() {
    if (temporary_name_.empty()) return;
    std::error_code ignored;
    fs::remove(fs::path(temporary_name_), ignored);
    temporary_name_.clear();
}

}  // namespace kelmora_kit
