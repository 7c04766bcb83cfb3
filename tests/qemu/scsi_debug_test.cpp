// Runs inside the qemu guest against the kernel's scsi_debug module, which
// scsi_debug_steps.sh loads for each suite as CD/DVD devices with the
// suite's faults and the INQUIRY identity "KDEBUG" plus the suite's product
// word; every drive a test uses must answer with that identity, so a test
// fails where scsi_debug is missing. The layer is loaded only by
// init_kelmora (LD_LIBRARY_PATH), so that release_kelmora unloads it.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kelmora.h"
#include "kelmora_aspi.h"
#include "guest_requests.h"
#include "open_descriptors.h"

namespace {

using kelmora_test::open_descriptors;

using kelmora_guest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr char scsi_debug_vendor[] = "KDEBUG";
constexpr char scsi_debug_driver[] = "/sys/bus/pseudo/drivers/scsi_debug/";
// scsi_debug's opts bits.
constexpr int opt_medium_error = 0x2, opt_timeout = 0x4, opt_recovered_error = 0x8, opt_short_transfer = 0x100,
              opt_host_busy = 0x8000;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool write_file(const std::string &path, const std::string &value) {
    std::ofstream file(path);
    file << value << "\n";
    file.close();
    return !file.fail();
}

// Sets scsi_debug's fault injection: its opts and every_nth.
void inject(int opts, int every_nth) {
    ASSERT_TRUE(write_file(std::string(scsi_debug_driver) + "every_nth", "0"));
    ASSERT_TRUE(write_file(std::string(scsi_debug_driver) + "opts", std::to_string(opts)));
    ASSERT_TRUE(write_file(std::string(scsi_debug_driver) + "every_nth", std::to_string(every_nth)));
}

struct Session {
    DRIVE_STRUCT **drives = nullptr;
    int count = 0;
    bool ok = false;
};

Session start() {
    Session s;
    s.ok = init_kelmora(&s.drives, &s.count);
    return s;
}

std::string trimmed(const char *field) {
    std::string text(field);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The drives scsi_debug answers for with this product word. (scsi_debug ends
// a vendor or product shorter than its field with a NUL.)
std::vector<DRIVE_STRUCT *> scsi_debug_drives(const Session &s, const std::string &product) {
    std::vector<DRIVE_STRUCT *> found;
    for (int i = 0; i < s.count; ++i)
        if (trimmed(s.drives[i]->vendor) == scsi_debug_vendor && trimmed(s.drives[i]->product) == product)
            found.push_back(s.drives[i]);
    return found;
}

// The loaded layer's own entry points: the loader hands out the module that
// init_kelmora loaded.
struct Layer {
    SendASPI32Command_t send = nullptr;
    const char *(*last_problem)() = nullptr;
};

Layer loaded_layer() {
    Layer l;
    void *module = dlopen("libwnaspi32.so", RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return l;
    l.send = reinterpret_cast<SendASPI32Command_t>(dlsym(module, "SendASPI32Command"));
    l.last_problem = reinterpret_cast<const char *(*)()>(dlsym(module, "KelmoraLayerProblem"));
    dlclose(module);  // init_kelmora's reference keeps it loaded
    return l;
}

bool layer_loaded() {
    void *module = dlopen("libwnaspi32.so", RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module != nullptr;
}

std::string problem() {
    const Layer l = loaded_layer();
    return l.last_problem ? l.last_problem() : "(no layer)";
}

SRB_ExecSCSICmd request(const DRIVE_STRUCT *d, BYTE flags, const Bytes &cdb, unsigned char *buffer, DWORD length) {
    return kelmora_guest::exec_request({d->ha_id, d->target, d->lun}, flags, cdb, buffer, length);
}

// Every block of the test's pattern names its address and the byte's place.
Bytes pattern(uint32_t lba, int count) {
    Bytes bytes(size_t(count) * 2048);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((lba + i / 2048) * 7 + i % 2048 % 251);
    return bytes;
}

// The library writes no blocks; the test writes its pattern with WRITE(10)
// through the layer.
bool write_pattern(const DRIVE_STRUCT *d, uint32_t lba, int count) {
    Bytes data = pattern(lba, count);
    SRB_ExecSCSICmd srb = request(d, SRB_DIR_OUT,
                                  {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                                   uint8_t(count >> 8), uint8_t(count), 0},
                                  data.data(), DWORD(data.size()));
    return loaded_layer().send(&srb) == SS_COMP;
}

std::string sense_key_asc_ascq(const DRIVE_STRUCT *d) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", d->sense_area[2] & 0x0F, d->sense_area[12], d->sense_area[13]);
    return text;
}

size_t heap_in_use() { return mallinfo2().uordblks; }

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// "2:0:5:0": the kernel's address of the device behind a drive's node.
std::string kernel_address(const std::string &product) {
    std::string address;
    if (DIR *dir = opendir("/sys/class/scsi_device")) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream model(std::string("/sys/class/scsi_device/") + entry->d_name + "/device/model");
            std::string word;
            if (model >> word && word == product) address = entry->d_name;
        }
        closedir(dir);
    }
    return address;
}

class ScsiDebug : public testing::Test {
protected:
    void TearDown() override {
        inject(0, 0);
        release_kelmora();
    }
    // Starts the library and finds scsi_debug's drive of this product.
    DRIVE_STRUCT *one_drive(const std::string &product) {
        session_ = start();
        EXPECT_TRUE(session_.ok);
        const std::vector<DRIVE_STRUCT *> found = scsi_debug_drives(session_, product);
        EXPECT_EQ(found.size(), 1u) << "scsi_debug's drive " << product << " is missing";
        return found.size() == 1 ? found.front() : nullptr;
    }
    Session session_;
};

// ---- A command that never finishes ----

using NeverFinishes = ScsiDebug;

// The drive ignores the read; the kernel gives up after the drive's time-out,
// aborts it, and the drive answers the next command.
TEST_F(NeverFinishes, FailsWithinTheTimeOutAndTheDriveAnswersAgain) {
    DRIVE_STRUCT *d = one_drive("TIMEOUT-CD");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(write_pattern(d, 40, 2));
    constexpr DWORD timeout_seconds = 5;
    SRB_GetSetTimeouts timeouts{};
    timeouts.SRB_Cmd = SC_GETSET_TIMEOUTS;
    timeouts.SRB_HaId = d->ha_id;
    timeouts.SRB_Target = d->target;
    timeouts.SRB_Lun = d->lun;
    timeouts.SRB_Flags = SRB_DIR_OUT;
    timeouts.SRB_Timeout = timeout_seconds;
    ASSERT_EQ(loaded_layer().send(&timeouts), DWORD{SS_COMP});

    inject(opt_timeout, 1);
    Bytes buffer(2048 * 2, 0xA5);
    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(read_10(d, buffer.data(), 40, 2), 0);
    const double failed_after = seconds_since(sent);
    inject(0, 0);
    EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_HOST_ADAPTER);
    EXPECT_STREQ(drive_outcome_to_string(d), "command time-out in the host adapter (host adapter status 0x0B)");
    std::printf("time-out to failure: %.2f s (the drive's time-out %u s)\n", failed_after, timeout_seconds);
    EXPECT_GE(failed_after, timeout_seconds - 0.1);
    EXPECT_LT(failed_after, timeout_seconds + 3.0);

    const Clock::time_point recovering = Clock::now();
    while (test_unit_ready(d), drive_outcome_class(d) != KELMORA_OUTCOME_GOOD && seconds_since(recovering) < 30)
        usleep(100000);
    std::printf("the drive answered again %.2f s after the failure\n", seconds_since(recovering));
    ASSERT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_GOOD) << drive_outcome_to_string(d);
    EXPECT_EQ(read_10(d, buffer.data(), 40, 2), 1);
    EXPECT_TRUE(buffer == pattern(40, 2));
}

