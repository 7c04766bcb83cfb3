// An ASPI layer for Linux: every request completes within SendASPI32Command,
// a SCSI command through one SG_IO ioctl on the device's node.
//
// How an SG_IO outcome becomes the request's status fields:
//
// | SG_IO outcome                                 | SRB_Status       | SRB_HaStat        | SRB_TargStat |
// |-----------------------------------------------|------------------|-------------------|--------------|
// | GOOD or CONDITION MET, every byte moved       | SS_COMP          | 0                 | status       |
// | GOOD or CONDITION MET, resid > 0 (short read) | SS_COMP          | 0x12 data underrun| status       |
// | GOOD, a read that asked for bytes got none    | SS_ERR           | 0                 | status       |
// | GOOD, driver status other than OK or SENSE    | SS_ERR           | 0x14 phase error  | status       |
// | CHECK CONDITION (sense into SenseArea)        | SS_ERR           | 0                 | 0x02         |
// | another status (BUSY, RESERVATION CONFLICT)   | SS_ERR           | 0                 | status       |
// | host status DID_NO_CONNECT, DID_BAD_TARGET    | SS_ERR           | 0x11 selection TO | status       |
// | DID_TIME_OUT, or driver status DRIVER_TIMEOUT | SS_ERR           | 0x0B cmd time-out | status       |
// | DID_BUS_BUSY, DID_IMM_RETRY, DID_REQUEUE      | SS_ERR           | 0x09 time-out     | status       |
// | DID_RESET                                     | SS_ERR           | 0x0E bus reset    | status       |
// | DID_PARITY                                    | SS_ERR           | 0x0F parity error | status       |
// | DID_ABORT                                     | SS_ABORTED       | 0                 | status       |
// | any other host status (DID_ERROR: overrun...) | SS_ERR           | 0x14 phase error  | status       |
// | the node cannot be opened (EACCES, ENOENT)    | SS_ERR           | 0x11 selection TO | 0            |
// | the node's open at start-up has not answered  | SS_ERR           | 0x11 selection TO | 0            |
// | ioctl: ENODEV, ENXIO (the device went away)   | SS_ERR           | 0x11 selection TO | 0            |
// | ioctl: EPERM, EACCES (kernel's command filter)| SS_ERR           | 0                 | 0            |
// | more than the queue's max_hw_sectors_kb       | SS_BUFFER_TO_BIG | 0                 | 0            |
// | ioctl: EINVAL, ENOMEM (buffer it cannot map)  | SS_BUFFER_TO_BIG | 0                 | 0            |
// | ioctl: any other error                        | SS_ERR           | 0                 | 0            |
//
// A request without SRB_DIR_IN or SRB_DIR_OUT, or with no length, moves no
// data (SG_IO needs a direction). SC_HA_INQUIRY tells each adapter's
// largest transfer, the smallest its devices' queues take. Whenever the
// system refused a request, KelmoraLayerProblem() names the node and the
// reason, for a tool to print.
//
// GOOD is not enough for success. The kernel flags a request whose driver
// status is anything but OK or SENSE as abnormal (SG_INFO_CHECK): its driver
// (DRIVER_ERROR, DRIVER_HARD, ...) did not complete the command as the
// device's status claims, so it fails like a host error. And a residual as
// large as the whole read means that the device sent nothing: the caller's
// buffer holds none of the answer, so the read fails; the reason is in
// KelmoraLayerProblem().
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "devices.h"
#include "layer_kit.h"

using namespace kelmora_sgio;
using kelmora_kit::finish;
using kelmora_kit::problem;

