#include "device_requests.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kelmora_kit {

namespace {

thread_local char problem_text[320];

void fill_text(BYTE (&field)[16], const char *text) {
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, text, std::min(std::strlen(text), sizeof field));
}

}  // namespace

const char *DeviceBase::name() const {
    const char prefix[] = "\\\\.\\";
    return node.compare(0, sizeof prefix - 1, prefix) == 0 ? node.c_str() + sizeof prefix - 1 : node.c_str();
}

void Adapter::add(const DeviceBase &device) {
    if (device.max_transfer != 0 && (max_transfer == 0 || device.max_transfer < max_transfer))
        max_transfer = device.max_transfer;
    alignment_mask |= device.alignment_mask;
}

void problem(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem_text, sizeof problem_text, format, args);
    va_end(args);
}

const char *last_problem() { return problem_text; }

bool start_exec(SRB_ExecSCSICmd &srb, const DeviceBase *device, Transfer &transfer) {
    problem_text[0] = '\0';
    srb.SRB_HaStat = 0;
    srb.SRB_TargStat = 0;
    if (device == nullptr) {
        finish(srb, SS_NO_DEVICE);
        return false;
    }
    const BYTE direction = srb.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
    const bool moves_data = srb.SRB_BufLen != 0 && direction != 0;
    if (direction == (SRB_DIR_IN | SRB_DIR_OUT) || srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > sizeof srb.CDBByte ||
        (moves_data && srb.SRB_BufPointer == nullptr)) {
        finish(srb, SS_INVALID_SRB);
        return false;
    }
    if (moves_data && device->max_transfer != 0 && srb.SRB_BufLen > device->max_transfer) {
        problem("%s takes at most %u bytes in one command, not %u", device->name(),
                static_cast<unsigned>(device->max_transfer), static_cast<unsigned>(srb.SRB_BufLen));
        finish(srb, SS_BUFFER_TO_BIG);
        return false;
    }
    transfer.direction = moves_data ? direction : 0;
    transfer.data = moves_data ? srb.SRB_BufPointer : nullptr;
    transfer.length = moves_data ? srb.SRB_BufLen : 0;
    return true;
}

DWORD device_type(SRB_GDEVBlock &srb, size_t adapters, const DeviceBase *device) {
    if (srb.SRB_HaId >= adapters) return finish(srb, SS_INVALID_HA);
    if (device == nullptr) return finish(srb, SS_NO_DEVICE);
    srb.SRB_DeviceType = device->type;
    return finish(srb, SS_COMP);
}

DWORD timeouts(SRB_GetSetTimeouts &srb, DeviceBase *device) {
    if (device == nullptr) return finish(srb, SS_NO_DEVICE);
    if (srb.SRB_Flags & SRB_DIR_OUT) {
        const DWORD asked = srb.SRB_Timeout;  // a copy: std::min must not bind to a packed member
        device->timeout_seconds = asked == 0 ? default_timeout_seconds : std::min(asked, longest_timeout_seconds);
    } else {
        srb.SRB_Timeout = device->timeout_seconds;
    }
    return finish(srb, SS_COMP);
}

DWORD adapter_inquiry(SRB_HAInquiry &srb, const std::vector<Adapter> &adapters, const char *manager) {
    srb.HA_Count = static_cast<BYTE>(adapters.size());
    if (srb.SRB_HaId >= adapters.size() && !(srb.SRB_HaId == 0 && adapters.empty()))
        return finish(srb, SS_INVALID_HA);
    srb.HA_SCSI_ID = 7;
    fill_text(srb.HA_ManagerId, manager);
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    if (adapters.empty()) {
        fill_text(srb.HA_Identifier, "no drive");
        return finish(srb, SS_COMP);
    }
    const Adapter &adapter = adapters[srb.SRB_HaId];
    fill_text(srb.HA_Identifier, adapter.identifier.c_str());
    const uint16_t mask = static_cast<uint16_t>(std::min<uint32_t>(adapter.alignment_mask, 0xFFFF));
    srb.HA_Unique[0] = static_cast<BYTE>(mask);
    srb.HA_Unique[1] = static_cast<BYTE>(mask >> 8);
    srb.HA_Unique[2] = 0x02;  // residual counts
    srb.HA_Unique[3] = adapter_targets;
    for (int i = 0; i < 4; ++i) srb.HA_Unique[4 + i] = static_cast<BYTE>(adapter.max_transfer >> (8 * i));
    return finish(srb, SS_COMP);
}

DWORD drive_node(const DeviceBase *device, char *node, DWORD size) {
    if (device == nullptr) return 0;
    if (node != nullptr && size != 0) std::snprintf(node, size, "%s", device->node.c_str());
    return static_cast<DWORD>(device->node.size());
}

DWORD support_info(size_t adapters) {
    return adapters == 0 ? DWORD{SS_NO_ADAPTERS} << 8 : DWORD{SS_COMP} << 8 | static_cast<DWORD>(adapters);
}

}  // namespace kelmora_kit