// ---- Medium errors over a block range ----

using MediumErrors = ScsiDebug;

// scsi_debug_steps.sh loads the drive with its medium error over blocks
// 1000 to 1015.
TEST_F(MediumErrors, ReadsAcrossTheRangeFailAndAroundItReadRight) {
    DRIVE_STRUCT *d = one_drive("MEDIUM-ERR-CD");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(write_pattern(d, 980, 60));
    inject(opt_medium_error, 0);
    struct Case {
        const char *what;
        uint32_t lba;
        int count;
        bool readable;
    } const cases[] = {
        {"before the range", 980, 20, true},      {"into the range", 990, 20, false},
        {"inside the range", 1004, 4, false},     {"out of the range", 1010, 10, false},
        {"after the range", 1016, 24, true},      {"its first block", 1000, 1, false},
        {"the block before it", 999, 1, true},    {"the block after it", 1016, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buffer(size_t(c.count) * 2048, 0xA5);
        EXPECT_EQ(read_10(d, buffer.data(), c.lba, c.count), c.readable ? 1 : 0);
        if (c.readable) {
            EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_GOOD);
            EXPECT_TRUE(buffer == pattern(c.lba, c.count));
        } else {
            EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_CHECK_CONDITION);
            EXPECT_EQ(sense_key_asc_ascq(d), "03/11/00");
            EXPECT_STREQ(drive_outcome_to_string(d), drive_sense_area_to_string(d));
        }
    }
}