namespace {

// Linux host status (DID_*) and driver status values of SG_IO.
enum : unsigned short {
    did_ok = 0x00,
    did_no_connect = 0x01,
    did_bus_busy = 0x02,
    did_time_out = 0x03,
    did_bad_target = 0x04,
    did_abort = 0x05,
    did_parity = 0x06,
    did_reset = 0x08,
    did_imm_retry = 0x0C,
    did_requeue = 0x0D,
};
constexpr unsigned short driver_ok = 0x00;
constexpr unsigned short driver_timeout = 0x06;
constexpr unsigned short driver_sense = 0x08;
// The driver status's low nibble; the high one holds the kernel's suggestion.
constexpr unsigned short driver_status_mask = 0x0F;


constexpr DWORD layer_version = 0x00000001;  // shown as 1.0.0.0

BYTE host_adapter_status(unsigned short host_status) {
    switch (host_status) {
    case did_ok: return 0;
    case did_no_connect:
    case did_bad_target: return HASTAT_SEL_TO;
    case did_time_out: return HASTAT_COMMAND_TIMEOUT;
    case did_bus_busy:
    case did_imm_retry:
    case did_requeue: return HASTAT_TIMEOUT;
    case did_reset: return HASTAT_BUS_RESET;
    case did_parity: return HASTAT_PARITY_ERROR;
    default: return HASTAT_PHASE_ERR;
    }
}

bool ensure_open(Device &device) {
    if (device.fd >= 0) return true;
    if (still_opening(device)) {
        problem("%s", device.open_problem.c_str());
        return false;
    }
    if (device.fd < 0) device.fd = kelmora_sgio::open_node(device.node);
    if (device.fd >= 0) {
        device.open_problem.clear();
        return true;
    }
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS)
        problem("cannot open %s: %s; commands need read and write permission on it "
                "(root, or a member of the group that owns it, usually cdrom)",
                device.node.c_str(), std::strerror(error));
    else
        problem("cannot open %s: %s", device.node.c_str(), std::strerror(error));
    device.open_problem = kelmora_kit::last_problem();
    return false;
}

DWORD ioctl_failed(SRB_ExecSCSICmd &srb, Device &device, int error) {
    switch (error) {
    case EPERM:
    case EACCES:
        problem("the kernel refused command 0x%02X on %s (%s): commands outside its list for "
                "unprivileged users, such as vendor commands, need root or CAP_SYS_RAWIO",
                srb.CDBByte[0], device.node.c_str(), std::strerror(error));
        return finish(srb, SS_ERR);
    case ENODEV:
    case ENXIO:
        problem("%s is gone: %s", device.node.c_str(), std::strerror(error));
        close(device.fd);
        device.fd = -1;
        srb.SRB_HaStat = HASTAT_SEL_TO;
        return finish(srb, SS_ERR);
    // The request itself was checked above, so what the kernel calls invalid
    // is a buffer it cannot map in one command (too many segments).
    case EINVAL:
    case ENOMEM:
        problem("%s: the kernel refused a transfer of %u bytes (%s), more than it takes in one command",
                device.node.c_str(), static_cast<unsigned>(srb.SRB_BufLen), std::strerror(error));
        return finish(srb, SS_BUFFER_TO_BIG);
    default:
        problem("%s: SG_IO failed: %s", device.node.c_str(), std::strerror(error));
        return finish(srb, SS_ERR);
    }
}

// What the kernel and the drive answered, as the request's status fields.
DWORD to_srb_status(SRB_ExecSCSICmd &srb, const Device &device, const sg_io_hdr_t &io, const unsigned char *sense) {
    const unsigned short driver = io.driver_status & driver_status_mask;
    const bool good = io.status == STATUS_GOOD || io.status == STATUS_CONDMET;
    srb.SRB_TargStat = io.status;
    srb.SRB_HaStat = host_adapter_status(io.host_status);
    if (driver == driver_timeout) srb.SRB_HaStat = HASTAT_COMMAND_TIMEOUT;
    if (good && srb.SRB_HaStat == 0 && driver != driver_ok && driver != driver_sense) {
        problem("%s: the kernel's driver failed command 0x%02X (driver status 0x%02X) although the drive "
                "reported GOOD",
                device.node.c_str(), srb.CDBByte[0], io.driver_status);
        srb.SRB_HaStat = HASTAT_PHASE_ERR;
    }
    if (io.status == STATUS_CHKCOND)
        std::memcpy(srb.SenseArea, sense,
                    std::min<size_t>({io.sb_len_wr, srb.SRB_SenseLen, sizeof srb.SenseArea}));
    if (io.host_status == did_abort) {
        srb.SRB_HaStat = 0;
        return finish(srb, SS_ABORTED);
    }
    if (srb.SRB_HaStat != 0) return finish(srb, SS_ERR);
    if (!good) return finish(srb, SS_ERR);
    if (io.dxfer_direction == SG_DXFER_FROM_DEV && io.dxfer_len > 0 && io.resid >= static_cast<int>(io.dxfer_len)) {
        problem("%s: the drive reported GOOD to command 0x%02X but sent none of the %u bytes asked for",
                device.node.c_str(), srb.CDBByte[0], io.dxfer_len);
        return finish(srb, SS_ERR);
    }
    if (io.resid > 0) srb.SRB_HaStat = HASTAT_DO_DU;
    if (srb.SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) srb.SRB_BufLen = static_cast<DWORD>(std::max(io.resid, 0));
    return finish(srb, SS_COMP);
}

