// A file the kelmora tool or one of the project's layers writes (a scan's
// CSV or chart, a transcript), found without following a link that the
// system would not follow for us. One implementation per system
// (output_path_posix.cpp, output_path_win32.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace kelmora_kit {

class OutputPath {
public:
    enum class Kind { missing, regular, folder, other };

    OutputPath() = default;
    ~OutputPath();
    OutputPath(const OutputPath &) = delete;
    OutputPath &operator=(const OutputPath &) = delete;

    // Follows every symbolic link on the way to the file, in any part of the
    // path, as Linux's fs.protected_symlinks rule does: a link that lies in a
    // sticky folder anyone may write to (/tmp) is followed only when it
    // belongs to this process's user or to the folder's owner. Each folder
    // is held open once it is reached, so a link planted later on the way is
    // not followed either. A link to a device or pipe (/dev/stdout) is where
    // the walk ends. Empty on success, else why the file cannot be reached.
    std::string find(const std::string &path);

    Kind kind() const { return kind_; }
    // The file's path with every link resolved (a device or pipe: the link to it).
    std::string target() const;
    // Whether the file is the one standard output writes to.
    bool is_standard_output() const;

    // Opens the file itself for writing: a device or pipe as it is, a
    // regular file emptied, a missing one made (and not one that appeared
    // since find). Null with the system's reason in `error`.
    std::FILE *open(std::string &error) const;
    // Opens a new temporary file beside a regular or missing file.
    std::FILE *open_temporary(std::string &error);
    const std::string &temporary() const { return temporary_path_; }
    // Writes out and closes the temporary file, gives it the permission bits
    // of the regular file it replaces (as the file itself holds them, never
    // through a link) and puts it in that file's place. Empty on success,
    // else why, naming the file that failed.
    std::string replace_with_temporary(std::FILE *file);
    // Removes a temporary file that did not take the file's place.
    void discard_temporary();

private:
    int folder_ = -1;          // POSIX: the file's folder, held open
    std::string folder_path_;  // with a trailing separator
    std::string name_;
    std::string temporary_name_, temporary_path_;
    Kind kind_ = Kind::missing;
    bool through_link_ = false;  // a device or pipe reached through a link in the folder
};

}  // namespace kelmora_kit
