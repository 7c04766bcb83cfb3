// The Windows layer against a made-up system: two CD/DVD drives, D: with a
// SCSI address and E: whose driver gives none, each also reached as
// \\.\CdRomN, which has no address (as under wine). The stand-ins below answer the layer's system calls; each test
// sets how the drive answers the next pass-through and reads what it got.
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kelmora_aspi.h"
#define SPTI_STAND_IN_DEFINITIONS
#include "system_stand_in.h"

extern "C" DWORD SendASPI32Command(void *request);
extern "C" DWORD GetASPI32SupportInfo();
extern "C" const char *KelmoraLayerProblem();

namespace {

using Bytes = std::vector<uint8_t>;

struct MadeUpDrive {
    const char *name;
    std::optional<SCSI_ADDRESS> address;  // none: IOCTL_SCSI_GET_ADDRESS fails
};

const MadeUpDrive made_up_drives[] = {
    {"\\\\.\\D:", SCSI_ADDRESS{sizeof(SCSI_ADDRESS), 1, 0, 2, 0}},
    {"\\\\.\\E:", std::nullopt},
    {"\\\\.\\CdRom0", std::nullopt},  // as under wine: the letter has the address
    {"\\\\.\\CdRom1", std::nullopt},
};

// What reached the drive through one pass-through.
struct Sent {
    std::string drive;
    Bytes cdb;
    UCHAR data_in = 0;
    ULONG length = 0;
    ULONG timeout = 0;  // seconds
};

// How the drive (or the system) answers the next pass-through.
struct Reply {
    DWORD error = 0;  // DeviceIoControl fails with this
    UCHAR status = STATUS_GOOD;
    Bytes data;                   // data in, written into the buffer
    std::optional<ULONG> moved;   // the bytes moved; else those of `data`
    Bytes sense;
};

Reply reply;
std::vector<Sent> sent;

const MadeUpDrive *drive_of(HANDLE handle) {
    const auto i = reinterpret_cast<uintptr_t>(handle) - 0x100;
    return i < std::size(made_up_drives) ? &made_up_drives[i] : nullptr;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL pass_through(const MadeUpDrive &drive, LPVOID in) {
    auto &r = *static_cast<SCSI_PASS_THROUGH_DIRECT *>(in);
    sent.push_back({drive.name, Bytes(r.Cdb, r.Cdb + r.CdbLength), r.DataIn, r.DataTransferLength, r.TimeOutValue});
    if (reply.error != 0) return fail(reply.error);
    if (r.DataIn == SCSI_IOCTL_DATA_IN)
        std::memcpy(r.DataBuffer, reply.data.data(), std::min<size_t>(reply.data.size(), r.DataTransferLength));
    r.DataTransferLength = reply.moved.value_or(static_cast<ULONG>(reply.data.size()));
    r.ScsiStatus = reply.status;
    std::memcpy(static_cast<uint8_t *>(in) + r.SenseInfoOffset, reply.sense.data(), reply.sense.size());
    r.SenseInfoLength = static_cast<UCHAR>(reply.sense.size());
    return TRUE;
}

}  // namespace

namespace spti_stand_in {

DWORD WINAPI GetLogicalDrives() { return 1u << 2 | 1u << 3 | 1u << 4; }

UINT WINAPI GetDriveTypeA(LPCSTR root) { return root[0] == 'C' ? DRIVE_FIXED : DRIVE_CDROM; }

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    for (size_t i = 0; i < std::size(made_up_drives); ++i)
        if (std::strcmp(name, made_up_drives[i].name) == 0) return reinterpret_cast<HANDLE>(0x100 + i);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD, LPVOID out, DWORD, LPDWORD returned,
                            LPOVERLAPPED) {
    const MadeUpDrive *drive = drive_of(handle);
    if (drive == nullptr) return fail(ERROR_INVALID_HANDLE);
    switch (code) {
    case IOCTL_SCSI_GET_ADDRESS:
        if (!drive->address) return fail(ERROR_INVALID_FUNCTION);
        *static_cast<SCSI_ADDRESS *>(out) = *drive->address;
        *returned = sizeof(SCSI_ADDRESS);
        return TRUE;
    case IOCTL_SCSI_GET_CAPABILITIES: {
        IO_SCSI_CAPABILITIES capabilities{};
        capabilities.Length = sizeof capabilities;
        capabilities.MaximumTransferLength = 65536;
        *static_cast<IO_SCSI_CAPABILITIES *>(out) = capabilities;
        *returned = sizeof capabilities;
        return TRUE;
    }
    case IOCTL_SCSI_PASS_THROUGH_DIRECT: return pass_through(*drive, in);
    default: return fail(ERROR_INVALID_FUNCTION);
    }
}

BOOL WINAPI CloseHandle(HANDLE handle) { return drive_of(handle) != nullptr ? TRUE : fail(ERROR_INVALID_HANDLE); }

}  // namespace spti_stand_in