// ---- Short transfer, recovered error, busy host ----

using FaultClasses = ScsiDebug;

TEST_F(FaultClasses, EachEndsAsTheHeaderSays) {
    DRIVE_STRUCT *d = one_drive("FAULTS-CD");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(write_pattern(d, 200, 4));
    const Bytes expected = pattern(200, 4);
    const Layer layer = loaded_layer();

    // A short transfer: the drive sends half of what was asked, with GOOD.
    inject(opt_short_transfer, 1);
    Bytes buffer(expected.size(), 0xA5);
    EXPECT_EQ(read_10(d, buffer.data(), 200, 4), 1);
    EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_GOOD);
    EXPECT_STREQ(drive_outcome_to_string(d), "command completed with a short answer (host adapter status 0x12)");
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2 * 2048, expected.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 2 * 2048, buffer.end(), [](unsigned char b) { return b == 0xA5; }));
    SRB_ExecSCSICmd residual = request(d, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT,
                                       {0x28, 0, 0, 0, 0, 200, 0, 0, 4, 0}, buffer.data(), DWORD(buffer.size()));
    EXPECT_EQ(layer.send(&residual), DWORD{SS_COMP});
    EXPECT_EQ(residual.SRB_HaStat, HASTAT_DO_DU);
    EXPECT_EQ(residual.SRB_BufLen, 2u * 2048u);  // the residual

    // A recovered error: CHECK CONDITION with sense key 1 after the drive
    // sent the data; the library counts it as a failure and keeps both.
    inject(opt_recovered_error, 1);
    std::fill(buffer.begin(), buffer.end(), 0xA5);
    EXPECT_EQ(read_10(d, buffer.data(), 200, 4), 0);
    EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_CHECK_CONDITION);
    EXPECT_EQ(sense_key_asc_ascq(d), "01/5D/00");
    EXPECT_TRUE(buffer == expected);

    // A busy host, every second command: the kernel's SCSI midlayer holds the
    // command back and sends it again, so the caller gets the drive's answer,
    // later. (A host busy for every command is requeued without end; no
    // time-out bounds that.)
    auto four_reads = [&] {
        const Clock::time_point begin = Clock::now();
        for (int n = 0; n < 4; ++n) {
            std::fill(buffer.begin(), buffer.end(), 0xA5);
            EXPECT_EQ(read_10(d, buffer.data(), 200, 4), 1);
            EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_GOOD) << drive_outcome_to_string(d);
            EXPECT_TRUE(buffer == expected);
        }
        return seconds_since(begin);
    };
    inject(0, 0);
    const double unhindered = four_reads();
    inject(opt_host_busy, 2);
    const double held_back = four_reads();
    std::printf("busy host: four reads in %.1f ms, %.1f ms without it\n", held_back * 1e3, unhindered * 1e3);
    // blk-mq runs a queue again 3 ms after the driver said busy.
    EXPECT_GE(held_back, 0.003);
}

// ---- A device that vanishes while another thread reads ----

