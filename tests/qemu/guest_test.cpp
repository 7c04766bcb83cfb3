// Runs inside the qemu guest of run_guest.sh, against qemu's emulated SCSI
// drives through the SG_IO layer: a CD image at 0:0:0, a disk at 0:2:0, a
// DVD image at 0:3:0 (first virtio-scsi controller) and an empty drive at
// 1:1:0 (second controller). Every answer checked here comes from qemu.
//
// Suites, run by guest_steps.sh in this order: Layer and Drives as root,
// Unprivileged as an unprivileged user, ShimmedKernel with sg_io_shim
// preloaded, Cycles in a process that loads the layer only through
// init_kelmora, Faults (eject, device removal) last.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelmora.h"
#include "kelmora_aspi.h"
#include "guest_requests.h"
#include "syscall_count.h"
#include "open_descriptors.h"

namespace {

using kelmora_test::open_descriptors;

using kelmora_guest::Address;
using kelmora_guest::Bytes;
using kelmora_guest::exec_request;
using kelmora_test::call_numbers_text;
using kelmora_test::SyscallCount;
using kelmora_test::syscalls_during;

// Entry points of the layer module, looked up by name. They stay null when the module does not
// load, so the tests check module before they call through any of the others.
struct Layer {
    void *module = nullptr;
    SendASPI32Command_t send = nullptr;
    GetASPI32SupportInfo_t support_info = nullptr;
    GetASPI32DLLVersion_t version = nullptr;
    const char *(*last_problem)() = nullptr;
};

// Loaded by its path first, so that init_kelmora's lookup of libwnaspi32.so
// finds this module and no other.
Layer &layer() {
    // A static local, so the module is loaded once per process and its reference is never given
    // back. The layer's state, such as the time-outs, therefore lasts from one test to the next. A
    // test that needs release_kelmora to unload the layer must not come through here, which is why
    // the Cycles suite calls neither this function nor start().
    static Layer l = [] {
        Layer loaded;
        loaded.module = dlopen(KELMORA_SGIO_LAYER, RTLD_NOW | RTLD_GLOBAL);
        if (loaded.module == nullptr) return loaded;
        loaded.send = reinterpret_cast<SendASPI32Command_t>(dlsym(loaded.module, "SendASPI32Command"));
        loaded.support_info = reinterpret_cast<GetASPI32SupportInfo_t>(dlsym(loaded.module, "GetASPI32SupportInfo"));
        loaded.version = reinterpret_cast<GetASPI32DLLVersion_t>(dlsym(loaded.module, "GetASPI32DLLVersion"));
        // The cast spells out the function's type instead of using a typedef as the ASPI entry
        // points do. The first Layer test asserts that this export is there.
        loaded.last_problem = reinterpret_cast<const char *(*)()>(dlsym(loaded.module, "KelmoraLayerProblem"));
        return loaded;
    }();
    return l;
}

// The fields are adapter, target and LUN. Sysfs names have a channel between adapter and target,
// so dvd_address {0, 3, 0} is "0:0:3:0" there.
constexpr Address cd_address{0, 0, 0}, disk_address{0, 2, 0}, dvd_address{0, 3, 0}, empty_address{1, 1, 0};

// Returns a copy, so a text taken after one command stays as it was when later commands run. The
// layer must be loaded, because the pointer is called unchecked.
std::string problem() { return layer().last_problem(); }

// "sr1" for the device at H:C:T:L "0:0:3:0", or "sg2" from scsi_generic.
std::string node_name(const std::string &hctl, const char *kind) {
    // Stays empty when the directory cannot be opened, for example because the device has no node
    // of that kind.
    std::string name;
    if (DIR *dir = opendir(("/sys/class/scsi_device/" + hctl + "/device/" + kind).c_str())) {
        // Skips "." and "..". One entry is expected; with several, the last one read would win.
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') name = entry->d_name;
        closedir(dir);
    }
    return name;
}
std::string block_name(const std::string &hctl) { return node_name(hctl, "block"); }
std::string generic_name(const std::string &hctl) { return node_name(hctl, "scsi_generic"); }

Bytes image(const char *name) {
    // A file that cannot be opened gives an empty result and no error, so callers assert that the
    // image or the blocks cut from it are not empty.
    std::ifstream file(std::string(KELMORA_QEMU_WORK) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The image's bytes as the drive reads them, 2048 to a block.
Bytes blocks(const Bytes &disc, uint32_t lba, int count) {
    // The widening to size_t comes before the multiplication, so a high block address cannot wrap
    // in 32 bits. Block 16 with a count of 1 gives the bytes from 32768 up to 34816.
    const size_t from = size_t{lba} * 2048, to = from + size_t(count) * 2048;
    // A range that runs past the end gives nothing at all instead of a shortened piece, so a test
    // cannot pass by comparing fewer blocks than it asked for.
    if (to > disc.size()) return {};
    return Bytes(disc.begin() + long(from), disc.begin() + long(to));
}

// The result of one start-up. A count of -1 means that init_kelmora did not run or set no count;
// drive_at then loops zero times and finds nothing.
struct Started {
    DRIVE_STRUCT **drives = nullptr;
    int count = -1;
    bool ok = false;
};

Started start() {
    Started s;
    // The call to layer() also loads the SG_IO layer, which has to happen before init_kelmora
    // looks for one. Without it the library might start on another layer, or fail for a reason
    // unrelated to the test.
    if (layer().module == nullptr) return s;
    s.ok = init_kelmora(&s.drives, &s.count);
    return s;
}

// Finds a drive by its address and not by its place in the array, which shifts when a drive is
// missing. Returns null when no drive has the address; callers assert on that before they use the
// pointer.
DRIVE_STRUCT *drive_at(const Started &s, Address a) {
    for (int i = 0; i < s.count; ++i)
        if (s.drives[i]->ha_id == a.ha && s.drives[i]->target == a.target && s.drives[i]->lun == a.lun)
            return s.drives[i];
    return nullptr;
}

// Reads fixed-format sense data: the key is the low half of byte 2, whose upper bits are flags,
// and ASC and ASCQ are bytes 12 and 13. Bytes of 0x02, 0x3A and 0x00 give "02/3A/00".
std::string sense_key_asc_ascq(const DRIVE_STRUCT *d) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", d->sense_area[2] & 0x0F, d->sense_area[12], d->sense_area[13]);
    return text;
}

bool all_zero(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Makes a new start-up for each test and looks up the three drives by address. A failed assertion
// in SetUp keeps the test body from running, so the bodies use the pointers without a check.
// ShimmedKernel and Faults are aliases of this class, which gives them suite names of their own to
// be selected by.
class Drives : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(layer().module, nullptr) << "the SG_IO layer did not load: " << dlerror();
        started_ = start();
        ASSERT_TRUE(started_.ok);
        cd_ = drive_at(started_, cd_address);
        dvd_ = drive_at(started_, dvd_address);
        empty_ = drive_at(started_, empty_address);
        ASSERT_NE(cd_, nullptr);
        ASSERT_NE(dvd_, nullptr);
        ASSERT_NE(empty_, nullptr);
    }
    Started started_;
    DRIVE_STRUCT *cd_ = nullptr, *dvd_ = nullptr, *empty_ = nullptr;
};

// ---- The layer's own answers, through SendASPI32Command ----

TEST(Layer, IsTheSgioLayerWithTwoAdapters) {
    ASSERT_NE(layer().module, nullptr) << dlerror();
    ASSERT_NE(layer().last_problem, nullptr);
    EXPECT_EQ(layer().version(), 0x00000001u);
    // The high byte is the status and the low byte the number of adapters. With SS_COMP being 1,
    // the expected value is 0x0102.
    EXPECT_EQ(layer().support_info(), DWORD{SS_COMP} << 8 | 2u);
}

TEST(Layer, DeviceTypesComeFromSysfs) {
    ASSERT_NE(layer().module, nullptr) << dlerror();
    // The type field is preset to 0xEE, so the rows that expect 0xEE show that a failed probe
    // leaves it untouched. Adapter 2 lies past the two that exist and gets SS_INVALID_HA, while an
    // unused target or LUN on a present adapter gets SS_NO_DEVICE.
    struct Case {
        Address address;
        DWORD status;
        BYTE type;
    } const cases[] = {
        {cd_address, SS_COMP, 5}, {disk_address, SS_COMP, 0}, {dvd_address, SS_COMP, 5},
        {empty_address, SS_COMP, 5}, {{0, 1, 0}, SS_NO_DEVICE, 0xEE}, {{0, 0, 1}, SS_NO_DEVICE, 0xEE},
        {{2, 0, 0}, SS_INVALID_HA, 0xEE},
    };
    for (const Case &c : cases) {
        SRB_GDEVBlock srb{};
        srb.SRB_Cmd = SC_GET_DEV_TYPE;
        srb.SRB_HaId = c.address.ha;
        srb.SRB_Target = c.address.target;
        srb.SRB_Lun = c.address.lun;
        srb.SRB_DeviceType = 0xEE;
        // The casts matter: a BYTE would be printed as a character, not as a number.
        SCOPED_TRACE(testing::Message() << int(c.address.ha) << ":" << int(c.address.target) << ":"
                                        << int(c.address.lun));
        EXPECT_EQ(layer().send(&srb), c.status);
        EXPECT_EQ(srb.SRB_Status, c.status);
        EXPECT_EQ(srb.SRB_DeviceType, c.type);
    }
}

TEST(Layer, StatusFieldsOfEachOutcome) {
    ASSERT_NE(layer().module, nullptr) << dlerror();
    unsigned char buffer[4096];
    // A short answer and an overlong one are reported differently. The 8 bytes of READ CAPACITY in
    // a buffer of 255 still count as SS_COMP, with host adapter status 0x12. The 4096 bytes of two
    // blocks against a length of 2048 are SS_ERR with 0x14. A refusal by the drive itself leaves
    // the host adapter status at 0 and sets target status 2.
    struct Case {
        const char *what;
        Address address;
        BYTE flags;
        Bytes cdb;
        DWORD length;
        DWORD status;
        BYTE ha_status, target_status;
        const char *sense;  // key/ASC/ASCQ after CHECK CONDITION
    } const cases[] = {
        {"TEST UNIT READY with a disc", cd_address, 0, {0x00, 0, 0, 0, 0, 0}, 0, SS_COMP, 0, 0, ""},
        {"TEST UNIT READY, no disc", empty_address, 0, {0x00, 0, 0, 0, 0, 0}, 0, SS_ERR, 0, 2, "02/3A/00"},
        {"INQUIRY of 255 bytes (the drive pads its answer)", cd_address, SRB_DIR_IN, {0x12, 0, 0, 0, 0xFF, 0}, 255,
         SS_COMP, 0, 0, ""},
        {"READ CAPACITY, 8 bytes into 255", cd_address, SRB_DIR_IN, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 255, SS_COMP,
         0x12, 0, ""},
        {"READ(10) of 2 blocks into 1", dvd_address, SRB_DIR_IN, {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 2048, SS_ERR,
         0x14, 0, ""},
        {"a vendor opcode", cd_address, SRB_DIR_IN, {0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 2352, SS_ERR, 0, 2,
         "05/20/00"},
        {"READ DVD STRUCTURE on a CD", cd_address, SRB_DIR_IN, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, 2052,
         SS_ERR, 0, 2, "05/30/00"},
        {"no device at the address", {0, 1, 0}, 0, {0x00, 0, 0, 0, 0, 0}, 0, SS_NO_DEVICE, 0, 0, ""},
        {"both directions", cd_address, SRB_DIR_IN | SRB_DIR_OUT, {0x12, 0, 0, 0, 36, 0}, 36, SS_INVALID_SRB, 0, 0,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SRB_ExecSCSICmd srb = exec_request(c.address, c.flags, c.cdb, buffer, c.length);
        EXPECT_EQ(layer().send(&srb), c.status);
        EXPECT_EQ(srb.SRB_Status, c.status);
        EXPECT_EQ(srb.SRB_HaStat, c.ha_status);
        EXPECT_EQ(srb.SRB_TargStat, c.target_status);
        // Stays empty unless the drive reported CHECK CONDITION, so the rows without sense compare
        // equal to "" whatever the sense area holds.
        char sense[16] = "";
        if (c.target_status == 2)
            std::snprintf(sense, sizeof sense, "%02X/%02X/%02X", srb.SenseArea[2] & 0x0F, srb.SenseArea[12],
                          srb.SenseArea[13]);
        EXPECT_STREQ(sense, c.sense);
        // None of these outcomes leaves a problem text, not even the failed ones: the status
        // fields and the sense data already tell the whole result.
        EXPECT_EQ(problem(), "");
    }
}

// The start-up scan's device-type probes are answered from the table in
// memory, and a command is one SG_IO ioctl, through the layer and through
// the library alike.
TEST(Layer, ProbesMakeNoSystemCallAndACommandMakesOneIoctl) {
    ASSERT_NE(layer().module, nullptr) << dlerror();
    // Proves the counter first with a call that is known to enter the kernel. Without this, the
    // count of 0 expected for the probes could just mean that nothing was being counted.
    const SyscallCount one_call = syscalls_during([] { getppid(); });
    ASSERT_TRUE(one_call.counted) << one_call.why_not;
    EXPECT_EQ(one_call.numbers, std::vector<int>{SYS_getppid}) << "the counter is blind";
    // Covers 2 x 16 x 16 = 512 addresses, mostly without a device. The answers are ignored here,
    // since DeviceTypesComeFromSysfs checks them.
    const SyscallCount probes = syscalls_during([] {
        for (BYTE ha = 0; ha < 2; ++ha)
            for (BYTE target = 0; target < 16; ++target)
                for (BYTE lun = 0; lun < 16; ++lun) {
                    SRB_GDEVBlock srb{};
                    srb.SRB_Cmd = SC_GET_DEV_TYPE;
                    srb.SRB_HaId = ha;
                    srb.SRB_Target = target;
                    srb.SRB_Lun = lun;
                    layer().send(&srb);
                }
    });
    EXPECT_EQ(probes.calls, 0) << call_numbers_text(probes.numbers);
    const SyscallCount command = syscalls_during([] {
        SRB_ExecSCSICmd srb = exec_request(cd_address, 0, {0x00, 0, 0, 0, 0, 0}, nullptr, 0);
        layer().send(&srb);
    });
    // Compares the whole list, so a second system call of any kind, such as an open before the
    // ioctl, fails the test as surely as a missing one.
    EXPECT_EQ(command.numbers, std::vector<int>{SYS_ioctl}) << call_numbers_text(command.numbers);
    // Start-up stays outside the counted section, because its INQUIRY commands make system calls
    // of their own.
    const Started s = start();
    ASSERT_TRUE(s.ok);
    DRIVE_STRUCT *cd = drive_at(s, cd_address);
    ASSERT_NE(cd, nullptr);
    const SyscallCount through_library = syscalls_during([cd] { test_unit_ready(cd); });
    EXPECT_EQ(through_library.numbers, std::vector<int>{SYS_ioctl}) << call_numbers_text(through_library.numbers);
}

TEST(Layer, ResidualCountOnRequest) {
    ASSERT_NE(layer().module, nullptr) << dlerror();
    unsigned char buffer[255] = {};
    const Bytes read_capacity{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SRB_ExecSCSICmd srb = exec_request(cd_address, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, read_capacity, buffer, 255);
    EXPECT_EQ(layer().send(&srb), DWORD{SS_COMP});
    // With the residual flag set, the field holds on return the number of bytes that were not
    // moved: 255 asked for less 8 delivered is 247.
    EXPECT_EQ(srb.SRB_BufLen, 255u - 8u);
    EXPECT_EQ(buffer[6] << 8 | buffer[7], 2048);  // the block length
    // A new request block is built because the first one's SRB_BufLen now holds a residual, not a
    // buffer length.
    SRB_ExecSCSICmd whole = exec_request(cd_address, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, read_capacity, buffer, 8);
    EXPECT_EQ(layer().send(&whole), DWORD{SS_COMP});
    EXPECT_EQ(whole.SRB_BufLen, 0u);
}

// More than the queue's max_hw_sectors_kb is refused by the layer, and a
// transfer of that size by the kernel (it maps at most max_segments of
// max_segment_size, 254 x 64 KiB here); neither touches the buffer.
TEST(Layer, TransferLargerThanTheKernelTakes) {
    ASSERT_NE(layer().module, nullptr) << dlerror();
    // The layer's text names the node it sends through. When KELMORA_SGIO_NODE is set, to whatever
    // value, the test expects the scsi_generic node there instead of the block node.
    const std::string node = "/dev/" + (std::getenv("KELMORA_SGIO_NODE") ? generic_name("0:0:3:0") : block_name("0:0:3:0"));
    const std::string queue = "/sys/class/scsi_device/0:0:3:0/device/block/" + block_name("0:0:3:0") + "/queue";
    uint32_t kb = 0;
    ASSERT_TRUE(std::ifstream(queue + "/max_hw_sectors_kb") >> kb) << queue;
    // Converts the limit from KiB to 2048-byte blocks; a limit of 32768 would give 16384 blocks.
    const uint32_t largest = kb * 1024 / 2048;
    // The second case needs a transfer that the layer lets pass and the kernel cannot map. 254
    // segments of 64 KiB are 16646144 bytes, so if the queue's limit were not above that, the
    // transfer could succeed and the case would test nothing.
    ASSERT_GT(largest * 2048u, 254u * 65536u);
    struct Case {
        uint32_t blocks;
        const char *problem;
    } const cases[] = {{largest + 1, " takes at most"}, {largest, ": the kernel refused a transfer"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        Bytes buffer(size_t{c.blocks} * 2048, 0xA5);
        SRB_ExecSCSICmd srb = exec_request(dvd_address, SRB_DIR_IN,
                                           {0x28, 0, 0, 0, 0, 0, 0, uint8_t(c.blocks >> 8), uint8_t(c.blocks), 0},
                                           buffer.data(), c.blocks * 2048);
        // Both refusals have the same status, so the problem text is what tells them apart. For
        // node sr1 it must contain "/dev/sr1 takes at most" when the layer refused and "/dev/sr1:
        // the kernel refused a transfer" when the kernel did.
        EXPECT_EQ(layer().send(&srb), DWORD{SS_BUFFER_TO_BIG});
        EXPECT_EQ(srb.SRB_TargStat, 0);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xA5; }));
        const std::string text = problem();
        EXPECT_NE(text.find(node + c.problem), std::string::npos) << text;
    }
}

TEST(Layer, TimeOutIsKeptPerDevice) {
    ASSERT_NE(layer().module, nullptr) << dlerror();
    // One request type both sets and reads the time-out: SRB_DIR_OUT stores the given seconds,
    // SRB_DIR_IN has the layer fill the field in. The 0 passed with a read is a placeholder that
    // the answer replaces.
    auto timeout = [](Address a, BYTE flags, DWORD seconds) {
        SRB_GetSetTimeouts srb{};
        srb.SRB_Cmd = SC_GETSET_TIMEOUTS;
        srb.SRB_HaId = a.ha;
        srb.SRB_Target = a.target;
        srb.SRB_Lun = a.lun;
        srb.SRB_Flags = flags;
        srb.SRB_Timeout = seconds;
        EXPECT_EQ(layer().send(&srb), DWORD{SS_COMP});
        return srb.SRB_Timeout;
    };
    // Both values are stored before either is read back. If the layer kept a single time-out for
    // all devices, the DVD drive would answer 11 instead of 7.
    timeout(dvd_address, SRB_DIR_OUT, 7);
    timeout(cd_address, SRB_DIR_OUT, 11);
    EXPECT_EQ(timeout(dvd_address, SRB_DIR_IN, 0), 7u);
    EXPECT_EQ(timeout(cd_address, SRB_DIR_IN, 0), 11u);
    timeout(dvd_address, SRB_DIR_OUT, 0);  // back to the default
    EXPECT_EQ(timeout(dvd_address, SRB_DIR_IN, 0), 30u);
    timeout(cd_address, SRB_DIR_OUT, 20);  // as start-up sets it
}

// ---- The library's exports against the emulated drives ----

TEST_F(Drives, FindsTheThreeDrivesWithTheirIdentity) {
    ASSERT_EQ(started_.count, 3);  // the disk at 0:2:0 is not a CD/DVD drive
    // The identity fields keep the fixed widths of INQUIRY, 8 characters for the vendor and 16 for
    // the product, so the trailing blanks are part of the comparison.
    for (DRIVE_STRUCT *d : {cd_, dvd_, empty_}) {
        EXPECT_STREQ(d->vendor, "QEMU    ");
        EXPECT_STREQ(d->product, "QEMU CD-ROM     ");
        EXPECT_STREQ(d->revision, "2.5+");
    }
    // The drives come in order of adapter and then target: 0:0:0, 0:3:0, 1:1:0. The Cycles tests
    // rely on this when they take drives[0] for the drive with the CD.
    EXPECT_EQ(started_.drives[0], cd_);
    EXPECT_EQ(started_.drives[1], dvd_);
    EXPECT_EQ(started_.drives[2], empty_);
}

TEST_F(Drives, TestUnitReadyTellsADiscFromNone) {
    EXPECT_EQ(test_unit_ready(cd_), 1);
    EXPECT_TRUE(all_zero(cd_->sense_area, sizeof cd_->sense_area));
    EXPECT_EQ(test_unit_ready(dvd_), 1);
    EXPECT_TRUE(all_zero(dvd_->sense_area, sizeof dvd_->sense_area));
    // The return value is 1 for an empty drive too, so it does not mean that the unit is ready.
    // The sense area makes the difference: all zero after success, 02/3A when there is no disc.
    EXPECT_EQ(test_unit_ready(empty_), 1);
    EXPECT_EQ(sense_key_asc_ascq(empty_).substr(0, 5), "02/3A");
    EXPECT_EQ(std::string(drive_sense_area_to_string(empty_)).rfind("Medium not present", 0), 0u);
}

TEST_F(Drives, DiscTypeFromTheProfileQemuReports) {
    int type = -1, book = -1, layers = -1;
    EXPECT_EQ(determine_disc_type(cd_, &type, &book, &layers), 1);
    EXPECT_EQ(type, DISC_TYPE_CD_ROM);
    // Reset so that answers left over from the CD cannot pass for the DVD's.
    type = book = layers = -1;
    EXPECT_EQ(determine_disc_type(dvd_, &type, &book, &layers), 1);
    EXPECT_EQ(type, DISC_TYPE_DVD_ROM);
    EXPECT_EQ(book, 0);
    EXPECT_EQ(layers, 1);
    type = -1;
    // Null is accepted for the book type and the layer count when the caller does not want them.
    determine_disc_type(empty_, &type, nullptr, nullptr);
    EXPECT_EQ(type, DISC_TYPE_UNKNOWN);
}

TEST_F(Drives, CapacityMatchesEachImage) {
    const Bytes cd = image("cd.iso");
    ASSERT_GT(cd.size(), 0u);
    int capacity = -1;
    EXPECT_EQ(get_capacity(cd_, &capacity), 1);
    EXPECT_EQ(capacity, int(cd.size() / 2048) - 1);  // a CD's last block address
    struct stat dvd {};
    ASSERT_EQ(stat(KELMORA_QEMU_WORK "/dvd.img", &dvd), 0);
    EXPECT_EQ(get_capacity(dvd_, &capacity), 1);
    EXPECT_EQ(capacity, int(dvd.st_size / 2048));  // a DVD's rounded up to whole ECC blocks
    capacity = -1;
    // A failed call returns 0 and leaves the caller's variable alone, which the preset -1 shows.
    EXPECT_EQ(get_capacity(empty_, &capacity), 0);
    EXPECT_EQ(capacity, -1);
}

// The emulated drive fills the whole buffer of a READ(10) for any non-zero
// count and moves nothing for 0, so the counts of 256 and 512 (low byte 0)
// show that the whole count reached the drive.
TEST_F(Drives, ReadReturnsTheImageBytes) {
    const Bytes cd = image("cd.iso");
    // Room for the first 8804 blocks of the image. The farthest case below starts at block 6244
    // and ends before 6249, so the whole image need not be read into memory.
    Bytes dvd(2048 * (4 * 2048 + 612));
    {
        std::ifstream file(KELMORA_QEMU_WORK "/dvd.img", std::ios::binary);
        file.read(reinterpret_cast<char *>(dvd.data()), std::streamsize(dvd.size()));
    }
    struct Case {
        const char *what;
        DRIVE_STRUCT *drive;
        const Bytes &disc;
        uint32_t lba;
        int count;
    } const cases[] = {
        {"the CD's volume descriptor", cd_, cd, 16, 1},
        {"256 blocks of the CD", cd_, cd, 20, 256},
        {"512 blocks of the DVD's pattern", dvd_, dvd, 100, 512},
        {"the DVD's last copy of the pattern", dvd_, dvd, 3 * 2048 + 100, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes expected = blocks(c.disc, c.lba, c.count);
        ASSERT_FALSE(expected.empty());
        Bytes buffer(expected.size(), 0xA5);
        EXPECT_EQ(read_10(c.drive, buffer.data(), c.lba, c.count), 1);
        EXPECT_TRUE(buffer == expected);
    }
    // A check that does not depend on comparing with the image file: block 16 of an ISO 9660 disc
    // holds a volume descriptor with "CD001" from its second byte on.
    Bytes descriptor(2048);
    ASSERT_EQ(read_10(cd_, descriptor.data(), 16, 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(descriptor.data()) + 1, 5), "CD001");
    // These two lines check the test image itself. The pattern starts at block 100 and consists of
    // big-endian 4-byte words, 512 to a block, so block 1 begins with word 512, stored as 00 00 02
    // 00. Since neighbouring blocks differ, a read from a wrong address nearby would not match.
    EXPECT_EQ(dvd[2048 * 100 + 3], 0u);  // the pattern's first word: block 0, word 0
    EXPECT_EQ(dvd[2048 * 101 + 2], 0x02u);  // block 1 starts with 1 << 9
}

TEST_F(Drives, ReadLargerThanTheKernelTakesFails) {
    // 16384 blocks are 33554432 bytes, about twice what the kernel can map here. The library has
    // to turn the layer's SS_BUFFER_TO_BIG into a failed read with the outcome REFUSED.
    Bytes buffer(size_t{16384} * 2048, 0xA5);
    EXPECT_EQ(read_10(dvd_, buffer.data(), 0, 16384), 0);
    EXPECT_EQ(drive_outcome_class(dvd_), KELMORA_OUTCOME_REFUSED);
    EXPECT_STREQ(drive_outcome_to_string(dvd_), "request refused by the ASPI layer (status 0xE6)");
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xA5; }));
}

TEST_F(Drives, ModeSenseCapabilitiesPage) {
    unsigned char page[256];
    std::memset(page, 0xA5, sizeof page);
    ASSERT_EQ(mode_sense(cd_, 0x2A, 0, page, sizeof page), 1);
    // The 10-byte MODE SENSE answer starts with an 8-byte header whose bytes 6 and 7 give the
    // length of the block descriptors. The page follows them, so its offset is computed: 8 with no
    // descriptors, 16 with one of 8 bytes.
    const unsigned block_descriptors = page[6] << 8 | page[7];
    EXPECT_EQ(page[8 + block_descriptors] & 0x3F, 0x2A);
    EXPECT_GE(page[9 + block_descriptors], 0x12);  // the page's length
}

TEST_F(Drives, PlextorQueryIsRefusedByTheDrive) {
    int on = -1;
    EXPECT_EQ(plextor_get_testwrite(cd_, &on), 0);
    // The output is set to 0 although the call failed, unlike get_capacity, which leaves it alone.
    // Callers must look at the return value to tell "off" from "not known".
    EXPECT_EQ(on, 0);
    EXPECT_EQ(sense_key_asc_ascq(cd_), "05/20/00");
    EXPECT_STREQ(drive_sense_area_to_string(cd_), "invalid operation command opcode");
    EXPECT_EQ(drive_outcome_class(cd_), KELMORA_OUTCOME_CHECK_CONDITION);
    EXPECT_EQ(problem(), "");  // root: the kernel let it through
}

// ---- As an unprivileged user (guest_steps.sh runs these through setpriv) ----

class Unprivileged : public testing::Test {
protected:
    void SetUp() override {
        // Root passes both the node's permission bits and the kernel's command filter, so neither
        // refusal could be seen. SetUp makes no start-up, because the two tests expect different
        // results from it.
        ASSERT_NE(geteuid(), 0u) << "run these as an unprivileged user";
        ASSERT_NE(layer().module, nullptr) << dlerror();
    }
};

// The step leaves every CD node at 0600 root.
TEST_F(Unprivileged, NodeWithoutPermission) {
    const Started s = start();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.count, 0);  // INQUIRY cannot reach a drive
    SRB_GDEVBlock listed{};
    listed.SRB_Cmd = SC_GET_DEV_TYPE;
    // The zeroed request addresses 0:0:0, the CD drive. The layer still lists it as type 5, since
    // device types do not need the node to be opened; a command does, and fails below with host
    // adapter status 0x11.
    EXPECT_EQ(layer().send(&listed), DWORD{SS_COMP});
    EXPECT_EQ(listed.SRB_DeviceType, 5);
    SRB_ExecSCSICmd tur = exec_request(cd_address, 0, {0x00, 0, 0, 0, 0, 0}, nullptr, 0);
    EXPECT_EQ(layer().send(&tur), DWORD{SS_ERR});
    EXPECT_EQ(tur.SRB_HaStat, 0x11);
    EXPECT_EQ(tur.SRB_TargStat, 0);
    const std::string text = problem();
    EXPECT_NE(text.find("cannot open /dev/sr"), std::string::npos) << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    EXPECT_NE(text.find("read and write permission"), std::string::npos) << text;
}

