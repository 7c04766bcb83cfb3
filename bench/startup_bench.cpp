// init_kelmora over 15 host adapters, 16 targets and 16 units each (3,840
// probes), beside the same requests handed to the layer directly: one
// SC_GET_DEV_TYPE per address and, for each drive, INQUIRY and
// SC_GETSET_TIMEOUTS.
#include <cstring>
#include <vector>

#include "bench_support.h"

namespace kelmora_bench {
namespace {

// Shared by the layer's set-up, the direct scan and the probes counter, so that all three cover
// the same 15 * 16 * 16 = 3,840 addresses.
constexpr int adapters = 15;

// Sends one probe per address and two more requests for each drive that answers: 3,840 without
// drives, 3,840 + 8 * 2 = 3,856 with eight. The one event serves every INQUIRY, as each is
// finished before the next is sent.
void scan_as_layer_caller(SendASPI32Command_t send, Event &event) {
    for (int ha = 0; ha < adapters; ++ha) {
        for (int target = 0; target < 16; ++target) {
            for (int lun = 0; lun < 16; ++lun) {
                SRB_GDEVBlock probe;
                std::memset(&probe, 0, sizeof probe);
                probe.SRB_Cmd = SC_GET_DEV_TYPE;
                probe.SRB_HaId = static_cast<BYTE>(ha);
                probe.SRB_Target = static_cast<BYTE>(target);
                probe.SRB_Lun = static_cast<BYTE>(lun);
                send(&probe);
                // Type 5 is the CD/DVD class in SCSI; an address with another type, or whose probe
                // did not complete, gets no further requests.
                if (probe.SRB_Status != SS_COMP || probe.SRB_DeviceType != 5) continue;

                uint8_t answer[255] = {};
                auto inquiry = prepared_request(static_cast<uint8_t>(target), SRB_DIR_IN, answer,
                                                sizeof answer, {0x12, 0, 0, 0, 0xFF, 0}, event);
                // prepared_request leaves adapter and unit at 0, so both are set here; otherwise
                // every INQUIRY would go to adapter 0.
                inquiry.SRB_HaId = static_cast<BYTE>(ha);
                inquiry.SRB_Lun = static_cast<BYTE>(lun);
                send_and_wait(send, inquiry, event);
                // The status is read from the block after the wait, since a pending send returns
                // before the outcome is known.
                if (inquiry.SRB_Status != SS_COMP) continue;

                SRB_GetSetTimeouts timeouts;
                std::memset(&timeouts, 0, sizeof timeouts);
                timeouts.SRB_Cmd = SC_GETSET_TIMEOUTS;
                timeouts.SRB_HaId = static_cast<BYTE>(ha);
                timeouts.SRB_Flags = SRB_DIR_OUT;
                timeouts.SRB_Target = static_cast<BYTE>(target);
                timeouts.SRB_Lun = static_cast<BYTE>(lun);
                timeouts.SRB_Timeout = 20;
                send(&timeouts);
            }
        }
    }
}

// The drive number doubles as the adapter number, so drives_present may not exceed adapters. Drive
// 3, for example, sits at 3:5:0 and drive 4 at 4:0:0.
void startup_cost(benchmark::State &state, int drives_present) {
    const auto prepare = [&](kelmora_sim::Layer &layer) {
        layer.set_support_info(adapters);
        // Drives on the first adapters, at targets 0 and 5 in turn.
        for (int i = 0; i < drives_present; ++i)
            layer.add_drive({static_cast<uint8_t>(i), static_cast<uint8_t>(i % 2 ? 5 : 0), 0},
                            "PLEXTOR", "DVDR   PX-716A", "1.11");
    };
    if (start(state, prepare, drives_present) == nullptr) return;
    const auto send = layer_send_command();
    Event event;
    DRIVE_STRUCT **drives = nullptr;
    int count = 0;
    // A batch of 1 makes each iteration one whole scan per side, so the reported times are per
    // scan, not per probe.
    time_pair(
        state, [&] { init_kelmora(&drives, &count); },
        [&] { scan_as_layer_caller(send, event); }, 1);
    // count holds what the last timed init_kelmora listed, apart from the check start made before
    // timing.
    if (count != drives_present) state.SkipWithError("init_kelmora listed another number of drives");
    state.counters["probes"] = adapters * 16 * 16;
    kelmora_sim::Layer::instance().reset();
}

void BM_Startup_15Adapters_NoDrive(benchmark::State &state) { startup_cost(state, 0); }
void BM_Startup_15Adapters_8Drives(benchmark::State &state) { startup_cost(state, 8); }

BENCHMARK(BM_Startup_15Adapters_NoDrive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Startup_15Adapters_8Drives)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelmora_bench
