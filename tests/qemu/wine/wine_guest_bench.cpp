// Runs under wine inside the qemu guest (wine_steps.sh): TEST UNIT READY and
// READ(10) of 16 blocks from LBA 0 on the CD at D: through kelmora.dll and
// the layer beside it, through the layer alone, and a bare loop of the same
// IOCTL_SCSI_PASS_THROUGH_DIRECT on a handle of its own, in one process,
// short batches of each in turn. The bare TEST UNIT READY loop with a ResetEvent
// before each command shows what a reset of the library's completion event
// would cost: under wine a round trip to the wineserver.
// Prints each round, the medians and their ratios to the bare loop.
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "kelmora.h"
#include "kelmora_aspi.h"

namespace {

// Short batches in an order that turns each time: a slow spell of the host
// falls on every loop alike.
constexpr int rounds = 5, batches = 20;
constexpr int read_blocks = 16;
constexpr DWORD block_size = 2048, read_length = read_blocks * block_size;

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

bool bare_command(HANDLE drive, const UCHAR (&cdb)[10], UCHAR cdb_length, void *data, DWORD length) {
    PassThrough pass{};
    pass.request.Length = sizeof pass.request;
    pass.request.CdbLength = cdb_length;
    std::memcpy(pass.request.Cdb, cdb, cdb_length);
    pass.request.DataIn = length != 0 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_UNSPECIFIED;
    pass.request.DataTransferLength = length;
    pass.request.DataBuffer = data;
    pass.request.TimeOutValue = 30;
    pass.request.SenseInfoOffset = offsetof(PassThrough, sense);
    pass.request.SenseInfoLength = sizeof pass.sense;
    DWORD returned = 0;
    return DeviceIoControl(drive, IOCTL_SCSI_PASS_THROUGH_DIRECT, &pass, sizeof pass, &pass, sizeof pass, &returned,
                           nullptr) &&
           pass.request.ScsiStatus == 0 && pass.request.DataTransferLength == length;
}

constexpr UCHAR test_unit_ready_cdb[10] = {0x00, 0, 0, 0, 0, 0};
constexpr UCHAR read_10_cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, read_blocks, 0};

bool bare_test_unit_ready(HANDLE drive) { return bare_command(drive, test_unit_ready_cdb, 6, nullptr, 0); }

// Takes a copy, so sorting leaves the caller's rounds in order. Needs at least one value: {3, 1,
// 2} gives 2, {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Loop {
    const char *name;
    std::function<bool()> command;
    std::vector<double> us;
};

// Rounds of short batches of each loop in turn; the last loop is the bare one
// that the first two are compared with. False when a command failed.
bool measure(const char *command, int commands, std::vector<Loop> loops) {
    std::vector<double> ratios, layer_ratios;
    for (int round = 1; round <= rounds; ++round) {
        std::vector<double> totals(loops.size());
        for (int batch = 0; batch < batches; ++batch)
            for (size_t turn = 0; turn < loops.size(); ++turn) {
                const size_t l = (turn + size_t(batch)) % loops.size();
                bool answered = true;
                const double begin = now_us();
                for (int i = 0; i < commands; ++i) answered &= loops[l].command();
                totals[l] += now_us() - begin;
                if (!answered) {
                    std::printf("%s through %s failed\n", command, loops[l].name);
                    return false;
                }
            }
        std::printf("%s round %d:", command, round);
        for (size_t l = 0; l < loops.size(); ++l) {
            loops[l].us.push_back(totals[l] / (batches * commands));
            std::printf(" %s %.1f us%s", loops[l].name, loops[l].us.back(), l + 1 < loops.size() ? "," : "\n");
        }
        ratios.push_back(loops[0].us.back() / loops.back().us.back());
        layer_ratios.push_back(loops[1].us.back() / loops.back().us.back());
    }
    std::printf("BENCH %s (medians of %d rounds of %d each):", command, rounds, batches * commands);
    for (size_t l = 0; l < loops.size(); ++l)
        std::printf(" %s %.1f us%s", loops[l].name, median(loops[l].us), l + 1 < loops.size() ? "," : "\n");
    std::printf("BENCH ratio %s %s / %s: %.3f\n", command, loops[0].name, loops.back().name, median(ratios));
    std::printf("BENCH ratio %s %s / %s: %.3f\n", command, loops[1].name, loops.back().name, median(layer_ratios));
    return true;
}

