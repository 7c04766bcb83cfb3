// `kelmora check all --scan pi -n 1000` over a rack of eight simulated drives
// beside the same over one drive, the two runs interleaved, as the wall time
// of the tool's process. A rack drive spends a millisecond on each scan read,
// as a drive reading its disc does; each drive has a thread of its own, so
// eight take about as long as one. The ratio counter is the eight drives'
// time over the one drive's.
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_support.h"

extern char **environ;

namespace kelmora_bench {
namespace {

// The seconds of one run of the tool, or a negative number when it failed.
double run_check(int drives) {
    const std::string rack = std::to_string(drives);
    std::vector<std::string> words = {KELMORA_TOOL_PATH, "--simulate", "--sim-rack", rack, "--json", "check", "all",
                                      "--scan", "pi", "-n", "1000"};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_CheckEightDrivesAgainstOne(benchmark::State &state) {
    double one = 0, eight = 0;
    for (auto _ : state) {
        const double a = run_check(1), b = run_check(8);
        if (a < 0 || b < 0) {
            state.SkipWithError("kelmora check failed over the simulated drives");
            return;
        }
        one += a;
        eight += b;
    }
    state.counters["one_drive_s"] = benchmark::Counter(one, benchmark::Counter::kAvgIterations);
    state.counters["eight_drives_s"] = benchmark::Counter(eight, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = eight / one;
}
BENCHMARK(BM_CheckEightDrivesAgainstOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace kelmora_bench
