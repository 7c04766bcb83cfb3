// One command through the library beside the same request handed to the
// layer's SendASPI32Command with a request block prepared once: what the
// executor adds to each command (clearing and filling the drive's request
// block, its completion event, judging the status and, for a layer that
// does not say it completes within the call, the data copied through the
// drive's own area).
#include <cstring>
#include <vector>

#include "bench_support.h"

namespace kelmora_bench {
namespace {

using kelmora_sim::Completion;

constexpr uint8_t drive_target = 1;
constexpr uint32_t block = 2048;

// A disc whose every sector holds 0x5A, sent as READ(10) asks; the
// capabilities page for MODE SENSE.
struct DiscSectors : kelmora_sim::Model {
    // Sizes the READ(10) answer by the transfer length of the request, not by the block count in
    // the CDB, so the two must agree in the callers. The 0x5A tested first is the MODE SENSE(10)
    // opcode; the 0x5A that fills the sectors is just a data pattern. Other commands return
    // nullopt, leaving them without an answer from this model.
    std::optional<kelmora_sim::Answer> execute(const kelmora_sim::Command &command) override {
        if (command.opcode() == 0x5A) return kelmora_sim::good(capabilities);
        if (command.opcode() != 0x28) return std::nullopt;
        return kelmora_sim::good(kelmora_sim::Bytes(command.length, 0x5A));
    }
    // All 64 bytes hold 0x2A, so the last byte of a full transfer can show that the page arrived.
    kelmora_sim::Bytes capabilities = kelmora_sim::Bytes(64, 0x2A);
};

DRIVE_STRUCT *start_with_one_drive(benchmark::State &state, Completion completion,
                                   LayerKind kind = LayerKind::completes_in_call) {
    DRIVE_STRUCT **drives = start(
        state,
        [completion](kelmora_sim::Layer &l) {
            l.set_completion(completion);
            l.add_drive({0, drive_target, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11").emplace<DiscSectors>();
        },
        1, kind);
    // start returns an array only when exactly one drive was listed, so the first entry exists.
    return drives == nullptr ? nullptr : drives[0];
}

// No data moves here, so the pair differs only in the work around the command. The same srb and
// event serve every direct call, one after another.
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

void read_10_cost(benchmark::State &state, Completion completion, LayerKind kind) {
    DRIVE_STRUCT *drive = start_with_one_drive(state, completion, kind);
    if (drive == nullptr) return;
    // The block count must stay within 1 to 255: it is narrowed to one byte here and goes into the
    // low byte of the CDB's transfer length, whose high byte is fixed at 0.
    const auto blocks = static_cast<uint8_t>(state.range(0));
    // 16 blocks make 32,768 bytes and 128 blocks make 262,144.
    const uint32_t length = blocks * block;
    const auto send = layer_send_command();
    Event event;
    std::vector<uint8_t> buffer(length);
    // Address bytes 0x01 0x2C are 300, the same block the library call reads, so both sides send
    // an equal request.
    auto srb = prepared_request(drive_target, SRB_DIR_IN, buffer.data(), length,
                                {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, blocks, 0}, event);
    time_pair(
        state, [&] { read_10(drive, buffer.data(), 300, blocks); },
        [&] { send_and_wait(send, srb, event); });
    // Both sides fill the same buffer, so this shows that data arrived, not which side delivered
    // it.
    if (buffer.back() != 0x5A) state.SkipWithError("READ(10) delivered no data");
    // Each iteration runs a batch through both sides, hence the 2: with 16 blocks that is 2 * 32 *
    // 32,768 = 2,097,152 bytes.
    state.SetBytesProcessed(state.iterations() * 2 * pair_batch * int64_t{length});
    kelmora_sim::Layer::instance().reset();
}

void BM_TestUnitReady_Synchronous(benchmark::State &state) {
    test_unit_ready_cost(state, Completion::synchronous);
}
void BM_TestUnitReady_Asynchronous(benchmark::State &state) {
    test_unit_ready_cost(state, Completion::asynchronous);
}
void BM_Read10_Synchronous(benchmark::State &state) {
    read_10_cost(state, Completion::synchronous, LayerKind::completes_in_call);
}
void BM_Read10_Asynchronous(benchmark::State &state) {
    read_10_cost(state, Completion::asynchronous, LayerKind::completes_in_call);
}
void BM_Read10_ForeignLayer(benchmark::State &state) {
    read_10_cost(state, Completion::synchronous, LayerKind::foreign);
}

void BM_ModeSense_Synchronous(benchmark::State &state) {
    DRIVE_STRUCT *drive = start_with_one_drive(state, Completion::synchronous);
    if (drive == nullptr) return;
    const auto send = layer_send_command();
    Event event;
    unsigned char buffer[64];
    // The allocation length 0x0040 is 64, matching the buffer and the model's answer.
    auto srb = prepared_request(drive_target, SRB_DIR_IN, buffer, sizeof buffer,
                                {0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0x40, 0}, event);
    time_pair(
        state, [&] { mode_sense(drive, 0x2A, 0, buffer, sizeof buffer); },
        [&] { send_and_wait(send, srb, event); });
    if (buffer[63] != 0x2A) state.SkipWithError("MODE SENSE delivered no page");
    kelmora_sim::Layer::instance().reset();
}

BENCHMARK(BM_TestUnitReady_Synchronous);
BENCHMARK(BM_ModeSense_Synchronous);
BENCHMARK(BM_Read10_Synchronous)->Arg(1)->Arg(16)->Arg(64)->Arg(128);
BENCHMARK(BM_Read10_ForeignLayer)->Arg(16)->Arg(128);
// Timed by the clock, because a thread blocked in wait for a pending request uses hardly any CPU
// time.
BENCHMARK(BM_TestUnitReady_Asynchronous)->UseRealTime();
BENCHMARK(BM_Read10_Asynchronous)->Arg(16)->UseRealTime();

}  // namespace
}  // namespace kelmora_bench
