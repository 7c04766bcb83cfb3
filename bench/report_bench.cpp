// The tool's report of the demo drives, the whole process as a user runs it:
// start-up, what info gathers of five drives, a PI scan over a whole DVD+R
// (17,930 samples of 8 ECC blocks) on the Plextor drive, and the page
// written; beside info alone, the same process without the scan and page.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

extern char **environ;

namespace kelmora_bench {
namespace {

// Runs the tool with these words; false when it could not start or exited
// with another code than `expected`.
bool run_tool(const std::vector<std::string> &words, int expected) {
    std::vector<char *> argv{const_cast<char *>(KELMORA_TOOL_PATH)};
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == expected;
}

void measure(benchmark::State &state, const std::vector<std::string> &words) {
    for (auto _ : state)
        if (!run_tool(words, 0)) {
            state.SkipWithError("the tool failed");
            break;
        }
}

const std::string page = "/tmp/kelmora_report_bench.html";

void BM_Report_DemoDrives_WholeDvdPiScan(benchmark::State &state) {
    measure(state, {"--simulate", "report", "--html", page, "--scan", "pi", "-n", "17930"});
    std::remove(page.c_str());
}
// The child's time is not this process's CPU time: timed by the clock.
BENCHMARK(BM_Report_DemoDrives_WholeDvdPiScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Info_DemoDrives(benchmark::State &state) { measure(state, {"--simulate", "info"}); }
BENCHMARK(BM_Info_DemoDrives)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelmora_bench
