// An ASPI layer for Windows: every request completes within
// SendASPI32Command, a SCSI command through one IOCTL_SCSI_PASS_THROUGH_DIRECT
// on the drive's handle.
//
// How a pass-through outcome becomes the request's status fields:
//
// | outcome                                          | SRB_Status       | SRB_HaStat        | SRB_TargStat |
// |--------------------------------------------------|------------------|-------------------|--------------|
// | GOOD or CONDITION MET, every byte moved          | SS_COMP          | 0                 | status       |
// | GOOD or CONDITION MET, fewer bytes (short read)  | SS_COMP          | 0x12 data underrun| status       |
// | GOOD, a read that asked for bytes got none       | SS_ERR           | 0                 | status       |
// | CHECK CONDITION (sense into SenseArea)           | SS_ERR           | 0                 | 0x02         |
// | another status (BUSY, RESERVATION CONFLICT)      | SS_ERR           | 0                 | status       |
// | more than the adapter's MaximumTransferLength    | SS_BUFFER_TO_BIG | 0                 | 0            |
// | ERROR_INVALID_PARAMETER (a buffer it cannot map) | SS_BUFFER_TO_BIG | 0                 | 0            |
// | ERROR_INVALID_PARAMETER, a command without data  | SS_ERR           | 0                 | 0            |
// | ERROR_SEM_TIMEOUT, ERROR_TIMEOUT                 | SS_ERR           | 0x0B cmd time-out | 0            |
// | the drive is gone: ERROR_GEN_FAILURE, ...        | SS_ERR           | 0x11 selection TO | 0            |
// | ERROR_DEVICE_NOT_CONNECTED, ERROR_DEV_NOT_EXIST   |                  |                   |              |
// | ERROR_ACCESS_DENIED (needs administrator rights) | SS_ERR           | 0                 | 0            |
// | ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED      | SS_ERR           | 0                 | 0            |
// | (the class driver refused the command)           |                  |                   |              |
// | any other error                                  | SS_ERR           | 0                 | 0            |
//
// A request without SRB_DIR_IN or SRB_DIR_OUT, or with no length, moves no
// data. With SRB_ENABLE_RESIDUAL_COUNT, SRB_BufLen becomes the bytes not
// moved after every command the drive answered, CHECK CONDITION included. A buffer that misses the adapter's alignment, or spans more pages
// than it maps, goes through an aligned copy. Whenever the system refused a
// request, KelmoraLayerProblem() names the drive and the reason, for a tool to
// print. A read answered GOOD that moved no byte fails: the caller's buffer
// holds none of the answer. The status returned is final, never SS_PENDING, so a request's
// event (SRB_EVENT_NOTIFY) is left alone, as callers wait on it only after
// SS_PENDING: under wine, setting it costs a round trip to the wineserver,
// more than the command itself.
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>

#include "devices.h"
#include "layer_kit.h"

using namespace kelmora_spti;
using kelmora_kit::finish;
using kelmora_kit::problem;
using kelmora_kit::system_text;

namespace {

constexpr DWORD layer_version = 0x00000001;  // shown as 1.0.0.0
constexpr uint32_t page_size = 4096;

// The pass-through request with room for the sense the drive returns.
struct PassThrough {
    SCSI_PASS_THROUGH_DIRECT request;
    ULONG align;
    UCHAR sense[32];
};

// Why the drive's handle did not open for commands.
std::string open_problem(const Device &drive) {
    if (drive.open_error == ERROR_ACCESS_DENIED)
        return std::string("cannot open ") + drive.name() +
               " for reading and writing: access denied; SCSI pass-through needs administrator rights (run the "
               "program as administrator)";
    return std::string("cannot open ") + drive.name() + " for reading and writing: " + system_text(drive.open_error);
}

DWORD refused_at_open(SRB_ExecSCSICmd &srb, const Device &drive) {
    problem("%s", open_problem(drive).c_str());
    return finish(srb, SS_ERR);
}

DWORD ioctl_failed(SRB_ExecSCSICmd &srb, const Device &drive, DWORD length, DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
        problem("the system refused command 0x%02X on %s (access denied): SCSI pass-through needs "
                "administrator rights (run the program as administrator)",
                srb.CDBByte[0], drive.name());
        return finish(srb, SS_ERR);
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        problem("the system's driver for %s refused command 0x%02X: %s", drive.name(), srb.CDBByte[0],
                system_text(error).c_str());
        return finish(srb, SS_ERR);
    // The request itself was checked before, so what the system calls invalid
    // in a command with data is a buffer it cannot map in one command; in
    // one without, the command itself (a CDB length the port refuses).
    case ERROR_INVALID_PARAMETER:
        if (length == 0) {
            problem("the system refused command 0x%02X on %s (a %u-byte CDB without data): %s", srb.CDBByte[0],
                    drive.name(), static_cast<unsigned>(srb.SRB_CDBLen), system_text(error).c_str());
            return finish(srb, SS_ERR);
        }
        problem("%s: the system refused a transfer of %u bytes (%s)", drive.name(),
                static_cast<unsigned>(length), system_text(error).c_str());
        return finish(srb, SS_BUFFER_TO_BIG);
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
        problem("%s: command 0x%02X timed out after %u s", drive.name(), srb.CDBByte[0],
                static_cast<unsigned>(drive.timeout_seconds));
        srb.SRB_HaStat = HASTAT_COMMAND_TIMEOUT;
        return finish(srb, SS_ERR);
    // Wine gives ERROR_GEN_FAILURE for the kernel's ENODEV and ENXIO.
    case ERROR_GEN_FAILURE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        problem("%s does not answer (gone, or switched off): %s", drive.name(), system_text(error).c_str());
        srb.SRB_HaStat = HASTAT_SEL_TO;
        return finish(srb, SS_ERR);
    default:
        problem("%s: SCSI pass-through failed: %s", drive.name(), system_text(error).c_str());
        return finish(srb, SS_ERR);
    }
}

