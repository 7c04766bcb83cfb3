// What the pass-through layers (SG_IO, Windows) share in serving their
// devices: a device's address, node, limits and time-out, the calling
// thread's problem text, the checks that start every SCSI command, and the
// answers to the requests that do not reach a drive (device type, time-out,
// adapter inquiry, support info).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "layer_kit.h"

#if defined(_WIN32)
#define KELMORA_KIT_PRINTF(text, first) __attribute__((format(gnu_printf, text, first)))
#else
#define KELMORA_KIT_PRINTF(text, first) __attribute__((format(printf, text, first)))
#endif

namespace kelmora_kit {

// The peripheral device type of CD/DVD drives.
constexpr BYTE cd_dvd_device_type = 5;

// Used until SC_GETSET_TIMEOUTS sets a device's own.
constexpr DWORD default_timeout_seconds = 30;
// The longest time-out kept, on every system: SG_IO counts it in
// milliseconds in 32 bits, so a longer one asked for is cut to this (about
// 49 days), and Windows keeps the same.
constexpr DWORD longest_timeout_seconds = 0xFFFFFFFFu / 1000u;

// The targets each adapter has, as SC_HA_INQUIRY tells them.
constexpr BYTE adapter_targets = 16;

// What every layer knows of one of its devices.
struct DeviceBase {
    Address address;
    BYTE type = cd_dvd_device_type;  // peripheral device type
    std::string node;                // as opened: /dev/sr0, \\.\D:
    // Bytes the system takes in one command; 0 where it does not say.
    uint32_t max_transfer = 0;
    // A buffer address with one of these bits set is not handed to the
    // drive as it is (the system copies it, or the layer does).
    uint32_t alignment_mask = 0;
    DWORD timeout_seconds = default_timeout_seconds;

    // As a user names it: /dev/sr0, or D: for \\.\D:.
    const char *name() const;
};

// One ASPI host adapter as SC_HA_INQUIRY describes it.
struct Adapter {
    std::string identifier;  // up to 16 characters
    // The smallest largest transfer of its devices that say one; 0 where none does.
    uint32_t max_transfer = 0;
    uint32_t alignment_mask = 0;  // every device's bits

    void add(const DeviceBase &device);
};

template <typename Request>
Address address_of(const Request &srb) {
    return {srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun};
}

template <typename Request>
DWORD finish(Request &srb, BYTE status) {
    srb.SRB_Status = status;
    return status;
}

// The calling thread's last problem, for KelmoraLayerProblem: why its last
// request failed in the system rather than in the drive. Empty after a
// request that reached the drive.
void problem(const char *format, ...) KELMORA_KIT_PRINTF(1, 2);
const char *last_problem();

// What an SC_EXEC_SCSI_CMD request moves.
struct Transfer {
    BYTE direction = 0;  // SRB_DIR_IN or SRB_DIR_OUT; 0 when it moves nothing
    BYTE *data = nullptr;
    DWORD length = 0;
};

// Starts an SC_EXEC_SCSI_CMD for `device` (null: none has the request's
// address): clears the problem and the status fields, and ends the request,
// returning false with its status set, where there is no device
// (SS_NO_DEVICE), where the system could not be handed it (both
// directions, no CDB or a longer one than the request holds, data without a
// buffer: SS_INVALID_SRB), or where it moves more than the device takes in
// one command (SS_BUFFER_TO_BIG). A request without a direction, or with no
// length, moves no data.
bool start_exec(SRB_ExecSCSICmd &srb, const DeviceBase *device, Transfer &transfer);

DWORD device_type(SRB_GDEVBlock &srb, size_t adapters, const DeviceBase *device);

// SRB_DIR_OUT sets the time-out in seconds (0: the default; at most the
// longest), else it is read.
DWORD timeouts(SRB_GetSetTimeouts &srb, DeviceBase *device);

// HA_Count always, HaId 0 answered even where there is no adapter; HA_Unique
// holds the alignment mask (bytes 0-1), residual counts (byte 2), the
// targets (byte 3) and the largest transfer (bytes 4-7, 0 where unknown).
DWORD adapter_inquiry(SRB_HAInquiry &srb, const std::vector<Adapter> &adapters, const char *manager);

// KelmoraUnopenedDrives over a layer's devices: `problem_of` gives why a
// device did not open, empty for one that did.
template <typename Devices, typename ProblemOf>
DWORD unopened_drives(const Devices &devices, ProblemOf &&problem_of, KELMORA_UNOPENED_DRIVE *drives, DWORD capacity) {
    DWORD count = 0;
    for (const auto &d : devices) {
        const std::string why = problem_of(d);
        if (why.empty()) continue;
        if (drives != nullptr && count < capacity) drives[count] = unopened_drive(d.address, d.node, why);
        ++count;
    }
    return count;
}

// KelmoraDriveNode for `device` (null: none has the address): the node's
// length, the node written into `node` as far as `size` allows.
DWORD drive_node(const DeviceBase *device, char *node, DWORD size);

// GetASPI32SupportInfo's word. Low byte: the number of host adapters; next
// byte: SS_COMP, or SS_NO_ADAPTERS where there is none.
DWORD support_info(size_t adapters);

}  // namespace kelmora_kit
