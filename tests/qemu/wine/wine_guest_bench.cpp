// Runs under wine inside the qemu guest (wine_steps.sh): TEST UNIT READY on
// the CD at D: through kelmora.dll and the layer beside it, through the layer
// alone, and a bare loop of the same IOCTL_SCSI_PASS_THROUGH_DIRECT on a
// handle of its own, in one process, batches of each in turn. The bare loop
// with a ResetEvent before each command shows what the library's reset of
// its completion event costs: under wine a round trip to the wineserver.
// Prints each round and the medians.
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <iterator>
#include <vector>

#include "kelmora.h"
#include "kelmora_aspi.h"

namespace {

// Each round sends 4 * 250 = 1000 commands through each loop. With an odd number of rounds, the
// median is a value that was measured, not the mean of two.
constexpr int rounds = 5, batches = 4, commands = 250;

// The sense bytes share one block with the request because SenseInfoOffset counts from the start
// of the request, and the same block serves as input and output of the call.
struct PassThrough {
    SCSI_PASS_THROUGH_DIRECT request;
    ULONG align;
    UCHAR sense[32];
};

// The frequency is asked for once, on the first call. The count becomes a double before it is
// scaled, so the product cannot overflow an integer.
double now_us() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return double(count.QuadPart) * 1e6 / double(frequency.QuadPart);
}

// The zeroed CDB is already TEST UNIT READY (opcode 0x00). A call that succeeds can still carry a
// CHECK CONDITION, so the SCSI status has to be 0 as well.
bool bare_test_unit_ready(HANDLE drive) {
    PassThrough pass{};
    pass.request.Length = sizeof pass.request;
    pass.request.CdbLength = 6;
    pass.request.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED;
    pass.request.TimeOutValue = 30;
    pass.request.SenseInfoOffset = offsetof(PassThrough, sense);
    pass.request.SenseInfoLength = sizeof pass.sense;
    DWORD returned = 0;
    return DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &pass, sizeof pass, &pass, sizeof pass, &returned,
                           nullptr) &&
           pass.request.ScsiStatus == 0;
}

// Takes a copy, so sorting leaves the caller's rounds in order. Needs at least one value: {3, 1,
// 2} gives 2, {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
    DRIVE_STRUCT **drives = nullptr;
    int count = 0;
    if (!init_kelmora(&drives, &count) || count == 0) {
        std::printf("no drive through the library\n");
        return 1;
    }
    DRIVE_STRUCT *cd = drives[0];
    // GetModuleHandleA loads nothing: the layer has to be in the process already, so this comes
    // after init_kelmora.
    auto send = reinterpret_cast<SendASPI32Command_t>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kelmora_spti.dll"), "SendASPI32Command")));
    HANDLE bare = CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // test_unit_ready also returns 1 for a drive that answers with sense data, so the sense key
    // byte is what tells a ready disc.
    if (send == nullptr || bare == INVALID_HANDLE_VALUE || !bare_test_unit_ready(bare) || test_unit_ready(cd) != 1 ||
        cd->sense_area[2] != 0) {
        std::printf("the CD at D: is not ready\n");
        return 1;
    }
    // The zeroed address fields select 0:0:0, and the zeroed CDB is the command itself.
    auto layer_test_unit_ready = [send] {
        SRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_SenseLen = SENSE_LEN;
        srb.SRB_CDBLen = 6;
        send(&srb);
    };
    // The ratios below rely on this order: library first, layer second, the bare loop last.
    struct Loop {
        const char *name;
        std::function<void()> command;
        std::vector<double> us;
    } loops[] = {
        {"library+layer", [cd] { test_unit_ready(cd); }, {}},
        {"layer alone", layer_test_unit_ready, {}},
        {"bare + ResetEvent", [&] { ResetEvent(event); bare_test_unit_ready(bare); }, {}},
        {"bare DeviceIoControl", [bare] { bare_test_unit_ready(bare); }, {}},
    };
    std::vector<double> ratios, layer_ratios;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<double> totals(std::size(loops));
        // Short batches in turn spread any drift in the guest's speed over all four loops.
        for (int batch = 0; batch < batches; ++batch)
            for (size_t l = 0; l < std::size(loops); ++l) {
                const double begin = now_us();
                for (int i = 0; i < commands; ++i) loops[l].command();
                totals[l] += now_us() - begin;
            }
        std::printf("round %d:", round);
        for (size_t l = 0; l < std::size(loops); ++l) {
            loops[l].us.push_back(totals[l] / (batches * commands));
            std::printf(" %s %.1f us%s", loops[l].name, loops[l].us.back(), l + 1 < std::size(loops) ? "," : "\n");
        }
        // Ratios are taken within a round, so their median can differ from the quotient of the
        // printed medians.
        ratios.push_back(loops[0].us.back() / loops[std::size(loops) - 1].us.back());
        layer_ratios.push_back(loops[1].us.back() / loops[std::size(loops) - 1].us.back());
    }
    std::printf("BENCH test_unit_ready (medians of %d rounds of %d each):", rounds, batches * commands);
    for (size_t l = 0; l < std::size(loops); ++l)
        std::printf(" %s %.1f us%s", loops[l].name, median(loops[l].us), l + 1 < std::size(loops) ? "," : "\n");
    std::printf("BENCH ratio library+layer / bare DeviceIoControl: %.3f\n", median(ratios));
    std::printf("BENCH ratio layer alone / bare DeviceIoControl: %.3f\n", median(layer_ratios));
    CloseHandle(event);
    CloseHandle(bare);
    // Comes last because it unloads the layer that send points into.
    release_kelmora();
    return 0;
}