DWORD execute(SRB_ExecSCSICmd &srb) {
    Device *device = find_device(kelmora_kit::address_of(srb));
    kelmora_kit::Transfer transfer;
    if (!kelmora_kit::start_exec(srb, device, transfer)) return srb.SRB_Status;
    if (!ensure_open(*device)) {
        srb.SRB_HaStat = HASTAT_SEL_TO;
        return finish(srb, SS_ERR);
    }

    unsigned char sense[64] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = transfer.direction == 0           ? SG_DXFER_NONE
                         : transfer.direction == SRB_DIR_IN ? SG_DXFER_FROM_DEV
                                                            : SG_DXFER_TO_DEV;
    io.dxfer_len = transfer.length;
    io.dxferp = transfer.data;
    io.cmd_len = srb.SRB_CDBLen;
    io.cmdp = srb.CDBByte;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = device->timeout_seconds * 1000u;
    if (ioctl(device->fd, SG_IO, &io) < 0) return ioctl_failed(srb, *device, errno);
    return to_srb_status(srb, *device, io, sense);
}

DWORD device_type(SRB_GDEVBlock &srb) {
    return kelmora_kit::device_type(srb, device_table().adapters.size(), find_device(kelmora_kit::address_of(srb)));
}

DWORD timeouts(SRB_GetSetTimeouts &srb) {
    return kelmora_kit::timeouts(srb, find_device(kelmora_kit::address_of(srb)));
}

// The adapter's largest transfer is the smallest its devices' queues take.
DWORD adapter_inquiry(SRB_HAInquiry &srb) {
    return kelmora_kit::adapter_inquiry(srb, device_table().adapters, "KELMORA SG_IO");
}

DWORD other_request(SRB_Header &header) {
    if (header.SRB_Cmd == SC_HA_INQUIRY) return adapter_inquiry(reinterpret_cast<SRB_HAInquiry &>(header));
    return kelmora_kit::invalid_command(header);
}

}  // namespace

// No exception leaves the layer: the table it builds at the first request
// may find no memory, which fails that request alone.
KELMORA_LAYER_EXPORT DWORD SendASPI32Command(void *request) {
    if (request == nullptr) return SS_INVALID_SRB;
    try {
        return kelmora_kit::dispatch(request, execute, device_type, timeouts, other_request);
    } catch (const std::exception &e) {
        problem("the SG_IO layer failed: %s", e.what());
        return static_cast<SRB_Header *>(request)->SRB_Status = SS_ERR;
    }
}

// No adapter where the machine has no SCSI device.
KELMORA_LAYER_EXPORT DWORD GetASPI32SupportInfo() {
    size_t adapters = 0;
    try {
        adapters = device_table().adapters.size();
    } catch (const std::exception &e) {
        problem("the SG_IO layer failed: %s", e.what());
    }
    return kelmora_kit::support_info(adapters);
}

KELMORA_LAYER_EXPORT DWORD GetASPI32DLLVersion() { return layer_version; }

// Every request ends within SendASPI32Command, which signals no event.
KELMORA_LAYER_EXPORT DWORD KelmoraLayerTraits() {
    return KELMORA_LAYER_COMPLETES_IN_CALL | KELMORA_LAYER_SIGNALS_ONLY_PENDING;
}

// Why the calling thread's last request failed in the system rather than in
// the drive: "cannot open /dev/sr0: Permission denied; ...". Empty after a
// request that reached the drive.
KELMORA_LAYER_EXPORT const char *KelmoraLayerProblem() { return kelmora_kit::last_problem(); }

// The devices whose node did not open at the last try (the library's
// start-up tries every CD/DVD drive), each with its node and the problem as
// KelmoraLayerProblem named it ("/dev/sr1 did not answer its open within
// 10 s" for a node still in the open that start-up stopped waiting for).
KELMORA_LAYER_EXPORT DWORD KelmoraUnopenedDrives(KELMORA_UNOPENED_DRIVE *drives, DWORD capacity) {
    try {
        return kelmora_kit::unopened_drives(
            device_table().devices, [](const Device &d) { return d.open_problem; }, drives, capacity);
    } catch (const std::exception &) {
        return 0;
    }
}

KELMORA_LAYER_EXPORT DWORD KelmoraDriveNode(BYTE ha_id, BYTE target, BYTE lun, char *node, DWORD size) {
    try {
        return kelmora_kit::drive_node(find_device({ha_id, target, lun}), node, size);
    } catch (const std::exception &) {
        return 0;
    }
}
