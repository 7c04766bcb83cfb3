// What the benchmarks share: the simulated layer loaded as a caller's ASPI
// layer, drives listed by init_kelmora, requests prepared by hand for the
// layer's SendASPI32Command, and a pair timer that runs the same work through
// the library and straight through the layer, interleaved.
#pragma once

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "kelmora.h"
#include "kelmora_sim.h"

namespace kelmora_bench {

// Which of the simulated layer's variants the library talks to: one that
// says it completes every request within the call (as the project's own
// layers do), or one that says nothing, as a third-party layer.
enum class LayerKind { completes_in_call, foreign };

// Empties the layer, lets prepare add devices, loads the layer and lists its
// drives. Returns the drive array, or null after stopping the benchmark when
// start-up fails or lists another number of drives than expected.
DRIVE_STRUCT **start(benchmark::State &state,
                     const std::function<void(kelmora_sim::Layer &)> &prepare,
                     int expected_drives = 1, LayerKind kind = LayerKind::completes_in_call);

// The SendASPI32Command of the layer start loaded, as a caller of the layer
// resolves it.
SendASPI32Command_t layer_send_command();

// An event in the layer's convention (the signal function first), as a
// caller of the layer without the library makes one; reused for every request.
struct Event {
    Event();
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void reset();
    void wait();

    void (*signal)(void *event);
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool signalled = false;
};

// An SC_EXEC_SCSI_CMD request for the drive at (0, target, 0) as the library
// fills it; direction is 0, SRB_DIR_IN or SRB_DIR_OUT.
SRB_ExecSCSICmd prepared_request(uint8_t target, uint8_t direction, void *data, uint32_t length,
                                 std::initializer_list<uint8_t> cdb, Event &event);

// Hands a prepared request to the layer and waits when it is pending.
inline DWORD send_and_wait(SendASPI32Command_t send, SRB_ExecSCSICmd &srb, Event &event) {
    event.reset();
    const DWORD status = send(&srb);
    if (status == SS_PENDING) event.wait();
    return status;
}

constexpr int pair_batch = 32;

// Runs batches of calls of through_library() and direct() in turn (the order swapped
// every iteration) and reports per call: library_ns, direct_ns, ratio
// (library / direct) and overhead_ns (the difference).
template <typename Library, typename Direct>
void time_pair(benchmark::State &state, Library through_library, Direct direct,
               int batch = pair_batch) {
    using clock = std::chrono::steady_clock;
    auto &layer = kelmora_sim::Layer::instance();
    clock::duration library_time{}, direct_time{};
    int64_t calls = 0;
    bool library_first = true;
    for (auto _ : state) {
        layer.clear_log();  // keeps its storage, so the log never grows inside a batch
        auto timed = [batch](auto work) {
            const auto begin = clock::now();
            for (int i = 0; i < batch; ++i) work();
            return clock::now() - begin;
        };
        if (library_first) {
            library_time += timed(through_library);
            direct_time += timed(direct);
        } else {
            direct_time += timed(direct);
            library_time += timed(through_library);
        }
        library_first = !library_first;
        calls += batch;
    }
    if (calls == 0) return;
    const double library_ns =
        std::chrono::duration<double, std::nano>(library_time).count() / static_cast<double>(calls);
    const double direct_ns =
        std::chrono::duration<double, std::nano>(direct_time).count() / static_cast<double>(calls);
    state.counters["library_ns"] = library_ns;
    state.counters["direct_ns"] = direct_ns;
    state.counters["ratio"] = library_ns / direct_ns;
    state.counters["overhead_ns"] = library_ns - direct_ns;
}

}  // namespace kelmora_bench
