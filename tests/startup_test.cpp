/*
 * Checks how init_kelmora looks up an ASPI layer, scans it for CD drives and hands out the drive
 * array, and how release_kelmora and kelmora_free take things back. Most tests script a simulated
 * layer with drives, load one or more layer variants, run a start-up, then compare the array, the
 * console text and the log of requests that reached the layer. What is scripted has to be in place
 * before the start-up, since the scan runs inside that call. A replacement calloc, armed through
 * shared counters, lets two tests make one allocation fail.
 */
#include <atomic>
#include <cstring>

#include "sim_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define STARTUP_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STARTUP_TEST_UNDER_ASAN 1
#endif
#endif

// The interposer below replaces glibc's calloc. AddressSanitizer owns the
// allocator, and a Windows DLL has a C runtime of its own, so there the
// allocation failure tests skip.
#if defined(__GLIBC__) && !defined(STARTUP_TEST_UNDER_ASAN)
#define STARTUP_TEST_CAN_FAIL_ALLOCATIONS 1
#endif

// Allocation failures on demand: calloc calls of one shape fail while armed.
namespace {
// Atomic because the replaced calloc serves every thread of the program. The zero values are set
// at compile time, so allocations made before main already find the counters disarmed.
std::atomic<size_t> failing_count{0}, failing_size{0};
std::atomic<int> failures_left{0};

// Stores the shape first and the number of failures last, so that a calloc on another thread does
// not meet an armed counter with the previous shape. A `times` of 0 disarms.
void fail_callocs(size_t count, size_t size, int times) {
    failing_count = count;
    failing_size = size;
    failures_left = times;
}
}  // namespace