// The step opens the CD's node to everyone.
TEST_F(Unprivileged, VendorCommandNeedsRawIo) {
    const Started s = start();
    ASSERT_TRUE(s.ok);
    DRIVE_STRUCT *cd = drive_at(s, cd_address);
    ASSERT_NE(cd, nullptr);
    EXPECT_STREQ(cd->vendor, "QEMU    ");
    int capacity = -1;
    EXPECT_EQ(get_capacity(cd, &capacity), 1);  // standard commands pass the kernel's filter
    EXPECT_GT(capacity, 0);
    unsigned char answer[8];
    SRB_ExecSCSICmd vendor =
        exec_request(cd_address, SRB_DIR_IN, {0xE9, 0, 0x21, 0, 0, 0, 0, 0, 0, 0, 8, 0}, answer, sizeof answer);
    EXPECT_EQ(layer().send(&vendor), DWORD{SS_ERR});
    // Both status bytes are 0 because the kernel refused the command before it reached the drive.
    // That leaves the library no reason to report, hence "without a reason" further down; the
    // cause is in the layer's problem text.
    EXPECT_EQ(vendor.SRB_HaStat, 0);
    EXPECT_EQ(vendor.SRB_TargStat, 0);
    const std::string text = problem();
    EXPECT_NE(text.find("refused command 0xE9 on /dev/sr"), std::string::npos) << text;
    EXPECT_NE(text.find("CAP_SYS_RAWIO"), std::string::npos) << text;

    int on = -1;
    EXPECT_EQ(plextor_get_testwrite(cd, &on), 0);
    EXPECT_EQ(on, 0);
    // For root the same query reaches the drive and brings back sense 05/20/00. Here nothing came
    // back, so the sense area is empty and the outcome is REFUSED, not CHECK_CONDITION.
    EXPECT_TRUE(all_zero(cd->sense_area, sizeof cd->sense_area));
    EXPECT_EQ(drive_outcome_class(cd), KELMORA_OUTCOME_REFUSED);
    EXPECT_STREQ(drive_outcome_to_string(cd), "request failed in the ASPI layer without a reason (status 0x04)");
    EXPECT_NE(problem().find("CAP_SYS_RAWIO"), std::string::npos);
}