namespace {

struct Exec {
    SRB_ExecSCSICmd srb{};
    DWORD returned = 0;
};

// READ(10) of one block into `buffer`, or with no buffer TEST UNIT READY.
Exec send(BYTE ha, BYTE target, Bytes *buffer) {
    Exec e;
    e.srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    e.srb.SRB_HaId = ha;
    e.srb.SRB_Target = target;
    e.srb.SRB_Flags = SRB_ENABLE_RESIDUAL_COUNT;
    e.srb.SRB_SenseLen = SENSE_LEN;
    if (buffer != nullptr) {
        const BYTE read_10[] = {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0};
        std::memcpy(e.srb.CDBByte, read_10, sizeof read_10);
        e.srb.SRB_CDBLen = sizeof read_10;
        e.srb.SRB_Flags |= SRB_DIR_IN;
        e.srb.SRB_BufPointer = buffer->data();
        e.srb.SRB_BufLen = static_cast<DWORD>(buffer->size());
    } else {
        e.srb.SRB_CDBLen = 6;
    }
    sent.clear();
    e.returned = SendASPI32Command(&e.srb);
    return e;
}

std::string identifier(BYTE ha) {
    SRB_HAInquiry srb{};
    srb.SRB_Cmd = SC_HA_INQUIRY;
    srb.SRB_HaId = ha;
    if (SendASPI32Command(&srb) != SS_COMP) return "";
    return std::string(reinterpret_cast<char *>(srb.HA_Identifier), sizeof srb.HA_Identifier);
}

DWORD device_type(BYTE ha, BYTE target) {
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    srb.SRB_HaId = ha;
    srb.SRB_Target = target;
    return SendASPI32Command(&srb);
}

class SptiLayer : public testing::Test {
protected:
    void SetUp() override { reply = Reply{}; }
};

// E: has no SCSI address; it is listed once, on an adapter of the layer's
// own; D: is listed once, at its address, though its CdRom name has none.
TEST_F(SptiLayer, ListsADriveWithoutAScsiAddressOnceUnderAnAdapterOfItsOwn) {
    EXPECT_EQ(GetASPI32SupportInfo(), DWORD{SS_COMP} << 8 | 2u);
    EXPECT_EQ(identifier(0), "port 1 path 0   ");
    EXPECT_EQ(identifier(1), "no SCSI address ");
    EXPECT_EQ(device_type(0, 2), DWORD{SS_COMP});
    EXPECT_EQ(device_type(1, 0), DWORD{SS_COMP});
    EXPECT_EQ(device_type(1, 1), DWORD{SS_NO_DEVICE});

    Exec e = send(1, 0, nullptr);
    EXPECT_EQ(e.returned, DWORD{SS_COMP});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].drive, "\\\\.\\E:");
    EXPECT_EQ(sent[0].data_in, SCSI_IOCTL_DATA_UNSPECIFIED);
}

struct ReadCase {
    const char *name;
    UCHAR status;
    ULONG moved;
    DWORD returned;
    BYTE host_status;
    DWORD residual;
};

class SptiRead : public SptiLayer, public testing::WithParamInterface<ReadCase> {};