// What the drive answered, as the request's status fields.
DWORD to_srb_status(SRB_ExecSCSICmd &srb, const Device &drive, const PassThrough &pass, DWORD requested) {
    const SCSI_PASS_THROUGH_DIRECT &r = pass.request;
    srb.SRB_TargStat = r.ScsiStatus;
    if (r.ScsiStatus == STATUS_CHKCOND)
        std::memcpy(srb.SenseArea, pass.sense,
                    std::min<size_t>({r.SenseInfoLength, srb.SRB_SenseLen, sizeof srb.SenseArea, sizeof pass.sense}));
    // What was moved counts whatever the status: a drive may send part of
    // the data before CHECK CONDITION.
    const DWORD moved = std::min<DWORD>(r.DataTransferLength, requested);
    if (srb.SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) srb.SRB_BufLen = requested - moved;
    if (r.ScsiStatus != STATUS_GOOD && r.ScsiStatus != STATUS_CONDMET) return finish(srb, SS_ERR);
    if (r.DataIn == SCSI_IOCTL_DATA_IN && moved == 0) {
        problem("%s reported GOOD to command 0x%02X but sent none of the %u bytes asked for",
                drive.name(), srb.CDBByte[0], static_cast<unsigned>(requested));
        return finish(srb, SS_ERR);
    }
    if (moved < requested) srb.SRB_HaStat = HASTAT_DO_DU;
    return finish(srb, SS_COMP);
}

bool needs_copy(const Device &drive, const BYTE *buffer, DWORD length) {
    const auto address = reinterpret_cast<uintptr_t>(buffer);
    if (address & drive.alignment_mask) return true;
    const uintptr_t pages = (address + length + page_size - 1) / page_size - address / page_size;
    return drive.max_pages != 0 && pages > drive.max_pages;
}

DWORD execute(SRB_ExecSCSICmd &srb) {
    Device *drive = find_device(kelmora_kit::address_of(srb));
    kelmora_kit::Transfer transfer;
    if (!kelmora_kit::start_exec(srb, drive, transfer)) return srb.SRB_Status;
    if (!drive->handle.open()) return refused_at_open(srb, *drive);

    const BYTE direction = transfer.direction;
    const DWORD length = transfer.length;
    BYTE *data = transfer.data;
    BYTE *copy = nullptr;
    if (length != 0 && needs_copy(*drive, data, length)) {
        copy = static_cast<BYTE *>(_aligned_malloc(length, std::max<size_t>(drive->alignment_mask + 1, page_size)));
        if (copy == nullptr) {
            problem("%s: no memory for an aligned copy of %u bytes", drive->name(), static_cast<unsigned>(length));
            return finish(srb, SS_INSUFFICIENT_RESOURCES);
        }
        if (direction == SRB_DIR_OUT) std::memcpy(copy, data, length);
    }

    PassThrough pass{};
    SCSI_PASS_THROUGH_DIRECT &r = pass.request;
    r.Length = sizeof r;
    r.CdbLength = srb.SRB_CDBLen;
    std::memcpy(r.Cdb, srb.CDBByte, srb.SRB_CDBLen);
    r.DataIn = direction == 0 ? SCSI_IOCTL_DATA_UNSPECIFIED : direction == SRB_DIR_IN ? SCSI_IOCTL_DATA_IN
                                                                                    : SCSI_IOCTL_DATA_OUT;
    r.DataTransferLength = length;
    r.DataBuffer = copy != nullptr ? copy : data;
    r.TimeOutValue = drive->timeout_seconds;
    r.SenseInfoOffset = offsetof(PassThrough, sense);
    r.SenseInfoLength = sizeof pass.sense;
    DWORD returned = 0;
    const BOOL sent =
        DeviceIoControl(drive->handle.get(), IOCTL_SCSI_PASS_THROUGH_DIRECT, &pass, sizeof pass, &pass, sizeof pass,
                        &returned, nullptr);
    const DWORD error = sent ? 0 : GetLastError();
    if (copy != nullptr) {
        if (sent && direction == SRB_DIR_IN) std::memcpy(data, copy, std::min<DWORD>(r.DataTransferLength, length));
        _aligned_free(copy);
    }
    if (!sent) return ioctl_failed(srb, *drive, length, error);
    return to_srb_status(srb, *drive, pass, length);
}