using Vanishing = ScsiDebug;

TEST_F(Vanishing, LaterCommandsFailAndARescanBringsItBack) {
    const int descriptors_before = open_descriptors();
    DRIVE_STRUCT *d = one_drive("VANISH-CD");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(write_pattern(d, 10, 1));
    const std::string address = kernel_address("VANISH-CD");
    ASSERT_FALSE(address.empty());
    const std::tuple<int, int, int> aspi_address{d->ha_id, d->target, d->lun};

    // While the kernel removes the device, reads may still pass or fail in
    // other ways; every read sent after the removal is complete must fail as
    // a device that is gone.
    std::atomic<int> reads{0}, reads_after_removal{0};
    std::atomic<bool> removed{false}, stop{false};
    int good_during = 0, failed_during = 0, good_after = 0, other_outcomes = 0;
    std::string failure_during, other_text;
    std::thread reader([&] {
        Bytes buffer(2048);
        while (!stop && reads_after_removal < 200) {
            const bool after_removal = removed;
            const int ok = read_10(d, buffer.data(), 10, 1);
            ++reads;
            const std::string text = drive_outcome_to_string(d);
            if (!after_removal) {
                if (ok == 1) {
                    ++good_during;
                } else if (failed_during++ == 0) {
                    failure_during = text;
                }
                continue;
            }
            ++reads_after_removal;
            if (ok == 1) ++good_after;
            if (ok == 1 || text != "selection time-out (host adapter status 0x11)") {
                ++other_outcomes;
                other_text = text;
            }
        }
    });
    while (reads < 200) usleep(1000);
    const int reads_before_delete = reads;
    const Clock::time_point deleting = Clock::now();
    ASSERT_TRUE(write_file("/sys/class/scsi_device/" + address + "/device/delete", "1"));
    const double removal_seconds = seconds_since(deleting);
    removed = true;
    while (reads_after_removal < 200 && seconds_since(deleting) < 30) usleep(10000);
    stop = true;
    reader.join();
    std::printf("%d reads before the delete; during its %.3f s, %d passed and %d failed (the first: %s); "
                "%d after it\n",
                reads_before_delete, removal_seconds, good_during - reads_before_delete, failed_during,
                failure_during.empty() ? "none" : failure_during.c_str(), reads_after_removal.load());
    EXPECT_EQ(reads_after_removal.load(), 200);
    EXPECT_EQ(good_after, 0);
    EXPECT_EQ(other_outcomes, 0) << other_text;
    EXPECT_EQ(test_unit_ready(d), 1);
    EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_HOST_ADAPTER);
    EXPECT_NE(problem().find("/dev/"), std::string::npos) << problem();
    release_kelmora();
    EXPECT_FALSE(layer_loaded());
    EXPECT_EQ(open_descriptors(), descriptors_before);

    // A rescan of its host brings it back at the same address.
    const std::string host = address.substr(0, address.find(':'));
    ASSERT_TRUE(write_file("/sys/class/scsi_host/host" + host + "/scan", "- - -"));
    const Clock::time_point rescanned = Clock::now();
    while (kernel_address("VANISH-CD").empty() && seconds_since(rescanned) < 10) usleep(10000);
    ASSERT_EQ(kernel_address("VANISH-CD"), address);
    DRIVE_STRUCT *again = one_drive("VANISH-CD");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ((std::tuple<int, int, int>{again->ha_id, again->target, again->lun}), aspi_address);
    Bytes buffer(2048);
    EXPECT_EQ(read_10(again, buffer.data(), 10, 1), 1);
    EXPECT_TRUE(buffer == pattern(10, 1));
}

// ---- Becoming ready ----

using BecomingReady = ScsiDebug;

