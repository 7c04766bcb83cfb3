// C entry points for a program that loads the simulated layer at run time
// (the kelmora tool's --replay) and has it answer from a transcript. Every
// symbol of the simulated layer's library is exported.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "models/replay_drive.h"

namespace {

std::shared_ptr<kelmora_sim::Replay> current;

}  // namespace

// Sets the simulated layer up from the transcript at `path`; 0 with the
// reason in `error` (e.g. "t.jsonl: line 3: ...") when it cannot be read.
extern "C" int kelmora_sim_replay(const char *path, char *error, size_t error_size) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::snprintf(error, error_size, "cannot read %s: %s", path, std::strerror(errno != 0 ? errno : ENOENT));
        return 0;
    }
    try {
        current = kelmora_sim::Replay::install(kelmora_sim::Layer::instance(), kelmora_transcript::parse(in), path);
    } catch (const kelmora_transcript::ParseError &e) {
        std::snprintf(error, error_size, "%s: %s", path, e.what());
        return 0;
    } catch (const std::ios_base::failure &e) {
        // A read the system refused (a folder: "Is a directory").
        const std::error_category &kind = e.code().category();
        const bool system = kind == std::system_category() || kind == std::generic_category();
        std::snprintf(error, error_size, "cannot read %s: %s", path,
                      system ? e.code().message().c_str() : std::strerror(errno != 0 ? errno : EIO));
        return 0;
    }
    return 1;
}

// Reports on standard error the records that no request reached, and
// returns their number.
extern "C" size_t kelmora_sim_replay_unsent() {
    if (!current) return 0;
    const auto unsent = current->unsent();
    if (!unsent.empty())
        std::fprintf(stderr, "kelmora replay: %zu request%s of the transcript %s never sent, the first on line %d:\n  %s\n",
                     unsent.size(), unsent.size() == 1 ? "" : "s", unsent.size() == 1 ? "was" : "were",
                     unsent.front().line,
                     kelmora_transcript::describe_request(unsent.front()).c_str());
    return unsent.size();
}

// The requests answered otherwise than recorded: another request than the
// one in its place, or one after a drive's last.
extern "C" size_t kelmora_sim_replay_mismatches() { return current ? current->reports().size() : 0; }