#ifdef STARTUP_TEST_CAN_FAIL_ALLOCATIONS
// glibc's own entry to its allocator. The replacement has to forward here, as a call to calloc
// would come straight back to itself.
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *calloc(size_t count, size_t size) {
    // Count and size must both match, not just their product: armed for (1, 64), a call for (64,
    // 1) still succeeds. Each failure uses up one of `failures_left`, so a test that finds 0 there
    // knows that the allocation it aimed at was really attempted.
    if (failures_left.load() > 0 && count == failing_count.load() && size == failing_size.load()) {
        --failures_left;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
#endif

namespace kelmora_test {
namespace {

using kelmora_sim::Address;
using kelmora_sim::LogEntry;

class Startup : public SimTest {
protected:
    // Copies the matching entries in the order they were logged, so the result stays valid after
    // the log is cleared.
    std::vector<LogEntry> requests_of(uint8_t kind) const {
        std::vector<LogEntry> out;
        for (const auto &e : layer.log())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

// The ASSERT leaves this helper only; the calling test runs on after it. The loop includes index
// KELMORA_MAX_DRIVES because the array has one slot more than it can hold drives, for the closing
// null.
void expect_empty_array(DRIVE_STRUCT **array) {
    ASSERT_NE(array, nullptr);
    for (int i = 0; i <= KELMORA_MAX_DRIVES; ++i) EXPECT_EQ(array[i], nullptr) << "slot " << i;
}

// No variant is loaded, so the lookup comes up empty. `found` starts at 7 here and in other tests
// so that a 0 afterwards shows the count was written, not merely left alone. Even on this failure
// the caller gets an array it can walk.
TEST_F(Startup, WithoutAnyLayerHandsOutAnEmptyArrayAndFails) {
    int found = 7;
    kelmora_enable_silent_mode(0);
    auto console = capture_console([&] { EXPECT_FALSE(init_kelmora(&drives, &found)); });
    EXPECT_EQ(found, 0);
    expect_empty_array(drives);
    EXPECT_EQ(console.out,
              "kelmora v1.0.5\n"
              "kelmora: Neither frogaspi.dll nor wnaspi32.dll could be opened.\n");
}

// A working layer is present, so the failure comes from the null address alone. The empty log
// shows that it is noticed before any request goes out.
TEST_F(Startup, NullDriveArrayAddressFailsWithoutCrashing) {
    load_variant(Variant::frogaspi);
    int found = 7;
    EXPECT_FALSE(init_kelmora(nullptr, &found));
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(layer.log().empty());
}

// GTEST_SKIP returns from SetUp before the base class is set up, and googletest then leaves out
// the test body but still calls TearDown.
class StartupOutOfMemory : public Startup {
protected:
    void SetUp() override {
#ifndef STARTUP_TEST_CAN_FAIL_ALLOCATIONS
        GTEST_SKIP() << "the library's allocator cannot be made to fail here";
#endif
        Startup::SetUp();
    }
    void TearDown() override {
        // Disarms before the base class cleans up; a failure left over would otherwise strike a
        // later calloc of the same shape, perhaps in another test.
        fail_callocs(0, 0, 0);
        Startup::TearDown();
    }
};

TEST_F(StartupOutOfMemory, NoDriveArrayFailsBeforeTheLayerIsAsked) {
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    load_variant(Variant::frogaspi);
    int found = 7;
    // `drives` starts out non-null so that the null expected below must have been stored by the
    // failed start-up.
    DRIVE_STRUCT *earlier[1] = {};
    drives = earlier;
    // The shape of the drive array itself: one pointer for each possible drive and one for the
    // closing null.
    fail_callocs(KELMORA_MAX_DRIVES + 1, sizeof(DRIVE_STRUCT *), 1);
    EXPECT_FALSE(init_kelmora(&drives, &found));
    EXPECT_EQ(failures_left, 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(drives, nullptr);
    EXPECT_TRUE(layer.log().empty());
}

TEST_F(StartupOutOfMemory, ADriveWithoutARecordIsLeftOutAndTheScanGoesOn) {
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    layer.add_drive({0, 1, 0}, "_NEC", "DVD_RW ND-3540A", "1.01");
    load_variant(Variant::frogaspi);
    // Only the first record fails, which is the one for target 0. The drive at target 1 then takes
    // slot 0, so the array has no gap and the count is 1.
    fail_callocs(1, sizeof(DRIVE_STRUCT), 1);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    EXPECT_EQ(failures_left, 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(drives[0]->target, 1);
    EXPECT_STREQ(drives[0]->vendor, "_NEC    ");
    EXPECT_EQ(drives[1], nullptr);
}

// The version is read and printed before the missing function is noticed, hence the "Found" line
// ahead of the error. The scripted drive is not reported, and the array handed out is empty.
TEST_F(Startup, LayerWithoutSendCommandIsRefused) {
    layer.set_dll_version(0x04030201);
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    load_variant(Variant::no_send);
    kelmora_enable_silent_mode(0);
    int found = 7;
    auto console = capture_console([&] { EXPECT_FALSE(init_kelmora(&drives, &found)); });
    EXPECT_EQ(found, 0);
    expect_empty_array(drives);
    EXPECT_EQ(console.out,
              "kelmora v1.0.5\n"
              "Found unknown ASPI v1.2.3.4\n"
              "Cannot find critical ASPI Functions!\n");
}

// The support function is as necessary as the send function: without it no request reaches the
// layer, although sending would be possible.
TEST_F(Startup, LayerWithoutSupportInfoIsRefused) {
    layer.set_dll_version(0x04030201);
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    load_variant(Variant::no_support_info);
    kelmora_enable_silent_mode(0);
    int found = 7;
    auto console = capture_console([&] { EXPECT_FALSE(init_kelmora(&drives, &found)); });
    EXPECT_EQ(found, 0);
    expect_empty_array(drives);
    EXPECT_TRUE(layer.log().empty());
    EXPECT_EQ(console.out,
              "kelmora v1.0.5\n"
              "Found FrogASPI v1.2.3\n"
              "Cannot find critical ASPI Functions!\n");
}

// The version function is optional, unlike the two above: its absence costs the "Found" line and
// nothing else.
TEST_F(Startup, LayerWithoutVersionIsNotNamedAndStillScanned) {
    layer.set_dll_version(0x04030201);
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    load_variant(Variant::no_dll_version);
    kelmora_enable_silent_mode(0);
    auto console = capture_console([&] { EXPECT_TRUE(init_kelmora(&drives, &count)); });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(console.out, "kelmora v1.0.5\n");
}

TEST_F(Startup, FrogAspiIsPreferredWhenBothLayersArePresent) {
    layer.set_dll_version(0x04030201);
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    // The less preferred layer is loaded first, so the result follows the library's lookup order
    // and not the order of loading.
    load_variant(Variant::unknown);
    load_variant(Variant::frogaspi);
    kelmora_enable_silent_mode(0);
    auto console = capture_console([&] { EXPECT_TRUE(init_kelmora(&drives, &count)); });
    EXPECT_EQ(console.out, "kelmora v1.0.5\nFound FrogASPI v1.2.3\n");
}

// The file name of the layer start-up kept, and the folder of its variant.
std::string kept_layer() {
    char path[1024];
    if (!kelmora_layer_file(path, sizeof path)) return "";
    const std::string file(path);
    const size_t name = file.find_last_of("\\/");
    // The second search starts one character before the last separator, or it would find that one
    // again. For "/b/unknown/w.so", `name` is 10 and `folder` is 2, which gives "unknown/w.so".
    // Joining with "/" lets one expected string serve for both kinds of separator.
    const size_t folder = file.find_last_of("\\/", name - 1);
    return file.substr(folder + 1, name - folder - 1) + "/" + file.substr(name + 1);
}

TEST_F(Startup, ALayerThatFindsNoDriveGivesWayToTheNextInTheLookupOrder) {
    layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    load_variant(Variant::unknown);
    load_variant(Variant::no_adapters);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(drives[0]->vendor, "PLEXTOR ");
    EXPECT_EQ(kept_layer(), "unknown/" KELMORA_SIM_WNASPI32);
    // The drive's commands go to the layer that found it.
    layer.clear_log();
    EXPECT_EQ(test_unit_ready(drives[0]), 1);
    ASSERT_EQ(layer.commands().size(), 1u);
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x00, 0, 0, 0, 0, 0}));
}

// Zero drives would normally send the lookup on to the next layer. A drive that is named but could
// not be opened counts as a find, so that its reason is not lost by moving on.
TEST_F(Startup, ALayerThatNamesADriveItCouldNotOpenIsKept) {
    layer.add_unopened({0, 1, 0}, "/dev/sr1", "cannot open /dev/sr1: Permission denied");
    load_variant(Variant::unknown);
    load_variant(Variant::frogaspi);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kept_layer(), "frogaspi/" KELMORA_SIM_FROGASPI);
    EXPECT_EQ(kelmora_unopened_drives(nullptr, 0), 1);
}

// Finding no drive is not a failure: start-up returns true with a count of 0 and keeps a layer.
TEST_F(Startup, WhereNoLayerFindsADriveTheLastOneLoadedStays) {
    load_variant(Variant::unknown);
    load_variant(Variant::no_adapters);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kept_layer(), "unknown/" KELMORA_SIM_WNASPI32);
    release_kelmora();
    // The release also frees the drive arrays, so the fixture's pointer is cleared rather than
    // left dangling. The tests below do the same after each release.
    drives = nullptr;
    // Filled with "x" so that the empty string below shows the buffer is written even when there
    // is no layer to name.
    char path[64] = "x";
    EXPECT_EQ(kelmora_layer_file(path, sizeof path), 0);
    EXPECT_STREQ(path, "");
}

// The INQUIRY data arrives after the send call has returned, so complete names here mean that
// start-up waited before reading its buffer. Names keep their padding to 8 characters for the
// vendor and 16 for the product.
TEST_F(Startup, WaitsForAnInquiryThatCompletesLater) {
    layer.add_drive({0, 2, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    layer.set_completion(kelmora_sim::Completion::asynchronous);
    load_variant(Variant::frogaspi);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(drives[0]->target, 2);
    EXPECT_STREQ(drives[0]->vendor, "PLEXTOR ");
    EXPECT_STREQ(drives[0]->product, "DVDR   PX-716A  ");
    EXPECT_STREQ(drives[0]->revision, "1.11");
}

struct LayerNaming {
    Variant variant;
    const char *message;
    // googletest prints parameters through this; without it a failure would show the raw bytes of
    // the struct.
    friend void PrintTo(const LayerNaming &n, std::ostream *os) { *os << n.message; }
};

std::string layer_name(const testing::TestParamInfo<LayerNaming> &info) {
    // Indexed by the enumerator's value, so the entries must stand in the order in which Variant
    // declares them.
    static const char *const names[] = {"frogaspi", "frogaspi_nero", "neroaspi", "unknown", "no_send"};
    return names[static_cast<int>(info.param.variant)];
}

class StartupNaming : public Startup, public testing::WithParamInterface<LayerNaming> {};

// The bytes of 0x04030201 from the lowest up are 1, 2, 3, 4. FrogASPI is shown with the first
// three, the others with all four. No drive is scripted, so the naming does not depend on finding
// one.
TEST_P(StartupNaming, NamesTheLayerWithItsVersionLowestByteFirst) {
    layer.set_dll_version(0x04030201);
    load_variant(GetParam().variant);
    kelmora_enable_silent_mode(0);
    auto console = capture_console([&] { EXPECT_TRUE(init_kelmora(&drives, &count)); });
    EXPECT_EQ(console.out, std::string("kelmora v1.0.5\n") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, StartupNaming,
    testing::Values(LayerNaming{Variant::frogaspi, "Found FrogASPI v1.2.3\n"},
                    LayerNaming{Variant::frogaspi_nero, "Found FrogASPI v1.2.3\n"},
                    LayerNaming{Variant::neroaspi, "Found NeroASPI v1.2.3.4\n"},
                    LayerNaming{Variant::unknown, "Found unknown ASPI v1.2.3.4\n"}),
    layer_name);

TEST_F(Startup, SilentByDefault) {
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    load_variant(Variant::frogaspi);
    auto console = capture_console([&] { EXPECT_TRUE(init_kelmora(&drives, &count)); });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "");
}

TEST_F(Startup, FindsCdDrivesInAdapterTargetUnitOrder) {
    // Two adapters, so that the drive on adapter 1 is scanned at all. The drives are added out of
    // order to show that the array follows the address: adapter first, then target, then unit.
    layer.set_support_info(2);
    layer.add_drive({1, 0, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    layer.add_drive({0, 3, 0}, "_NEC", "DVD_RW ND-3540A", "1.01");
    layer.add_drive({0, 3, 1}, "LG", "DVDRAM GSA-4167B", "DL11");
    start();
    ASSERT_EQ(count, 3);
    const struct {
        uint8_t ha, target, lun;
        const char *vendor, *product, *revision;
    } expected[] = {
        {0, 3, 0, "_NEC    ", "DVD_RW ND-3540A ", "1.01"},
        {0, 3, 1, "LG      ", "DVDRAM GSA-4167B", "DL11"},
        {1, 0, 0, "PLEXTOR ", "DVDR   PX-716A  ", "1.11"},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drives[i]->ha_id, expected[i].ha);
        EXPECT_EQ(drives[i]->target, expected[i].target);
        EXPECT_EQ(drives[i]->lun, expected[i].lun);
        EXPECT_STREQ(drives[i]->vendor, expected[i].vendor);
        EXPECT_STREQ(drives[i]->product, expected[i].product);
        EXPECT_STREQ(drives[i]->revision, expected[i].revision);
        EXPECT_EQ(std::memcmp(drives[i]->sense_area, std::string(16, '\0').data(), 16), 0);
        EXPECT_STREQ(drive_sense_area_to_string(drives[i]), "No additional sense information");
    }
    EXPECT_EQ(drives[3], nullptr);
}

// Of the three devices, the disk is probed but gets no INQUIRY, and the drive whose INQUIRY fails
// is neither counted nor given a time-out.
TEST_F(Startup, ProbesEveryUnitAndSendsInquiryAndTimeoutToCdDrivesOnly) {
    layer.add_drive({0, 2, 0}, "PLEXTOR", "DVDR", "1.00");
    layer.add_device({0, 4, 0}, 0, kelmora_sim::inquiry_data(0, "ATA", "DISK", "1.0"));
    layer.add_drive({0, 5, 7}, "LG", "DVDRAM", "1.0").inquiry_completes(false);
    load_variant(Variant::frogaspi);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    EXPECT_EQ(count, 1);

    const auto probes = requests_of(SC_GET_DEV_TYPE);
    // One adapter with 16 targets of 16 units each. Probe 37, for example, must be target 2, unit
    // 5.
    ASSERT_EQ(probes.size(), 256u);
    for (size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].address.target, i / 16);
        EXPECT_EQ(probes[i].address.lun, i % 16);
        // Answered within the call: the block has no room for an event.
        EXPECT_EQ(probes[i].flags, 0);
    }

    const auto inquiries = layer.commands();
    ASSERT_EQ(inquiries.size(), 2u);  // the drive found and the one whose INQUIRY failed
    for (const auto &inquiry : inquiries) {
        // Byte 4 is the allocation length; its 0xFF has to agree with the buffer length of 255
        // checked below.
        EXPECT_EQ(inquiry.cdb(), (Bytes{0x12, 0x00, 0x00, 0x00, 0xFF, 0x00}));
        EXPECT_EQ(inquiry.flags, SRB_DIR_IN | SRB_EVENT_NOTIFY);
        EXPECT_EQ(inquiry.length, 255u);
    }
    EXPECT_EQ(inquiries[0].address, (Address{0, 2, 0}));
    EXPECT_EQ(inquiries[1].address, (Address{0, 5, 7}));

    const auto timeouts = requests_of(SC_GETSET_TIMEOUTS);
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].address, (Address{0, 2, 0}));
    EXPECT_EQ(timeouts[0].flags, SRB_DIR_OUT);
    EXPECT_EQ(timeouts[0].timeout, 20u);
}

TEST_F(Startup, BrokenSupportAnswerScansFifteenAdapters) {
    // The low byte, the adapter count, is 0 and the status byte above it is 0xFF, so the answer
    // gives no usable count. The drive sits at the very last address of the fallback scan, 15 * 16
    // * 16 = 3840 probes, and is found only if the scan runs to its end.
    layer.set_support_info(0x1234FF00);
    layer.add_drive({14, 15, 15}, "PLEXTOR", "DVDR", "1.00");
    load_variant(Variant::frogaspi);
    kelmora_enable_silent_mode(0);
    auto console = capture_console([&] { EXPECT_TRUE(init_kelmora(&drives, &count)); });
    EXPECT_EQ(count, 1);
    EXPECT_EQ(requests_of(SC_GET_DEV_TYPE).size(), 15u * 16 * 16);
    EXPECT_NE(console.out.find("Broken result received by GetASPI32SupportInfo()\n"),
              std::string::npos);
}

TEST_F(Startup, BadInstallationIsReportedEvenWhenSilentAndTheProbeGoesOn) {
    layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR", "1.00").bad_installation(true);
    load_variant(Variant::frogaspi);
    auto console = capture_console([&] { EXPECT_TRUE(init_kelmora(&drives, &count)); });
    EXPECT_EQ(console.out, "ASPI error: 'Bad Installation'\n");
    EXPECT_EQ(count, 1);
}

TEST_F(Startup, StopsRecordingAtTheArraySize) {
    // Offers 256 units in scan order, so slot 254 must hold target 254 / 16 = 15, unit 254 % 16 =
    // 14.
    for (uint8_t target = 0; target < 16; ++target)
        for (uint8_t lun = 0; lun < 16; ++lun) layer.add_drive({0, target, lun}, "V", "P", "R");
    start();
    EXPECT_EQ(count, KELMORA_MAX_DRIVES);
    EXPECT_EQ(drives[254]->target, 15);
    EXPECT_EQ(drives[254]->lun, 14);
    // A caller walking to the null slot stays inside the array.
    EXPECT_EQ(drives[KELMORA_MAX_DRIVES], nullptr);
}

// A second start-up must not free or reuse what the first handed out, since a caller may still
// hold those pointers.
TEST_F(Startup, AgainBuildsNewRecordsAndKeepsTheOldOnes) {
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    start();
    DRIVE_STRUCT **first = drives;
    DRIVE_STRUCT *first_drive = drives[0];
    ASSERT_TRUE(init_kelmora(&drives, &count));
    EXPECT_NE(drives, first);
    EXPECT_NE(drives[0], first_drive);
    EXPECT_EQ(first[0], first_drive);
    EXPECT_STREQ(first_drive->vendor, "PLEXTOR ");
}

TEST_F(Startup, NullCountIsAccepted) {
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    load_variant(Variant::frogaspi);
    ASSERT_TRUE(init_kelmora(&drives, nullptr));
    EXPECT_NE(drives[0], nullptr);
}

// release_kelmora lets go of the layer: a later start-up loads the layer
// that is there then instead of finding the old one still loaded.
TEST_F(Startup, ReleaseUnloadsTheLayerSoThatTheNextStartUpLoadsAgain) {
    release_kelmora();  // nothing loaded yet: no effect
    layer.set_dll_version(0x04030201);
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    std::string error;
    // Loaded directly and not through the fixture, so that the test can give up its own reference
    // below and leave the library holding the last one.
    void *frogaspi = kelmora_sim::load_variant(variant_path(Variant::frogaspi), error);
    ASSERT_NE(frogaspi, nullptr) << error;
    ASSERT_TRUE(init_kelmora(&drives, &count));
    kelmora_sim::release_variant(frogaspi);  // the library's reference keeps it loaded
    layer.clear_log();
    layer.drive({0, 0, 0})->answer(kelmora_sim::good());
    EXPECT_EQ(start_stop_unit(drives[0], 1, 0), 1);
    EXPECT_EQ(layer.commands().size(), 1u);

    release_kelmora();
    drives = nullptr;
    release_kelmora();  // twice: no effect

    // This variant comes after FrogASPI in the lookup, so it can be chosen only if FrogASPI is
    // really gone.
    load_variant(Variant::unknown);
    kelmora_enable_silent_mode(0);
    auto console = capture_console([&] { EXPECT_TRUE(init_kelmora(&drives, &count)); });
    EXPECT_EQ(console.out, "kelmora v1.0.5\nFound unknown ASPI v1.2.3.4\n");
    EXPECT_EQ(count, 1);
}

// However many start-ups came before, one release lets go of the layer: it
// is unmapped (its nodes closed), not kept loaded by an earlier reference.
TEST_F(Startup, OneReleaseAfterSeveralStartUpsUnloadsTheLayer) {
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    std::string error;
    void *frogaspi = kelmora_sim::load_variant(variant_path(Variant::frogaspi), error);
    ASSERT_NE(frogaspi, nullptr) << error;
    // Each start-up looks the layer up again. Once the test's own reference is dropped, the single
    // release below has to bring the number of loaded variants from 1 to 0.
    for (int start_up = 0; start_up < 3; ++start_up) ASSERT_TRUE(init_kelmora(&drives, &count));
    kelmora_sim::release_variant(frogaspi);
    EXPECT_EQ(kelmora_sim::variants_loaded(), 1);
    layer.clear_log();
    test_unit_ready(drives[0]);
    EXPECT_EQ(layer.commands().size(), 1u);

    release_kelmora();
    drives = nullptr;
    EXPECT_EQ(kelmora_sim::variants_loaded(), 0);
    EXPECT_EQ(kelmora_sim::loaded_variant(KELMORA_SIM_FROGASPI), nullptr);
}

// Each drive array goes back once, whichever road it takes: one through
// kelmora_free is not released again by release_kelmora (AddressSanitizer
// reports a second release).
TEST_F(Startup, BlocksGoBackThroughKelmoraFreeAndReleaseOnce) {
    layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR", "1.00");
    start();
    DRIVE_STRUCT **first = drives;
    ASSERT_TRUE(init_kelmora(&drives, &count));
    DRIVE_STRUCT **second = drives;
    ASSERT_NE(first, second);
    // Freeing the first array must leave the records of the second readable, so the two share no
    // drive record. The second is left for release_kelmora to free.
    kelmora_free(first);
    EXPECT_STREQ(second[0]->vendor, "PLEXTOR ");
    kelmora_free(nullptr);

    release_kelmora();
    drives = nullptr;
}

// From the lowest byte up this reads 1, 0, 5, the same version as the "v1.0.5" of the console
// banner.
TEST(Version, IsFiveZeroOne) { EXPECT_EQ(kelmora_get_version_info(0, 0), 0x00050001); }

}  // namespace
}  // namespace kelmora_test