// scsi_debug_steps.sh loads the drive to become ready some seconds after it
// appears, and starts this test at once.
TEST_F(BecomingReady, NotReadyWithItsSenseThenReady) {
    DRIVE_STRUCT *d = one_drive("SLOW-READY-CD");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(test_unit_ready(d), 1);
    EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_CHECK_CONDITION);
    EXPECT_EQ(sense_key_asc_ascq(d), "02/04/01");
    EXPECT_STREQ(drive_outcome_to_string(d), "Logical unit not ready, in progress of becoming ready");
    const Clock::time_point first = Clock::now();
    int not_ready = 1;
    while (test_unit_ready(d), drive_outcome_class(d) != KELMORA_OUTCOME_GOOD && seconds_since(first) < 30) {
        EXPECT_EQ(sense_key_asc_ascq(d), "02/04/01");
        ++not_ready;
        usleep(100000);
    }
    EXPECT_EQ(drive_outcome_class(d), KELMORA_OUTCOME_GOOD);
    EXPECT_EQ(sense_key_asc_ascq(d), "00/00/00");
    std::printf("ready %.2f s after the first TEST UNIT READY, %d answers of not ready\n", seconds_since(first),
                not_ready);
}

// ---- Scale: many devices over several hosts ----

using Scale = ScsiDebug;

// The step has loaded scsi_debug with SCALE_HOSTS hosts of 16 targets each.
TEST_F(Scale, StartUpFindsEveryDevice) {
    const char *hosts_text = std::getenv("SCALE_HOSTS");
    ASSERT_NE(hosts_text, nullptr);
    const int devices = std::atoi(hosts_text) * 16;
    // The median of three start-ups, each loading the layer anew; the two
    // releases between them unload it, closing every node it opened.
    std::vector<double> times, releases;
    for (int run = 0; run < 3; ++run) {
        if (run > 0) {
            const Clock::time_point released = Clock::now();
            release_kelmora();
            releases.push_back(seconds_since(released));
        }
        const Clock::time_point begin = Clock::now();
        session_ = start();
        times.push_back(seconds_since(begin));
        ASSERT_TRUE(session_.ok);
    }
    std::sort(times.begin(), times.end());
    const double took = times[1];
    const int others = session_.count - int(scsi_debug_drives(session_, "SCALE-CD").size());
    const int expected = std::min(devices + others, KELMORA_MAX_DRIVES);
    std::printf("init_kelmora: %d drives (%d of scsi_debug) in %.3f s, %.0f us a drive\n", session_.count,
                session_.count - others, took, took * 1e6 / session_.count);
    if (FILE *out = std::fopen("/tmp/init_seconds", "w")) {
        std::fprintf(out, "%.4f\n", took);
        std::fclose(out);
    }
    if (FILE *out = std::fopen("/tmp/release_seconds", "w")) {
        std::fprintf(out, "%.4f %.4f\n", releases[0], releases[1]);
        std::fclose(out);
    }
    EXPECT_EQ(session_.count, expected);
    EXPECT_EQ(session_.drives[session_.count], nullptr);
    std::set<std::tuple<int, int, int>> addresses;
    for (int i = 0; i < session_.count; ++i)
        addresses.insert({session_.drives[i]->ha_id, session_.drives[i]->target, session_.drives[i]->lun});
    EXPECT_EQ(int(addresses.size()), session_.count);
}

// Eight threads, each driving a drive of its own on a host of its own.
TEST_F(Scale, EightThreadsDriveEightDrives) {
    session_ = start();
    ASSERT_TRUE(session_.ok);
    std::vector<DRIVE_STRUCT *> drives;
    std::set<int> adapters;
    for (DRIVE_STRUCT *d : scsi_debug_drives(session_, "SCALE-CD"))
        if (adapters.insert(d->ha_id).second) drives.push_back(d);
    ASSERT_GE(drives.size(), 8u);
    drives.resize(8);
    for (size_t i = 0; i < drives.size(); ++i) ASSERT_TRUE(write_pattern(drives[i], uint32_t(i), 1));
    constexpr int commands = 10000;
    std::vector<int> failures(drives.size(), 0);
    const Clock::time_point begin = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < drives.size(); ++i)
        threads.emplace_back([&, i] {
            const Bytes expected = pattern(uint32_t(i), 1);
            Bytes buffer(2048);
            for (int n = 0; n < commands; ++n) {
                if (n % 2 == 0) {
                    test_unit_ready(drives[i]);
                    if (drive_outcome_class(drives[i]) != KELMORA_OUTCOME_GOOD) ++failures[i];
                } else if (read_10(drives[i], buffer.data(), uint32_t(i), 1) != 1 || buffer != expected) {
                    ++failures[i];
                }
            }
        });
    for (std::thread &t : threads) t.join();
    std::printf("8 threads x %d commands in %.2f s\n", commands, seconds_since(begin));
    for (size_t i = 0; i < drives.size(); ++i) EXPECT_EQ(failures[i], 0) << "drive " << i;
}

