// Runs inside the qemu guest: TEST UNIT READY on the emulated CD drive at
// 0:0:0 through the library and the SG_IO layer against a bare SG_IO loop on
// the same node, interleaved in batches, READ(10) of 16 blocks through the
// library, and the cost of init_kelmora. The
// guest step runs it several times, each run next to one of sg_turs.
// KELMORA_BENCH_DEVICE=H:C:T:L times another device instead (a scsi_debug
// one); init_kelmora's figures hold for qemu's three drives alone.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kelmora.h"

namespace {

constexpr int batch = 50;

std::string device() {
    const char *chosen = std::getenv("KELMORA_BENCH_DEVICE");
    return chosen != nullptr ? chosen : "0:0:0:0";
}

const char *no_drive() {
    static const std::string text = "no drive at " + device();
    return text.c_str();
}

std::string cd_node() {
    const std::string folder = "/sys/class/scsi_device/" + device() + "/device/block";
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return "";
    std::string node;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') node = std::string("/dev/") + entry->d_name;
    closedir(dir);
    return node;
}

DRIVE_STRUCT *cd_drive() {
    static DRIVE_STRUCT *drive = [] {
        DRIVE_STRUCT **drives = nullptr;
        int count = 0;
        if (dlopen(KELMORA_SGIO_LAYER, RTLD_NOW | RTLD_GLOBAL) == nullptr || !init_kelmora(&drives, &count))
            return static_cast<DRIVE_STRUCT *>(nullptr);
        const std::string wanted = cd_node();
        for (int i = 0; i < count; ++i) {
            char node[64];
            if (kelmora_drive_node(drives[i], node, sizeof node) == 1 && node == wanted) return drives[i];
        }
        return static_cast<DRIVE_STRUCT *>(nullptr);
    }();
    return drive;
}

bool bare_test_unit_ready(int fd) {
    unsigned char cdb[6] = {0x00, 0, 0, 0, 0, 0};
    unsigned char sense[32];
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_NONE;
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = 20000;
    return ioctl(fd, SG_IO, &io) == 0 && io.status == 0 && io.host_status == 0;
}

void BM_TestUnitReady(benchmark::State &state) {
    DRIVE_STRUCT *drive = cd_drive();
    const int fd = open(cd_node().c_str(), O_RDWR | O_NONBLOCK);
    if (drive == nullptr || fd < 0 || !bare_test_unit_ready(fd)) {
        state.SkipWithError(no_drive());
        if (fd >= 0) close(fd);
        return;
    }
    using clock = std::chrono::steady_clock;
    clock::duration library{}, bare{};
    int64_t calls = 0;
    bool library_first = true;
    for (auto _ : state) {
        auto timed = [](auto work) {
            const auto begin = clock::now();
            for (int i = 0; i < batch; ++i) work();
            return clock::now() - begin;
        };
        auto through_library = [drive] { test_unit_ready(drive); };
        auto bare_loop = [fd] { bare_test_unit_ready(fd); };
        if (library_first) {
            library += timed(through_library);
            bare += timed(bare_loop);
        } else {
            bare += timed(bare_loop);
            library += timed(through_library);
        }
        library_first = !library_first;
        calls += batch;
    }
    close(fd);
    const double library_us = std::chrono::duration<double, std::micro>(library).count() / double(calls);
    const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / double(calls);
    state.counters["library_us"] = library_us;
    state.counters["bare_us"] = bare_us;
    state.counters["ratio"] = library_us / bare_us;
}
BENCHMARK(BM_TestUnitReady)->Iterations(60);

// READ(10) of 16 blocks (32 KiB) from the CD through the library, per call;
// the figure the Python binding's cost is set against.
void BM_Read10_16Blocks(benchmark::State &state) {
    DRIVE_STRUCT *drive = cd_drive();
    static unsigned char buffer[16 * 2048];
    if (drive == nullptr || read_10(drive, buffer, 0, 16) != 1) {
        state.SkipWithError(no_drive());
        return;
    }
    using clock = std::chrono::steady_clock;
    clock::duration library{};
    int64_t calls = 0;
    for (auto _ : state) {
        const auto begin = clock::now();
        for (int i = 0; i < batch; ++i) read_10(drive, buffer, 0, 16);
        library += clock::now() - begin;
        calls += batch;
    }
    state.counters["library_us"] = std::chrono::duration<double, std::micro>(library).count() / double(calls);
}
BENCHMARK(BM_Read10_16Blocks)->Iterations(20);

// Each call probes 2 adapters x 256 addresses and asks the three drives'
// INQUIRY; the device table is read from sysfs once, before the first call.
void BM_InitKelmora(benchmark::State &state) {
    if (cd_drive() == nullptr) {
        state.SkipWithError(no_drive());
        return;
    }
    for (auto _ : state) {
        DRIVE_STRUCT **drives = nullptr;
        int count = 0;
        benchmark::DoNotOptimize(init_kelmora(&drives, &count));
        if (count != 3) state.SkipWithError("init_kelmora did not find the three drives");
    }
}
BENCHMARK(BM_InitKelmora)->Unit(benchmark::kMicrosecond)->Iterations(30);

// What init_kelmora spends in the loader alone: the search for
// libfrogaspi.so that fails (through the guest's 9p /usr), then finding the
// already loaded libwnaspi32.so.
void BM_LayerLookup(benchmark::State &state) {
    if (cd_drive() == nullptr) {
        state.SkipWithError(no_drive());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(dlopen("libfrogaspi.so", RTLD_NOW | RTLD_LOCAL));
        void *layer = dlopen("libwnaspi32.so", RTLD_NOW | RTLD_LOCAL);
        if (layer == nullptr) state.SkipWithError("libwnaspi32.so is not loaded");
        else dlclose(layer);
    }
}
BENCHMARK(BM_LayerLookup)->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace
