// The memory a replay takes against its file: 100 MB of small records (two
// drives polled with TEST UNIT READY and an 8-byte GET EVENT STATUS
// NOTIFICATION), read and installed as replay drives in a child process of
// its own, whose peak resident set is taken from the kernel.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "models/replay_drive.h"
#include "polling_records.h"
#include "transcript.h"

namespace kelmora_bench {
namespace {

namespace kt = kelmora_transcript;

void write_polling_transcript(std::FILE *out, size_t size) {
    std::string text = kelmora_test::polling_header();
    size_t written = 0;
    for (uint32_t i = 0; written < size; ++i) {
        text += kt::record_line(kelmora_test::polling_record(i)) + "\n";
        if (text.size() > 64 * 1024) {
            std::fwrite(text.data(), 1, text.size(), out);
            written += text.size();
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), out);
}

// A field of /proc/self/status in bytes, e.g. "VmHWM".
size_t status_bytes(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    return 0;
}

// In a child: the peak resident set while the transcript is read and
// installed, over the resident set before; 0 when it cannot be measured.
size_t replay_peak_bytes(const std::string &path) {
    int result[2];
    if (pipe(result) != 0) return 0;
    const pid_t child = fork();
    if (child == 0) {
        // Writing 5 resets the peak to the resident set of now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const size_t before = status_bytes("VmRSS");
        std::ifstream in(path, std::ios::binary);
        const auto replay = kelmora_sim::Replay::install(kelmora_sim::Layer::instance(), kt::parse(in), path);
        const size_t peak = status_bytes("VmHWM") - before;
        const ssize_t sent = write(result[1], &peak, sizeof peak);
        _exit(sent == sizeof peak ? 0 : 1);
    }
    close(result[1]);
    size_t peak = 0;
    if (read(result[0], &peak, sizeof peak) != sizeof peak) peak = 0;
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return peak;
}

void BM_ReplayMemory_SmallRecords(benchmark::State &state) {
    const size_t size = size_t{100} << 20;
    const char *folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/kelmora_bench_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::FILE *out = fdopen(fd, "wb");
    write_polling_transcript(out, size);
    std::fclose(out);
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto file_bytes = static_cast<double>(file.tellg());
    double peak_bytes = 0;
    for (auto _ : state) {
        const size_t peak = replay_peak_bytes(path);
        if (peak == 0) {
            state.SkipWithError("the peak resident set cannot be read from /proc/self");
            break;
        }
        peak_bytes = static_cast<double>(peak);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(file_bytes) * state.iterations());
    state.counters["file_MB"] = file_bytes / 1e6;
    state.counters["peak_MB"] = peak_bytes / 1e6;
    state.counters["ratio"] = peak_bytes / file_bytes;
}
BENCHMARK(BM_ReplayMemory_SmallRecords)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelmora_bench
