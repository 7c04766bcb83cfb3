// Files the tool writes its results into, replaced only by a complete result.
#pragma once

#include <cstdio>
#include <string>

#include "failure.h"
#include "output_path.h"

namespace kelmora_tool {

// A regular file (or one yet to be made) is written as a temporary file
// beside it, which takes its place by a rename once the content is complete;
// until then, and when the command fails, a file already there stays as it
// was. Symbolic links are followed only where the system would follow them
// for us (not another user's link in /tmp, anywhere on the path): a link
// keeps pointing where it did and the file it leads to is replaced. A device
// or pipe (/dev/null, a FIFO) is written in place. "-", or a file that is
// standard output itself (/dev/stdout), is written to standard output, and
// what the tool prints goes to standard error from then on.
class OutputFile {
public:
    // Opens the temporary file, or the device, at once, so that a path that
    // cannot be written stops the command before anything reaches a drive,
    // with file_failure. `standard_output_free`: false where standard output
    // carries something else (the JSON document).
    OutputFile(const std::string &path, const std::string &option, bool standard_output_free = true);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Writes a part of the content ahead of commit, for content too large to
    // hold at once; fails with file_failure.
    void write(const unsigned char *data, size_t size);
    // Writes the whole content (or the rest of it) and puts the file in
    // place; fails with file_failure.
    void commit(const std::string &content);

    const std::string &path() const { return path_; }
    // Whether the content goes into a temporary file until commit: a command
    // that fails then leaves nothing of it.
    bool replaces() const { return temporary_; }

private:
    std::string path_;  // as the user gave it
    std::string option_;
    kelmora_kit::OutputPath place_;
    std::FILE *file_ = nullptr;
    bool temporary_ = false;  // file_ takes the place of the file at commit
};

// The failure of a file that cannot be opened, read or written, for every
// option: exit_file, class "file". `message` names the file and the system's
// reason.
Failure file_failure(const std::string &message);

// Whether two paths name one file: the same file reached through other
// spellings, links or hard links ("-" is standard output).
bool same_file(const std::string &a, const std::string &b);

}  // namespace kelmora_tool
