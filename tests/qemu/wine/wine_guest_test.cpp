// Runs under wine inside the qemu guest of run_guest.sh (wine_steps.sh),
// from a folder that holds kelmora.dll and kelmora_spti.dll and no other
// ASPI layer, against qemu's emulated drives through wine's SCSI
// pass-through: a CD image at 0:0:0 (D:), a DVD image at 0:3:0 (E:), an empty
// drive at 1:1:0 (F:) and spare empty drives that the Faults suite removes.
// Every answer checked here comes from qemu.
//
// Environment: KELMORA_QEMU_WORK the folder of the disc images (Z:/...),
// KELMORA_DRIVE_COUNT the number of drives the guest has, KELMORA_GONE_DRIVE
// the address (1:2:0) of the spare drive that the Faults suite has the guest
// remove, by creating the file KELMORA_GONE_REQUEST; the guest creates
// KELMORA_GONE_DONE once the drive is gone; KELMORA_GONE_LETTER is its letter.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelmora.h"
#include "kelmora_aspi.h"
#include "../guest_requests.h"

namespace {

using kelmora_guest::Address;
using kelmora_guest::Bytes;
using kelmora_guest::exec_request;
using kelmora_guest::read_10_cdb;

// Wine's pass-through reports the fixed limit of its SG_IO path (8 pages),
// whatever the kernel takes.
constexpr DWORD wine_largest_transfer = 32768;

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string module_path(HMODULE module) {
    char path[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, n);
}

std::string folder_of(const std::string &path) { return path.substr(0, path.find_last_of("\\/") + 1); }

struct LoadedLayer {
    HMODULE module = nullptr;
    SendASPI32Command_t send = nullptr;
    GetASPI32SupportInfo_t support_info = nullptr;
    GetASPI32DLLVersion_t version = nullptr;
    const char *(ASPI_CALL *last_problem)() = nullptr;
};

// The layer of the program's folder, as the library's lookup finds it.
LoadedLayer &layer() {
    static LoadedLayer l = [] {
        LoadedLayer loaded;
        loaded.module = LoadLibraryA((folder_of(module_path(nullptr)) + "kelmora_spti.dll").c_str());
        if (loaded.module == nullptr) return loaded;
        auto entry = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(loaded.module, name)); };
        loaded.send = reinterpret_cast<SendASPI32Command_t>(entry("SendASPI32Command"));
        loaded.support_info = reinterpret_cast<GetASPI32SupportInfo_t>(entry("GetASPI32SupportInfo"));
        loaded.version = reinterpret_cast<GetASPI32DLLVersion_t>(entry("GetASPI32DLLVersion"));
        loaded.last_problem = reinterpret_cast<const char *(ASPI_CALL *)()>(entry("KelmoraLayerProblem"));
        return loaded;
    }();
    return l;
}

std::string problem() { return layer().last_problem(); }

constexpr Address cd_address{0, 0, 0}, dvd_address{0, 3, 0}, empty_address{1, 1, 0};

Address gone_address() {
    unsigned ha = 0, target = 0, lun = 0;
    std::sscanf(environment("KELMORA_GONE_DRIVE").c_str(), "%u:%u:%u", &ha, &target, &lun);
    return {BYTE(ha), BYTE(target), BYTE(lun)};
}

Bytes file_bytes(const std::string &name, size_t limit = SIZE_MAX) {
    std::ifstream file(environment("KELMORA_QEMU_WORK") + "/" + name, std::ios::binary);
    Bytes bytes;
    char c;
    while (bytes.size() < limit && file.get(c)) bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

// The image's bytes as the drive reads them, 2048 to a block.
Bytes blocks(const Bytes &disc, uint32_t lba, int count) {
    const size_t from = size_t{lba} * 2048, to = from + size_t(count) * 2048;
    if (to > disc.size()) return {};
    return Bytes(disc.begin() + long(from), disc.begin() + long(to));
}

struct Started {
    DRIVE_STRUCT **drives = nullptr;
    int count = -1;
    bool ok = false;
};

DRIVE_STRUCT *drive_at(const Started &s, Address a) {
    for (int i = 0; i < s.count; ++i)
        if (s.drives[i]->ha_id == a.ha && s.drives[i]->target == a.target && s.drives[i]->lun == a.lun)
            return s.drives[i];
    return nullptr;
}

std::string sense_key_asc_ascq(const unsigned char *sense) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", sense[2] & 0x0F, sense[12], sense[13]);
    return text;
}
std::string sense_key_asc_ascq(const DRIVE_STRUCT *d) { return sense_key_asc_ascq(d->sense_area); }

