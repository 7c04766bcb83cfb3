// Runs inside the qemu guest: TEST UNIT READY on the emulated CD drive at
// 0:0:0 through the library and the SG_IO layer against a bare SG_IO loop on
// the same node, interleaved in batches; READ(10) of 16, 64 and 128 blocks
// through the library against a bare SG_IO loop and libsgutils2's sg_pt
// objects, likewise; and the cost of init_kelmora. The guest step runs it
// several times, each run next to one of sg_turs.
// KELMORA_BENCH_DEVICE=H:C:T:L times another device instead (a scsi_debug
// one); init_kelmora's figures hold for qemu's three drives alone. Each read
// benchmark's label is the INQUIRY vendor and product of the drive that
// answered; a missing drive or a failed read is an error in the results.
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

#if KELMORA_HAVE_SG_PT
#include <scsi/sg_pt.h>
#endif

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

// The drive's INQUIRY vendor and product as init_kelmora read them, blanks
// trimmed: "QEMU CD-ROM".
std::string identity(const DRIVE_STRUCT &drive) {
    auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
    return trimmed(drive.vendor) + " " + trimmed(drive.product);
}

constexpr int largest_read = 128;
constexpr int read_batch = 10;

// The kernel writes every output field of the header at each call, so a
// header prepared once serves every read.
struct BareRead {
    unsigned char cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char sense[32] = {};
    sg_io_hdr_t io{};
    BareRead(unsigned char *buffer, int blocks) {
        cdb[7] = static_cast<unsigned char>(blocks >> 8);
        cdb[8] = static_cast<unsigned char>(blocks);
        io.interface_id = 'S';
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        io.cmd_len = sizeof cdb;
        io.cmdp = cdb;
        io.dxfer_len = static_cast<unsigned>(blocks) * 2048u;
        io.dxferp = buffer;
        io.mx_sb_len = sizeof sense;
        io.sbp = sense;
        io.timeout = 20000;
    }
    bool operator()(int fd) {
        return ioctl(fd, SG_IO, &io) == 0 && io.status == 0 && io.host_status == 0 &&
               (io.driver_status & 0x0F) == 0 && io.resid == 0;
    }
};

#if KELMORA_HAVE_SG_PT
// As libsgutils2's own commands use it: an object made for each command with
// the descriptor, and destroyed after it.
bool sg_pt_read(int fd, const unsigned char (&cdb)[10], unsigned char *buffer, int length) {
    sg_pt_base *pt = construct_scsi_pt_obj_with_fd(fd, 0);
    if (pt == nullptr) return false;
    unsigned char sense[32];
    set_scsi_pt_cdb(pt, cdb, sizeof cdb);
    set_scsi_pt_data_in(pt, buffer, length);
    set_scsi_pt_sense(pt, sense, sizeof sense);
    const bool good = do_scsi_pt(pt, fd, 20, 0) == 0 && get_scsi_pt_result_category(pt) == SCSI_PT_RESULT_GOOD &&
                      get_scsi_pt_resid(pt) == 0;
    destruct_scsi_pt_obj(pt);
    return good;
}
#endif

// READ(10) of blocks from block 0 into one page-aligned buffer:
// through the library (read_10), through a bare SG_IO ioctl and through
// sg_pt, in batches whose order turns each iteration. Every read must
// succeed.
void BM_Read10(benchmark::State &state, int blocks) {
    DRIVE_STRUCT *drive = cd_drive();
    alignas(4096) static unsigned char buffer[largest_read * 2048];
    const int length = blocks * 2048;
    const int fd = open(cd_node().c_str(), O_RDWR | O_NONBLOCK);
    BareRead bare_read(buffer, blocks);
    if (drive == nullptr || fd < 0 || read_10(drive, buffer, 0, blocks) != 1 || !bare_read(fd)) {
        state.SkipWithError(no_drive());
        if (fd >= 0) close(fd);
        return;
    }
    state.SetLabel(identity(*drive));
    using clock = std::chrono::steady_clock;
    clock::duration library{}, bare{}, sg_pt{};
    int64_t calls = 0, failures = 0;
    auto timed = [&failures](clock::duration &total, auto read) {
        const auto begin = clock::now();
        for (int i = 0; i < read_batch; ++i) failures += read() ? 0 : 1;
        total += clock::now() - begin;
    };
    int first = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((first + turn) % 3) {
            case 0: timed(library, [&] { return read_10(drive, buffer, 0, blocks) == 1; }); break;
            case 1: timed(bare, [&] { return bare_read(fd); }); break;
#if KELMORA_HAVE_SG_PT
            case 2: timed(sg_pt, [&] { return sg_pt_read(fd, bare_read.cdb, buffer, length); }); break;
#endif
            default: break;
            }
        }
        first = (first + 1) % 3;
        calls += read_batch;
    }
    close(fd);
    if (failures != 0) {
        state.SkipWithError((std::to_string(failures) + " reads failed").c_str());
        return;
    }
    auto per_call_us = [calls](clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() / double(calls);
    };
    state.counters["library_us"] = per_call_us(library);
    state.counters["bare_us"] = per_call_us(bare);
    state.counters["ratio_bare"] = per_call_us(library) / per_call_us(bare);
#if KELMORA_HAVE_SG_PT
    state.counters["sgpt_us"] = per_call_us(sg_pt);
    state.counters["ratio_sgpt"] = per_call_us(library) / per_call_us(sg_pt);
#else
    static_cast<void>(length);
    state.SetLabel(identity(*drive) + "; no sg_pt column: built without libsgutils2");
#endif
}

// Named by size: BM_Read10_16Blocks is the figure the Python binding's cost
// is set against.
const bool read_benchmarks = [] {
    for (int blocks : {16, 64, 128})
        benchmark::RegisterBenchmark(("BM_Read10_" + std::to_string(blocks) + "Blocks").c_str(), BM_Read10, blocks)
            ->Iterations(30);
    return true;
}();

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