// A read of 2048 bytes: the status, the underrun flag and the residual for
// what the drive moved.
TEST_P(SptiRead, StatusAndResidualFollowWhatTheDriveMoved) {
    const ReadCase &c = GetParam();
    reply.status = c.status;
    reply.data = Bytes(c.moved, 0x5A);
    if (c.status == STATUS_CHKCOND) reply.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x21, 0x00};
    Bytes buffer(2048, 0xEE);
    Exec e = send(0, 2, &buffer);

    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].drive, "\\\\.\\D:");
    EXPECT_EQ(sent[0].cdb, (Bytes{0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}));
    EXPECT_EQ(sent[0].data_in, SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(sent[0].length, 2048u);
    EXPECT_EQ(e.returned, c.returned);
    EXPECT_EQ(e.srb.SRB_Status, c.returned);
    EXPECT_EQ(e.srb.SRB_HaStat, c.host_status);
    EXPECT_EQ(e.srb.SRB_TargStat, c.status);
    EXPECT_EQ(e.srb.SRB_BufLen, c.residual);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), static_cast<long>(c.moved));
    if (c.status == STATUS_CHKCOND) {
        EXPECT_EQ(e.srb.SenseArea[2], 0x05);
        EXPECT_EQ(e.srb.SenseArea[12], 0x21);
    }
    if (c.status == STATUS_GOOD && c.moved == 0) {
        EXPECT_STREQ(KelmoraLayerProblem(),
                     "D: reported GOOD to command 0x28 but sent none of the 2048 bytes asked for");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SptiRead,
    testing::Values(ReadCase{"Whole", STATUS_GOOD, 2048, SS_COMP, 0, 0},
                    ReadCase{"Short", STATUS_GOOD, 512, SS_COMP, HASTAT_DO_DU, 1536},
                    ReadCase{"NothingMoved", STATUS_GOOD, 0, SS_ERR, 0, 2048},
                    ReadCase{"CheckConditionAfterSomeBytes", STATUS_CHKCOND, 18, SS_ERR, 0, 2030},
                    ReadCase{"CheckConditionAlone", STATUS_CHKCOND, 0, SS_ERR, 0, 2048}),
    [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// ERROR_INVALID_PARAMETER is a buffer the system cannot map only where
// there is a buffer.
TEST_F(SptiLayer, InvalidParameterIsATransferTooLargeOnlyForACommandWithData) {
    reply.error = ERROR_INVALID_PARAMETER;
    Bytes buffer(2048);
    EXPECT_EQ(send(0, 2, &buffer).returned, DWORD{SS_BUFFER_TO_BIG});
    EXPECT_NE(std::string(KelmoraLayerProblem()).find("refused a transfer of 2048 bytes"), std::string::npos)
        << KelmoraLayerProblem();

    Exec e = send(0, 2, nullptr);
    EXPECT_EQ(e.returned, DWORD{SS_ERR});
    EXPECT_EQ(e.srb.SRB_HaStat, 0);
    const std::string problem = KelmoraLayerProblem();
    EXPECT_EQ(problem.find("transfer"), std::string::npos) << problem;
    EXPECT_NE(problem.find("refused command 0x00 on D:"), std::string::npos) << problem;
}

// The time-out a caller sets is the one the drive's commands carry, cut to
// the longest a layer keeps on every system; 0 sets the default again.
TEST_F(SptiLayer, TimeOutIsCutToTheLongestAndReachesThePassThrough) {
    auto set_timeout = [](DWORD seconds) {
        SRB_GetSetTimeouts srb{};
        srb.SRB_Cmd = SC_GETSET_TIMEOUTS;
        srb.SRB_HaId = 0;
        srb.SRB_Target = 2;
        srb.SRB_Flags = SRB_DIR_OUT;
        srb.SRB_Timeout = seconds;
        EXPECT_EQ(SendASPI32Command(&srb), DWORD{SS_COMP});
        srb.SRB_Flags = SRB_DIR_IN;
        srb.SRB_Timeout = 0;
        EXPECT_EQ(SendASPI32Command(&srb), DWORD{SS_COMP});
        return static_cast<DWORD>(srb.SRB_Timeout);
    };
    struct Case {
        DWORD asked, kept;
    };
    for (const Case c : {Case{7, 7}, Case{4294967, 4294967}, Case{4294968, 4294967}, Case{0xFFFFFFFF, 4294967},
                         Case{0, 30}}) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(set_timeout(c.asked), c.kept);
        send(0, 2, nullptr);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].timeout, c.kept);
    }
}

}  // namespace
