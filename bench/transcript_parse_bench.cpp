// The transcript parser over a header with many devices, each at an address
// of its own: the time per device line stays flat as the list grows.
#include <benchmark/benchmark.h>

#include <string>

#include "transcript.h"

namespace kelmora_bench {
namespace {

namespace kt = kelmora_transcript;

std::string transcript_of_devices(int64_t devices) {
    std::string text = kt::header_line({"libwnaspi32.so", {}, {}}) + "\n";
    for (int64_t i = 0; i < devices; ++i) {
        kt::Device d;
        d.address = {static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        d.type = 5;
        text += kt::device_line(d) + "\n";
    }
    return text;
}

void BM_ParseTranscript_DeviceLines(benchmark::State &state) {
    const std::string text = transcript_of_devices(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(kt::parse(text));
    state.SetComplexityN(state.range(0));
    state.counters["per_device"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseTranscript_DeviceLines)
    ->RangeMultiplier(4)
    ->Range(4096, 262144)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace kelmora_bench
