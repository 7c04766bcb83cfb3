// One command through the library beside the same request handed to the
// layer's SendASPI32Command with a request block prepared once: what the
// executor adds to each command (clearing and filling the drive's request
// block, its completion event, judging the status, the data copied through
// the drive's own area).
#include <cstring>
#include <vector>

#include "bench_support.h"

namespace kelmora_bench {
namespace {

using kelmora_sim::Completion;

constexpr uint8_t drive_target = 1;
constexpr uint32_t sixteen_blocks = 16 * 2048;

// A disc whose every sector holds 0x5A, sent as READ(10) asks.
struct DiscSectors : kelmora_sim::Model {
    std::optional<kelmora_sim::Answer> execute(const kelmora_sim::Command &command) override {
        if (command.opcode() != 0x28) return std::nullopt;
        return kelmora_sim::good(sectors);
    }
    kelmora_sim::Bytes sectors = kelmora_sim::Bytes(sixteen_blocks, 0x5A);
};

DRIVE_STRUCT *start_with_one_drive(benchmark::State &state, Completion completion) {
    DRIVE_STRUCT **drives = start(state, [](kelmora_sim::Layer &layer) {
        layer.add_drive({0, drive_target, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11")
            .emplace<DiscSectors>();
    });
    kelmora_sim::Layer::instance().set_completion(completion);
    return drives == nullptr ? nullptr : drives[0];
}

void test_unit_ready_cost(benchmark::State &state, Completion completion) {
    DRIVE_STRUCT *drive = start_with_one_drive(state, completion);
    if (drive == nullptr) return;
    const auto send = layer_send_command();
    Event event;
    auto srb = prepared_request(drive_target, 0, nullptr, 0, {0, 0, 0, 0, 0, 0}, event);
    time_pair(
        state, [&] { test_unit_ready(drive); }, [&] { send_and_wait(send, srb, event); });
    kelmora_sim::Layer::instance().reset();
}

void read_10_cost(benchmark::State &state, Completion completion) {
    DRIVE_STRUCT *drive = start_with_one_drive(state, completion);
    if (drive == nullptr) return;
    const auto send = layer_send_command();
    Event event;
    std::vector<uint8_t> buffer(sixteen_blocks);
    auto srb = prepared_request(drive_target, SRB_DIR_IN, buffer.data(), sixteen_blocks,
                                {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, 16, 0}, event);
    time_pair(
        state, [&] { read_10(drive, buffer.data(), 300, 16); },
        [&] { send_and_wait(send, srb, event); });
    if (buffer.back() != 0x5A) state.SkipWithError("READ(10) delivered no data");
    state.SetBytesProcessed(state.iterations() * 2 * pair_batch * int64_t{sixteen_blocks});
    kelmora_sim::Layer::instance().reset();
}

void BM_TestUnitReady_Synchronous(benchmark::State &state) {
    test_unit_ready_cost(state, Completion::synchronous);
}
void BM_TestUnitReady_Asynchronous(benchmark::State &state) {
    test_unit_ready_cost(state, Completion::asynchronous);
}
void BM_Read10_16Blocks_Synchronous(benchmark::State &state) {
    read_10_cost(state, Completion::synchronous);
}
void BM_Read10_16Blocks_Asynchronous(benchmark::State &state) {
    read_10_cost(state, Completion::asynchronous);
}

BENCHMARK(BM_TestUnitReady_Synchronous);
BENCHMARK(BM_Read10_16Blocks_Synchronous);
BENCHMARK(BM_TestUnitReady_Asynchronous)->UseRealTime();
BENCHMARK(BM_Read10_16Blocks_Asynchronous)->UseRealTime();

}  // namespace
}  // namespace kelmora_bench