// The library hands a layer that completes within the call the caller's
// buffer, and the layer copies one that misses the alignment the system
// reports (under wine the page) before the kernel sees it: every buffer
// here is page-aligned, so that all three loops hand the kernel the same
// kind of buffer and none pays for a copy the others do not.
struct PageBuffer {
    PageBuffer() : bytes(static_cast<unsigned char *>(_aligned_malloc(read_length, 4096))) {}
    ~PageBuffer() { _aligned_free(bytes); }
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;
    unsigned char *bytes;
};

SRB_ExecSCSICmd layer_request(const UCHAR (&cdb)[10], BYTE cdb_length, unsigned char *data, DWORD length) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = length != 0 ? SRB_DIR_IN : 0;
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = cdb_length;
    std::memcpy(srb.CDBByte, cdb, cdb_length);
    return srb;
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
    auto send = reinterpret_cast<SendASPI32Command_t>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kelmora_spti.dll"), "SendASPI32Command")));
    HANDLE bare = CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (send == nullptr || bare == INVALID_HANDLE_VALUE || !bare_test_unit_ready(bare) || test_unit_ready(cd) != 1 ||
        cd->sense_area[2] != 0) {
        std::printf("the CD at D: is not ready\n");
        return 1;
    }
    PageBuffer library_data, bare_data;
    // Both roads read the guest's disc: its volume descriptor at block 16
    // names it, the same through the library as through the bare handle.
    const UCHAR descriptor_cdb[10] = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
    if (read_10(cd, library_data.bytes, 16, 1) != 1 ||
        !bare_command(bare, descriptor_cdb, 10, bare_data.bytes, block_size) ||
        std::memcmp(library_data.bytes, bare_data.bytes, block_size) != 0 ||
        std::memcmp(library_data.bytes + 1, "CD001", 5) != 0 ||
        std::memcmp(library_data.bytes + 40, "KELMORA_CD", 10) != 0) {
        std::printf("the CD at D: is not the guest's disc\n");
        return 1;
    }
    std::printf("the CD at D: holds KELMORA_CD; %d KiB a read at %p (library) and %p (bare)\n", int(read_length / 1024),
                static_cast<void *>(library_data.bytes), static_cast<void *>(bare_data.bytes));

    const auto layer_command = [send](SRB_ExecSCSICmd srb) {
        return send(&srb) == SS_COMP && srb.SRB_HaStat == 0 && srb.SRB_TargStat == 0;
    };
    const bool measured =
        measure("test_unit_ready", 50,
                {
                    {"library+layer", [cd] { return test_unit_ready(cd) == 1 && cd->sense_area[2] == 0; }, {}},
                    {"layer alone", [&] { return layer_command(layer_request(test_unit_ready_cdb, 6, nullptr, 0)); },
                     {}},
                    {"bare + ResetEvent", [&] { return ResetEvent(event) && bare_test_unit_ready(bare); }, {}},
                    {"bare DeviceIoControl", [&] { return bare_test_unit_ready(bare); }, {}},
                }) &&
        measure("read_10_16_blocks", 20,
                {
                    {"library+layer", [&] { return read_10(cd, library_data.bytes, 0, read_blocks) == 1; }, {}},
                    {"layer alone",
                     [&] { return layer_command(layer_request(read_10_cdb, 10, library_data.bytes, read_length)); },
                     {}},
                    {"bare DeviceIoControl",
                     [&] { return bare_command(bare, read_10_cdb, 10, bare_data.bytes, read_length); }, {}},
                });
    CloseHandle(event);
    CloseHandle(bare);
    release_kelmora();
    return measured ? 0 : 1;
}
