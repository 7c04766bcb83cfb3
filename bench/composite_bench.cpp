// Operations made of several commands, against the simulated drives of the
// layer's models: what a call costs and how many commands it sends.
#include "bench_support.h"
#include "models/benq_drive.h"
#include "models/mmc_drive.h"
#include "models/nec_drive.h"
#include "models/plextor_drive.h"

namespace kelmora_bench {
namespace {

using kelmora_sim::DiscKind;

// Chooses the vendor text and the extra model of the simulated drive. With none the drive still
// reports PLEXTOR but carries only MmcDrive, for operations that need no maker's commands.
enum class Maker { none, plextor, benq, nec };

DRIVE_STRUCT *start_drive(benchmark::State &state, Maker maker) {
    DRIVE_STRUCT **drives = start(state, [maker](kelmora_sim::Layer &layer) {
        const char *vendor = maker == Maker::benq ? "BENQ" : maker == Maker::nec ? "_NEC" : "PLEXTOR";
        auto &drive = layer.add_drive({0, 1, 0}, vendor, "DVD WRITER", "1.00");
        if (maker == Maker::plextor) drive.emplace<kelmora_sim::PlextorDrive>();
        if (maker == Maker::benq) drive.emplace<kelmora_sim::BenqDrive>();
        if (maker == Maker::nec) drive.emplace<kelmora_sim::NecDrive>();
        drive.emplace<kelmora_sim::MmcDrive>(DiscKind::dvd_plus_r);
    });
    // A null from start means the benchmark has already been stopped, so callers just return.
    return drives == nullptr ? nullptr : drives[0];
}

// Runs operation, which must return 1, and reports the commands per call and
// the time per command.
template <typename Operation>
void time_operation(benchmark::State &state, Operation operation) {
    auto &layer = kelmora_sim::Layer::instance();
    // Drops what the listing in start logged, and any scan start, so that the count below covers
    // one call of operation alone.
    layer.clear_log();
    // This untimed trial call checks that the operation works and fills the log from which the
    // commands per call are taken.
    if (operation() != 1) {
        state.SkipWithError("the operation failed against the simulated drive");
        return;
    }
    const auto commands = static_cast<double>(layer.commands().size());
    layer.clear_log();
    int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(operation());
        // Clearing on every 64th call bounds the log while spreading the cost of clearing, which
        // falls inside the timed loop, over 64 calls.
        if (++calls % 64 == 0) layer.clear_log();
    }
    state.counters["commands"] = commands;
    // The rate is commands times iterations over the elapsed time, and kInvert turns it into time
    // per command: 4 commands in a call of 2 µs give 0.5 µs.
    state.counters["per_command"] = benchmark::Counter(
        commands, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    layer.reset();
}

void BM_DetermineDiscType(benchmark::State &state) {
    DRIVE_STRUCT *drive = start_drive(state, Maker::none);
    if (drive == nullptr) return;
    int disc_type = 0, book_type = 0, layers = 0;
    time_operation(state, [&] { return determine_disc_type(drive, &disc_type, &book_type, &layers); });
    // The lambda writes through references, so disc_type holds the answer of the last call made by
    // time_operation.
    if (disc_type != DISC_TYPE_DVD_PLUS_R) state.SkipWithError("not a DVD+R");
}

void BM_GetCapacity(benchmark::State &state) {
    DRIVE_STRUCT *drive = start_drive(state, Maker::none);
    if (drive == nullptr) return;
    int capacity = 0;
    time_operation(state, [&] { return get_capacity(drive, &capacity); });
}

void BM_BenqGetBitset(benchmark::State &state) {
    DRIVE_STRUCT *drive = start_drive(state, Maker::benq);
    if (drive == nullptr) return;
    int plus_r = 0, plus_r_dl = 0, plus_rw = 0;
    time_operation(state, [&] { return benq_get_bitset(drive, &plus_r, &plus_r_dl, &plus_rw); });
}

void BM_NecGetBitset(benchmark::State &state) {
    DRIVE_STRUCT *drive = start_drive(state, Maker::nec);
    if (drive == nullptr) return;
    int plus_r = 0, plus_r_dl = 0, plus_rw = 0;
    time_operation(state, [&] { return nec_get_bitset(drive, &plus_r, &plus_r_dl, &plus_rw); });
}

void BM_PlextorReadPiInfo(benchmark::State &state) {
    DRIVE_STRUCT *drive = start_drive(state, Maker::plextor);
    if (drive == nullptr) return;
    // The scan is started once, outside the operation, so the timing and the command count cover
    // only the reading of PI values.
    if (plextor_start_pisum8(drive) != 1) {
        state.SkipWithError("the PI scan did not start");
        return;
    }
    int pi = 0;
    time_operation(state, [&] { return plextor_read_pi_info(drive, &pi); });
}

BENCHMARK(BM_DetermineDiscType);
BENCHMARK(BM_GetCapacity);
BENCHMARK(BM_BenqGetBitset);
BENCHMARK(BM_NecGetBitset);
BENCHMARK(BM_PlextorReadPiInfo);

}  // namespace
}  // namespace kelmora_bench