// ---- What the kernel reports, changed by the preloaded sg_io_shim ----

struct Shim {
    void (*inject)(int opcode, unsigned char driver_status, int send_nothing) = nullptr;
    int (*injected)() = nullptr;
};

// Looks the functions up in the running process, so this program needs no link to the shim. Both
// pointers are null when the shim is not preloaded, and the test asserts on them before it starts.
Shim shim() {
    Shim s;
    s.inject = reinterpret_cast<decltype(s.inject)>(dlsym(RTLD_DEFAULT, "kelmora_shim_inject"));
    s.injected = reinterpret_cast<decltype(s.injected)>(dlsym(RTLD_DEFAULT, "kelmora_shim_injected"));
    return s;
}

using ShimmedKernel = Drives;

// The drive completes READ(10) with GOOD every time; only the kernel's
// report of it differs. DRIVER_SENSE alone is sense that came with success.
TEST_F(ShimmedKernel, GoodStatusIsNotEnough) {
    const Shim s = shim();
    ASSERT_NE(s.inject, nullptr) << "run with LD_PRELOAD=libkelmora_sg_io_shim.so";
    ASSERT_NE(s.injected, nullptr);
    const Bytes expected = blocks(image("cd.iso"), 16, 1);
    ASSERT_FALSE(expected.empty());
    // In a driver status the low four bits are the code and the high four a suggestion, so 0x27 is
    // code 7 with suggestion 0x20 and must be judged by the 7. The last row has clean status bytes
    // throughout; what gives it away is that no data arrived.
    struct Case {
        const char *what;
        unsigned char driver_status;
        bool send_nothing;
        int returned;
        int outcome;
        const char *text;
        const char *problem;
    } const cases[] = {
        {"DRIVER_ERROR with GOOD", 0x04, false, 0, KELMORA_OUTCOME_HOST_ADAPTER,
         "bus phase sequence failure (host adapter status 0x14)", "driver status 0x04"},
        {"DRIVER_HARD with the kernel's suggestion to abort", 0x27, false, 0, KELMORA_OUTCOME_HOST_ADAPTER,
         "bus phase sequence failure (host adapter status 0x14)", "driver status 0x27"},
        {"DRIVER_SENSE with GOOD", 0x08, false, 1, KELMORA_OUTCOME_GOOD, "command completed", ""},
        {"GOOD, but none of the 2048 bytes sent", 0, true, 0, KELMORA_OUTCOME_REFUSED,
         "request failed in the ASPI layer without a reason (status 0x04)", "sent none of the 2048 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = s.injected();
        s.inject(0x28, c.driver_status, c.send_nothing);
        Bytes buffer(2048, 0xA5);
        EXPECT_EQ(read_10(cd_, buffer.data(), 16, 1), c.returned);
        // Switches the injection off with an opcode that no command has, before the results are
        // checked, so later commands reach the kernel's report unchanged.
        s.inject(-1, 0, 0);
        // Exactly one more than before: the injected report was used, and the library did not send
        // the READ(10) a second time after the failure.
        EXPECT_EQ(s.injected(), before + 1) << "the shim did not see the READ(10)";
        EXPECT_EQ(drive_outcome_class(cd_), c.outcome);
        EXPECT_STREQ(drive_outcome_to_string(cd_), c.text);
        const std::string text = problem();
        if (c.problem[0] == '\0') {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(c.problem), std::string::npos) << text;
        }
        if (c.returned == 1) {
            EXPECT_TRUE(buffer == expected);
        }
        if (c.send_nothing) {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xA5; }));
        }
    }
    // With the injection off the same read succeeds, so none of the reported failures left the
    // drive or the layer in a bad state.
    Bytes buffer(2048);
    EXPECT_EQ(read_10(cd_, buffer.data(), 16, 1), 1);
    EXPECT_TRUE(buffer == expected);
}