DWORD adapter_inquiry(SRB_HAInquiry &srb) {
    return kelmora_kit::adapter_inquiry(srb, device_table().adapters, "KELMORA SPTI");
}

DWORD device_type(SRB_GDEVBlock &srb) {
    return kelmora_kit::device_type(srb, device_table().adapters.size(), find_device(kelmora_kit::address_of(srb)));
}

DWORD timeouts(SRB_GetSetTimeouts &srb) {
    return kelmora_kit::timeouts(srb, find_device(kelmora_kit::address_of(srb)));
}

// Every request has completed when SendASPI32Command returns, so there is
// never one to abort.
DWORD abort_request(SRB_Abort &srb) {
    problem("no request is pending: SCSI pass-through completes each one before it returns");
    return finish(srb, SS_ABORT_FAIL);
}

DWORD reset_device(SRB_Header &srb) {
    problem("SCSI pass-through has no device reset: the system's driver resets a drive that stops answering");
    return finish(srb, SS_INVALID_CMD);
}

DWORD other_request(SRB_Header &header) {
    switch (header.SRB_Cmd) {
    case SC_HA_INQUIRY: return adapter_inquiry(reinterpret_cast<SRB_HAInquiry &>(header));
    case SC_ABORT_SRB: return abort_request(reinterpret_cast<SRB_Abort &>(header));
    case SC_RESET_DEV: return reset_device(header);
    default: return kelmora_kit::invalid_command(header);
    }
}

}  // namespace

KELMORA_LAYER_EXPORT DWORD SendASPI32Command(void *request) {
    if (request == nullptr) return SS_INVALID_SRB;
    return kelmora_kit::dispatch(request, execute, device_type, timeouts, other_request);
}

// No adapter where the machine has no CD/DVD drive that answers.
KELMORA_LAYER_EXPORT DWORD GetASPI32SupportInfo() { return kelmora_kit::support_info(device_table().adapters.size()); }

KELMORA_LAYER_EXPORT DWORD GetASPI32DLLVersion() { return layer_version; }

// Every request ends within SendASPI32Command, which signals no event.
KELMORA_LAYER_EXPORT DWORD KelmoraLayerTraits() {
    return KELMORA_LAYER_COMPLETES_IN_CALL | KELMORA_LAYER_SIGNALS_ONLY_PENDING;
}

// Why the calling thread's last request failed in the system rather than in
// the drive: "cannot open D: for reading and writing: access denied; ...".
// Empty after a request that reached the drive.
KELMORA_LAYER_EXPORT const char *KelmoraLayerProblem() { return kelmora_kit::last_problem(); }

// The drives whose handle did not open for commands, each with the problem
// a command on it would name.
KELMORA_LAYER_EXPORT DWORD KelmoraUnopenedDrives(KELMORA_UNOPENED_DRIVE *drives, DWORD capacity) {
    const auto problem_of = [](const Device &d) { return d.handle.open() ? std::string() : open_problem(d); };
    return kelmora_kit::unopened_drives(device_table().devices, problem_of, drives, capacity);
}

KELMORA_LAYER_EXPORT DWORD KelmoraDriveNode(BYTE ha_id, BYTE target, BYTE lun, char *node, DWORD size) {
    return kelmora_kit::drive_node(find_device({ha_id, target, lun}), node, size);
}