// ---- Soak ----

using Soak = ScsiDebug;

TEST_F(Soak, DescriptorsAndMemoryStayWhereTheyStarted) {
    ASSERT_FALSE(layer_loaded()) << "something else holds the layer: release_kelmora would not unload it";
    // The first cycle brings in what the process keeps once it has run:
    // the loader's and the C runtime's own allocations.
    {
        DRIVE_STRUCT *d = one_drive("SOAK-CD");
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(write_pattern(d, 0, 1));
        release_kelmora();
    }
    const int descriptors_before = open_descriptors();
    const long resident_before = resident_kib();
    const size_t heap_before = heap_in_use();

    DRIVE_STRUCT *d = one_drive("SOAK-CD");
    ASSERT_NE(d, nullptr);
    const Bytes expected = pattern(0, 1);
    Bytes buffer(2048);
    int failures = 0;
    constexpr int commands = 100000;
    const Clock::time_point begin = Clock::now();
    for (int n = 0; n < commands; ++n)
        if (read_10(d, buffer.data(), 0, 1) != 1 || buffer != expected) ++failures;
    const double command_seconds = seconds_since(begin);
    release_kelmora();
    EXPECT_EQ(failures, 0);
    const int descriptors_after_commands = open_descriptors();
    const long resident_after_commands = resident_kib();
    const size_t heap_after_commands = heap_in_use();

    // The C runtime settles in over the first cycles (a thread's arena, the
    // loader's slots); a leak grows with every cycle, so the cycles are
    // measured from the 100th on.
    constexpr int cycles = 1000, settled_cycle = 100;
    long resident_settled = -1;
    size_t heap_settled = 0;
    const Clock::time_point cycling = Clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        Session s = start();
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(scsi_debug_drives(s, "SOAK-CD").size(), 1u) << "cycle " << cycle;
        test_unit_ready(scsi_debug_drives(s, "SOAK-CD").front());
        release_kelmora();
        ASSERT_FALSE(layer_loaded()) << "cycle " << cycle;
        if (cycle == settled_cycle) {
            resident_settled = resident_kib();
            heap_settled = heap_in_use();
        }
    }
    const double cycle_seconds = seconds_since(cycling);
    const int descriptors_after = open_descriptors();
    const long resident_after = resident_kib();
    const size_t heap_after = heap_in_use();
    std::printf("%d reads in %.1f s; %d start-up/release cycles in %.1f s\n", commands, command_seconds, cycles,
                cycle_seconds);
    std::printf("open descriptors: %d before, %d after the reads, %d after the cycles\n", descriptors_before,
                descriptors_after_commands, descriptors_after);
    std::printf("resident memory: %ld KiB before, %ld KiB after the reads, %ld KiB after %d cycles, %ld KiB after "
                "%d\n",
                resident_before, resident_after_commands, resident_settled, settled_cycle, resident_after, cycles);
    std::printf("heap in use: %zu bytes before, %zu after the reads, %zu after %d cycles, %zu after %d\n",
                heap_before, heap_after_commands, heap_settled, settled_cycle, heap_after, cycles);
    EXPECT_EQ(descriptors_after_commands, descriptors_before);
    EXPECT_EQ(descriptors_after, descriptors_before);
    // A byte lost a read would be 100,000 bytes; a record or a table lost a
    // cycle far more than 8 bytes a cycle.
    EXPECT_LE(heap_after_commands, heap_before + 16384);
    EXPECT_LE(heap_after, heap_settled + 8 * (cycles - settled_cycle));
    EXPECT_LE(resident_after_commands, resident_before + 64);
    EXPECT_LE(resident_after, resident_settled + 64);
}

}  // namespace