// ---- Start-up and release, many times: run where nothing else loads the layer ----

bool layer_loaded() {
    // RTLD_NOLOAD asks for the module without loading it. When it is there, dlopen still adds a
    // reference, which must be given back at once: otherwise this check would itself keep the
    // layer loaded after release_kelmora.
    void *module = dlopen("libwnaspi32.so", RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module != nullptr;
}

// Each cycle loads the layer (found by the loader through LD_LIBRARY_PATH),
// opens the three drives' nodes, and unloads it again.
TEST(Cycles, DescriptorsStayFlatOverAThousandCycles) {
    ASSERT_FALSE(layer_loaded()) << "something else holds the layer: release_kelmora would not unload it";
    const int before = open_descriptors();
    // Taken after the first cycle to separate a cost paid once from a leak that grows with each
    // cycle. Both are expected to be zero.
    int after_first = -1;
    for (int cycle = 1; cycle <= 1000; ++cycle) {
        DRIVE_STRUCT **drives = nullptr;
        int count = 0;
        ASSERT_TRUE(init_kelmora(&drives, &count)) << "cycle " << cycle;
        ASSERT_EQ(count, 3) << "cycle " << cycle << ", " << open_descriptors() << " descriptors open";
        ASSERT_STREQ(drives[0]->vendor, "QEMU    ");
        for (int i = 0; i < count; ++i) test_unit_ready(drives[i]);
        // Checks drives[0] because it holds a disc; the empty drive, last in the array, would end
        // with CHECK CONDITION.
        ASSERT_EQ(drive_outcome_class(drives[0]), KELMORA_OUTCOME_GOOD) << "cycle " << cycle;
        ASSERT_TRUE(layer_loaded());
        release_kelmora();
        ASSERT_FALSE(layer_loaded()) << "cycle " << cycle;
        if (cycle == 1) after_first = open_descriptors();
    }
    const int after = open_descriptors();
    std::printf("open descriptors: %d before, %d after one cycle, %d after 1000\n", before, after_first, after);
    EXPECT_EQ(after_first, before);
    EXPECT_EQ(after, before);
}

// However many start-ups came before, one release unloads the layer and
// closes every node it opened.
TEST(Cycles, OneReleaseAfterThreeStartUpsClosesEveryNode) {
    ASSERT_FALSE(layer_loaded()) << "something else holds the layer: release_kelmora would not unload it";
    const int before = open_descriptors();
    for (int start_up = 0; start_up < 3; ++start_up) {
        DRIVE_STRUCT **drives = nullptr;
        int count = 0;
        ASSERT_TRUE(init_kelmora(&drives, &count));
        ASSERT_EQ(count, 3);
    }
    // Shows that the start-ups do hold descriptors. Without this, the equal counts after the
    // release would also come out if no node had ever been opened.
    EXPECT_GT(open_descriptors(), before);
    release_kelmora();
    EXPECT_FALSE(layer_loaded());
    EXPECT_EQ(open_descriptors(), before);
}

// ---- Faults that change the drives: run last ----

using Faults = Drives;

TEST_F(Faults, EjectLeavesNoMedium) {
    // Start 0 with load/eject 1 opens the tray. Nothing puts the disc back, so this belongs in the
    // last suite. A later SetUp still finds the drive, since a drive needs no disc to be listed.
    ASSERT_EQ(start_stop_unit(dvd_, 0, 1), 1);
    EXPECT_EQ(test_unit_ready(dvd_), 1);
    EXPECT_EQ(sense_key_asc_ascq(dvd_).substr(0, 5), "02/3A");
    EXPECT_EQ(std::string(drive_sense_area_to_string(dvd_)).rfind("Medium not present", 0), 0u);
    unsigned char buffer[2048];
    EXPECT_EQ(read_10(dvd_, buffer, 0, 1), 0);
    int type = -1;
    EXPECT_EQ(determine_disc_type(dvd_, &type, nullptr, nullptr), 1);  // GET CONFIGURATION still answers
    EXPECT_EQ(type, DISC_TYPE_UNKNOWN);
}

// Nothing brings the deleted device back, and SetUp demands a drive at cd_address, so no test
// based on Drives can follow this one in the same guest.
TEST_F(Faults, DeviceDeletedWhileInUse) {
    ASSERT_EQ(test_unit_ready(cd_), 1);
    ASSERT_TRUE(all_zero(cd_->sense_area, sizeof cd_->sense_area));
    {
        // The stream lives in its own block so that it is flushed and closed, and the kernel has
        // received the request, before the next command is sent.
        std::ofstream remove("/sys/class/scsi_device/0:0:0:0/device/delete");
        remove << "1\n";
    }
    int capacity = -1;
    EXPECT_EQ(get_capacity(cd_, &capacity), 0);
    EXPECT_EQ(capacity, -1);
    EXPECT_EQ(drive_outcome_class(cd_), KELMORA_OUTCOME_HOST_ADAPTER);
    EXPECT_STREQ(drive_outcome_to_string(cd_), "selection time-out (host adapter status 0x11)");
    const std::string text = problem();
    EXPECT_NE(text.find("/dev/sr"), std::string::npos) << text;
    unsigned char buffer[2048];
    EXPECT_EQ(read_10(cd_, buffer, 16, 1), 0);
    // Returns 1 even though the device is gone. After test_unit_ready the outcome class has to be
    // read as well, to tell a drive that answered from one that was not reached.
    EXPECT_EQ(test_unit_ready(cd_), 1);
    EXPECT_EQ(drive_outcome_class(cd_), KELMORA_OUTCOME_HOST_ADAPTER);
    EXPECT_EQ(test_unit_ready(empty_), 1);  // the other drives go on
    EXPECT_EQ(drive_outcome_class(empty_), KELMORA_OUTCOME_CHECK_CONDITION);
}

}  // namespace