bool filled_with(const Bytes &bytes, unsigned char value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](unsigned char b) { return b == value; });
}

// ---- The layer's own answers, through SendASPI32Command ----

class Layer : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(layer().module, nullptr) << "kelmora_spti.dll did not load"; }
};

TEST_F(Layer, TwoAdaptersWithWhatWinesPassThroughTakes) {
    EXPECT_EQ(layer().version(), 0x00000001u);
    EXPECT_EQ(layer().support_info(), DWORD{SS_COMP} << 8 | 2u);
    for (BYTE ha = 0; ha < 3; ++ha) {
        SCOPED_TRACE(int(ha));
        SRB_HAInquiry srb{};
        srb.SRB_Cmd = SC_HA_INQUIRY;
        srb.SRB_HaId = ha;
        EXPECT_EQ(layer().send(&srb), DWORD(ha < 2 ? SS_COMP : SS_INVALID_HA));
        EXPECT_EQ(srb.HA_Count, 2);
        if (ha == 2) continue;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(srb.HA_ManagerId), 16), "KELMORA SPTI    ");
        EXPECT_EQ(std::string(reinterpret_cast<char *>(srb.HA_Identifier), 16),
                  ha == 0 ? "port 2 path 0   " : "port 2 path 1   ");
        WORD mask = 0;
        DWORD largest = 0;
        std::memcpy(&mask, srb.HA_Unique, sizeof mask);
        std::memcpy(&largest, srb.HA_Unique + 4, sizeof largest);
        EXPECT_EQ(mask, 4095);  // wine gives the page size where Windows gives a mask
        EXPECT_EQ(srb.HA_Unique[2], 0x02);
        EXPECT_EQ(largest, wine_largest_transfer);
    }
}

// A drive reached as D: and as \\.\CdRom0 is listed once; the disk at 0:2:0
// is no CD/DVD drive and has no letter.
TEST_F(Layer, DeviceTypesOfTheListedDrives) {
    struct Case {
        Address address;
        DWORD status;
        BYTE type;
    } const cases[] = {
        {cd_address, SS_COMP, 5},        {dvd_address, SS_COMP, 5},        {empty_address, SS_COMP, 5},
        {{0, 2, 0}, SS_NO_DEVICE, 0xEE}, {{0, 0, 1}, SS_NO_DEVICE, 0xEE}, {{2, 0, 0}, SS_INVALID_HA, 0xEE},
    };
    for (const Case &c : cases) {
        SRB_GDEVBlock srb{};
        srb.SRB_Cmd = SC_GET_DEV_TYPE;
        srb.SRB_HaId = c.address.ha;
        srb.SRB_Target = c.address.target;
        srb.SRB_Lun = c.address.lun;
        srb.SRB_DeviceType = 0xEE;
        SCOPED_TRACE(testing::Message() << int(c.address.ha) << ":" << int(c.address.target) << ":"
                                        << int(c.address.lun));
        EXPECT_EQ(layer().send(&srb), c.status);
        EXPECT_EQ(srb.SRB_Status, c.status);
        EXPECT_EQ(srb.SRB_DeviceType, c.type);
    }
}

TEST_F(Layer, StatusFieldsOfEachOutcome) {
    unsigned char buffer[4096];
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
        EXPECT_EQ(c.target_status == 2 ? sense_key_asc_ascq(srb.SenseArea) : "", c.sense);
        EXPECT_EQ(problem(), "");
    }
    SRB_ExecSCSICmd inquiry = exec_request(dvd_address, SRB_DIR_IN, {0x12, 0, 0, 0, 36, 0}, buffer, 36);
    ASSERT_EQ(layer().send(&inquiry), DWORD{SS_COMP});
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + 8, 28), "QEMU    QEMU CD-ROM     2.5+");
}

