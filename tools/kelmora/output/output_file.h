// Files the tool writes its results into, replaced only by a complete result.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace kelmora_tool {

// A regular file (or one yet to be made) is written as a temporary file
// beside it, which takes its place by a rename once the content is complete;
// until then, and when the command fails, a file already there stays as it
// was. A symbolic link keeps pointing where it did: the file it leads to is
// replaced, but only where the system would follow the link for us (not
// another user's link in /tmp). A device or pipe (/dev/null, /dev/stdout) is
// written directly.
class OutputFile {
public:
    // Opens the temporary file, or the device, at once, so that a path that
    // cannot be written, or a link that is not followed, stops the command
    // before anything reaches a drive: a usage error naming `option`.
    OutputFile(const std::string &path, const std::string &option);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Writes the whole content and puts the file in place; fails with
    // exit_output_file.
    void commit(const std::string &content);

    const std::string &path() const { return path_; }

private:
    std::string path_;     // as the user gave it
    std::string option_;
    std::filesystem::path target_;  // the file that is replaced
    std::filesystem::path temporary_;  // empty when writing directly
    std::FILE *file_ = nullptr;
};

// Whether two paths name one file: the same file reached through other
// spellings, links or hard links.
bool same_file(const std::string &a, const std::string &b);

}  // namespace kelmora_tool