TEST_F(Layer, ResidualCountOnRequest) {
    unsigned char buffer[255] = {};
    const Bytes read_capacity{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    SRB_ExecSCSICmd srb = exec_request(cd_address, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, read_capacity, buffer, 255);
    EXPECT_EQ(layer().send(&srb), DWORD{SS_COMP});
    EXPECT_EQ(srb.SRB_BufLen, 255u - 8u);
    EXPECT_EQ(buffer[6] << 8 | buffer[7], 2048);  // the block length
    SRB_ExecSCSICmd whole = exec_request(cd_address, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, read_capacity, buffer, 8);
    EXPECT_EQ(layer().send(&whole), DWORD{SS_COMP});
    EXPECT_EQ(whole.SRB_BufLen, 0u);
}

// One byte past the adapter's limit is refused before anything is sent; the
// limit itself passes.
TEST_F(Layer, TransferLimitOfTheAdapter) {
    const uint32_t largest_blocks = wine_largest_transfer / 2048;
    Bytes buffer((largest_blocks + 1) * 2048, 0xA5);
    SRB_ExecSCSICmd over =
        exec_request(dvd_address, SRB_DIR_IN, read_10_cdb(100, largest_blocks + 1), buffer.data(), DWORD(buffer.size()));
    EXPECT_EQ(layer().send(&over), DWORD{SS_BUFFER_TO_BIG});
    EXPECT_EQ(over.SRB_TargStat, 0);
    EXPECT_TRUE(filled_with(buffer, 0xA5));
    EXPECT_EQ(problem(), "E: takes at most 32768 bytes in one command, not 34816");
    SRB_ExecSCSICmd limit =
        exec_request(dvd_address, SRB_DIR_IN, read_10_cdb(100, largest_blocks), buffer.data(), wine_largest_transfer);
    EXPECT_EQ(layer().send(&limit), DWORD{SS_COMP});
    EXPECT_EQ(problem(), "");
}

// Buffers at every offset within a page: those off the page boundary go
// through the layer's aligned copy and still receive the drive's bytes.
TEST_F(Layer, BufferOffTheAlignmentGoesThroughACopy) {
    const Bytes cd = file_bytes("cd.iso", 64 * 2048);
    const Bytes expected = blocks(cd, 20, 16);
    ASSERT_FALSE(expected.empty());
    unsigned char *page = static_cast<unsigned char *>(VirtualAlloc(nullptr, 3 * 32768, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    for (size_t offset : {size_t{0}, size_t{1}, size_t{2048}, size_t{4095}}) {
        SCOPED_TRACE(offset);
        std::memset(page, 0xA5, 3 * 32768);
        SRB_ExecSCSICmd srb = exec_request(cd_address, SRB_DIR_IN, read_10_cdb(20, 16), page + offset, 32768);
        EXPECT_EQ(layer().send(&srb), DWORD{SS_COMP});
        EXPECT_EQ(std::memcmp(page + offset, expected.data(), expected.size()), 0);
        EXPECT_EQ(offset == 0 ? 0xA5 : page[offset - 1], 0xA5);
        EXPECT_EQ(page[offset + 32768], 0xA5);
    }
    VirtualFree(page, 0, MEM_RELEASE);
}

// The status returned is final: the event, which a caller waits on only
// after SS_PENDING, is left alone.
TEST_F(Layer, StatusIsFinalAndTheEventLeftAlone) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    for (Address a : {cd_address, empty_address}) {
        ResetEvent(event);
        SRB_ExecSCSICmd srb = exec_request(a, SRB_EVENT_NOTIFY, {0x00, 0, 0, 0, 0, 0}, nullptr, 0);
        srb.SRB_PostProc = event;
        const DWORD status = layer().send(&srb);
        EXPECT_EQ(status, DWORD(a.ha == 0 ? SS_COMP : SS_ERR));
        EXPECT_EQ(WaitForSingleObject(event, 0), DWORD{WAIT_TIMEOUT});
        EXPECT_EQ(srb.SRB_Status, status);
    }
    CloseHandle(event);
}

TEST_F(Layer, AbortAndResetSayWhatThePassThroughCannotDo) {
    SRB_ExecSCSICmd tur = exec_request(cd_address, 0, {0x00, 0, 0, 0, 0, 0}, nullptr, 0);
    SRB_Abort abort_request{};
    abort_request.SRB_Cmd = SC_ABORT_SRB;
    abort_request.SRB_ToAbort = &tur;
    EXPECT_EQ(layer().send(&abort_request), DWORD{SS_ABORT_FAIL});
    EXPECT_EQ(abort_request.SRB_Status, SS_ABORT_FAIL);
    EXPECT_NE(problem().find("completes each one before it returns"), std::string::npos) << problem();
    SRB_Header reset{};
    reset.SRB_Cmd = SC_RESET_DEV;
    EXPECT_EQ(layer().send(&reset), DWORD{SS_INVALID_CMD});
    EXPECT_NE(problem().find("has no device reset"), std::string::npos) << problem();
}

TEST_F(Layer, TimeOutIsKeptPerDrive) {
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
    timeout(dvd_address, SRB_DIR_OUT, 7);
    timeout(cd_address, SRB_DIR_OUT, 11);
    EXPECT_EQ(timeout(dvd_address, SRB_DIR_IN, 0), 7u);
    EXPECT_EQ(timeout(cd_address, SRB_DIR_IN, 0), 11u);
    timeout(dvd_address, SRB_DIR_OUT, 0);  // back to the default
    EXPECT_EQ(timeout(dvd_address, SRB_DIR_IN, 0), 30u);
}

// ---- The library's exports, with the layer its lookup found ----

class Drives : public testing::Test {
protected:
    void SetUp() override {
        started_.ok = init_kelmora(&started_.drives, &started_.count);
        ASSERT_TRUE(started_.ok) << "init_kelmora found no ASPI layer";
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

// No FROGASPI.DLL or WNASPI32.DLL (wine's own is kept out): the library
// loaded the layer from its own folder.
TEST_F(Drives, TheLibrarysLookupFoundItsOwnLayer) {
    EXPECT_EQ(GetModuleHandleA("FROGASPI.DLL"), nullptr);
    EXPECT_EQ(GetModuleHandleA("WNASPI32.DLL"), nullptr);
    HMODULE own = GetModuleHandleA("kelmora_spti.dll");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(folder_of(module_path(own)), folder_of(module_path(GetModuleHandleA("kelmora.dll"))));
}

TEST_F(Drives, FindsTheDrivesWithTheirIdentity) {
    EXPECT_EQ(started_.count, std::atoi(environment("KELMORA_DRIVE_COUNT").c_str()));
    for (int i = 0; i < started_.count; ++i) {
        EXPECT_STREQ(started_.drives[i]->vendor, "QEMU    ");
        EXPECT_STREQ(started_.drives[i]->product, "QEMU CD-ROM     ");
        EXPECT_STREQ(started_.drives[i]->revision, "2.5+");
    }
    EXPECT_EQ(started_.drives[0], cd_);
    EXPECT_EQ(started_.drives[1], dvd_);
    EXPECT_EQ(started_.drives[2], empty_);
}

TEST_F(Drives, TestUnitReadyTellsADiscFromNone) {
    EXPECT_EQ(test_unit_ready(cd_), 1);
    EXPECT_EQ(sense_key_asc_ascq(cd_), "00/00/00");
    EXPECT_EQ(test_unit_ready(empty_), 1);
    EXPECT_EQ(sense_key_asc_ascq(empty_).substr(0, 5), "02/3A");
    EXPECT_EQ(std::string(drive_sense_area_to_string(empty_)).rfind("Medium not present", 0), 0u);
}

TEST_F(Drives, CurrentProfileAndDiscType) {
    struct Case {
        DRIVE_STRUCT *drive;
        int profile, type;
    } const cases[] = {{cd_, 0x0008, DISC_TYPE_CD_ROM}, {dvd_, 0x0010, DISC_TYPE_DVD_ROM}, {empty_, 0, DISC_TYPE_UNKNOWN}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drive->target);
        GET_DATA_STRUCT holder;
        get_feature_ex(c.drive, 0, &holder);
        EXPECT_EQ(holder.current_profile, c.profile);
        int type = -1;
        EXPECT_EQ(determine_disc_type(c.drive, &type, nullptr, nullptr), 1);
        EXPECT_EQ(type, c.type);
    }
}

TEST_F(Drives, CapacityMatchesEachImage) {
    WIN32_FILE_ATTRIBUTE_DATA cd{}, dvd{};
    ASSERT_TRUE(GetFileAttributesExA((environment("KELMORA_QEMU_WORK") + "/cd.iso").c_str(), GetFileExInfoStandard, &cd));
    ASSERT_TRUE(GetFileAttributesExA((environment("KELMORA_QEMU_WORK") + "/dvd.img").c_str(), GetFileExInfoStandard, &dvd));
    int capacity = -1;
    EXPECT_EQ(get_capacity(cd_, &capacity), 1);
    EXPECT_EQ(capacity, int(cd.nFileSizeLow / 2048) - 1);  // a CD's last block address
    EXPECT_EQ(get_capacity(dvd_, &capacity), 1);
    EXPECT_EQ(capacity, int((uint64_t{dvd.nFileSizeHigh} << 32 | dvd.nFileSizeLow) / 2048));
    capacity = -1;
    EXPECT_EQ(get_capacity(empty_, &capacity), 0);
    EXPECT_EQ(capacity, -1);
}

// Counts of 1 and 16 blocks (wine's limit) come back as the image has them;
// 256 and 300 blocks are more than the adapter takes and are refused with the
// buffer untouched; the same 300 blocks read in pieces of the limit that
// the library reports.
TEST_F(Drives, ReadReturnsTheImageBytes) {
    for (DRIVE_STRUCT *d : {cd_, dvd_, empty_}) EXPECT_EQ(kelmora_max_transfer(d), wine_largest_transfer);
    const int piece = static_cast<int>(kelmora_max_transfer(dvd_) / 2048);
    ASSERT_EQ(piece, 16);
    const Bytes dvd = file_bytes("dvd.img", 2048 * (2048 + 612));
    struct Case {
        uint32_t lba;
        int count;
        bool taken;
    } const cases[] = {{100, 1, true}, {101, 16, true}, {100, 256, false}, {300, 300, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        const Bytes expected = blocks(dvd, c.lba, c.count);
        ASSERT_FALSE(expected.empty());
        Bytes buffer(expected.size(), 0xA5);
        EXPECT_EQ(read_10(dvd_, buffer.data(), c.lba, c.count), c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_TRUE(buffer == expected);
        } else {
            EXPECT_TRUE(filled_with(buffer, 0xA5));
            EXPECT_EQ(drive_outcome_class(dvd_), KELMORA_OUTCOME_REFUSED);
            EXPECT_STREQ(drive_outcome_to_string(dvd_), "request refused by the ASPI layer (status 0xE6)");
            EXPECT_NE(problem().find("E: takes at most 32768 bytes"), std::string::npos) << problem();
        }
    }
    const Bytes expected = blocks(dvd, 300, 300);
    Bytes pieces(expected.size(), 0xA5);
    for (int done = 0; done < 300; done += piece)
        ASSERT_EQ(read_10(dvd_, pieces.data() + done * 2048, 300 + done, std::min(piece, 300 - done)), 1) << done;
    EXPECT_TRUE(pieces == expected);
    EXPECT_EQ(dvd[2048 * 100 + 3], 0u);     // the pattern's first word: block 0, word 0
    EXPECT_EQ(dvd[2048 * 101 + 2], 0x02u);  // block 1 starts with 1 << 9
}

TEST_F(Drives, ModeSenseCapabilitiesPage) {
    unsigned char page[256];
    std::memset(page, 0xA5, sizeof page);
    ASSERT_EQ(mode_sense(cd_, 0x2A, 0, page, sizeof page), 1);
    const unsigned block_descriptors = page[6] << 8 | page[7];
    EXPECT_EQ(page[8 + block_descriptors] & 0x3F, 0x2A);
    EXPECT_GE(page[9 + block_descriptors], 0x12);  // the page's length
}

TEST_F(Drives, VendorQueryIsRefusedByTheDrive) {
    int on = -1;
    EXPECT_EQ(plextor_get_testwrite(cd_, &on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(sense_key_asc_ascq(cd_), "05/20/00");
    EXPECT_STREQ(drive_sense_area_to_string(cd_), "invalid operation command opcode");
    EXPECT_EQ(drive_outcome_class(cd_), KELMORA_OUTCOME_CHECK_CONDITION);
    EXPECT_EQ(problem(), "");
}

// The files this process has open, as the guest's kernel lists them: under
// wine each handle on a drive that a command went through holds a
// descriptor in the process (wine shares no drive open with another).
int open_descriptors() {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA("Z:\\proc\\self\\fd\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) return -1;
    int n = 0;
    do ++n;
    while (FindNextFileA(find, &entry));
    FindClose(find);
    return n;
}

// init_kelmora loads the layer, which opens every drive; release_kelmora
// unloads it, which closes them: a handle left open would add a descriptor
// a drive each cycle.
TEST(Cycles, ReleaseClosesTheDrives) {
    // The descriptors left after one cycle: started, the drives open, released.
    auto cycle = [] {
        const int idle = open_descriptors();
        DRIVE_STRUCT **drives = nullptr;
        int count = 0;
        EXPECT_TRUE(init_kelmora(&drives, &count));
        EXPECT_EQ(count, std::atoi(environment("KELMORA_DRIVE_COUNT").c_str()));
        EXPECT_GE(open_descriptors(), idle + count);
        release_kelmora();
        EXPECT_EQ(GetModuleHandleA("kelmora_spti.dll"), nullptr);
        return open_descriptors();
    };
    // Wine keeps some descriptors of the first cycles for later.
    cycle();
    const int before = cycle();
    ASSERT_GT(before, 0);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(cycle(), before) << n;
}

// ---- Faults that change the drives: run last ----

using Faults = Drives;

// The tray opens, the drive reports no medium, and closes again for the
// steps that follow.
TEST_F(Faults, EjectLeavesNoMedium) {
    ASSERT_EQ(start_stop_unit(dvd_, 0, 1), 1);
    EXPECT_EQ(test_unit_ready(dvd_), 1);
    EXPECT_EQ(sense_key_asc_ascq(dvd_).substr(0, 5), "02/3A");
    EXPECT_EQ(std::string(drive_sense_area_to_string(dvd_)).rfind("Medium not present", 0), 0u);
    unsigned char buffer[2048];
    EXPECT_EQ(read_10(dvd_, buffer, 0, 1), 0);
    ASSERT_EQ(start_stop_unit(dvd_, 1, 1), 1);
    for (int attempt = 0; attempt < 5 && sense_key_asc_ascq(dvd_) != "00/00/00"; ++attempt) test_unit_ready(dvd_);
    EXPECT_EQ(sense_key_asc_ascq(dvd_), "00/00/00");
}

// The spare drive is deleted from the guest's kernel while the layer holds
// its handle open.
TEST_F(Faults, DriveThatIsGone) {
    DRIVE_STRUCT *spare = drive_at(started_, gone_address());
    ASSERT_NE(spare, nullptr) << environment("KELMORA_GONE_DRIVE");
    ASSERT_EQ(test_unit_ready(spare), 1);
    ASSERT_EQ(sense_key_asc_ascq(spare).substr(0, 5), "02/3A");
    // The guest's shell removes the drive when asked (wine opens no sysfs
    // file for writing) and says when it has.
    HANDLE request = CreateFileA(environment("KELMORA_GONE_REQUEST").c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(request, INVALID_HANDLE_VALUE) << environment("KELMORA_GONE_REQUEST") << ": error " << GetLastError();
    CloseHandle(request);
    const std::string done = environment("KELMORA_GONE_DONE");
    for (int waited = 0; waited < 300 && GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited)
        Sleep(100);
    ASSERT_NE(GetFileAttributesA(done.c_str()), INVALID_FILE_ATTRIBUTES) << "the guest did not remove the drive";
    int capacity = -1;
    EXPECT_EQ(get_capacity(spare, &capacity), 0);
    EXPECT_EQ(capacity, -1);
    EXPECT_EQ(drive_outcome_class(spare), KELMORA_OUTCOME_HOST_ADAPTER) << problem();
    EXPECT_STREQ(drive_outcome_to_string(spare), "selection time-out (host adapter status 0x11)");
    EXPECT_EQ(problem().rfind(environment("KELMORA_GONE_LETTER") + " does not answer (gone, or switched off): ", 0), 0u)
        << problem();
    EXPECT_EQ(test_unit_ready(cd_), 1);  // the other drives go on
    EXPECT_EQ(sense_key_asc_ascq(cd_), "00/00/00");
}

}  // namespace
