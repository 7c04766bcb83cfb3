#include "devices.h"

#include <winioctl.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace kelmora_spti {

namespace {

struct Found {
    // Some drivers (virtual drives, some USB bridges) give no SCSI address:
    // such a drive is listed under an address of the layer's own.
    bool addressed = false;
    SCSI_ADDRESS address;
    Device device;
};

bool same_address(const SCSI_ADDRESS &a, const SCSI_ADDRESS &b) {
    return std::tie(a.PortNumber, a.PathId, a.TargetId, a.Lun) == std::tie(b.PortNumber, b.PathId, b.TargetId, b.Lun);
}

// Past the last \\.\CdRomN a system has, the next name is missing.
constexpr int cdrom_names = 64;

std::vector<std::string> candidate_names() {
    // A tool that drives one drive, named by its letter, asks for it alone
    // (KELMORA_SPTI_ONLY=E:): the others are not opened.
    const char *only = std::getenv("KELMORA_SPTI_ONLY");
    if (only != nullptr && *only != '\0') {
        const std::string name = only;
        return {name.compare(0, 4, "\\\\.\\") == 0 ? name : "\\\\.\\" + name};
    }
    std::vector<std::string> names;
    const DWORD letters = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(letters & (1u << i))) continue;
        const char root[] = {char('A' + i), ':', '\\', '\0'};
        if (GetDriveTypeA(root) == DRIVE_CDROM) names.push_back(std::string("\\\\.\\") + root[0] + ":");
    }
    for (int n = 0; n < cdrom_names; ++n) names.push_back("\\\\.\\CdRom" + std::to_string(n));
    return names;
}

HANDLE open_drive(const std::string &name, DWORD access) {
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// Wine gives the page size itself where Windows gives a mask (4095): an
// alignment that is a power of two is taken as that.
uint32_t alignment_mask(uint32_t reported) {
    const bool mask = (reported & (reported + 1)) == 0;
    return mask ? reported : (reported & (reported - 1)) == 0 ? reported - 1 : 0;
}

void read_capabilities(HANDLE handle, Device &device) {
    IO_SCSI_CAPABILITIES capabilities{};
    DWORD returned = 0;
    if (!DeviceIoControl(handle, IOCTL_SCSI_GET_CAPABILITIES, nullptr, 0, &capabilities, sizeof capabilities,
                         &returned, nullptr))
        return;
    device.max_transfer = capabilities.MaximumTransferLength;
    device.max_pages = capabilities.MaximumPhysicalPages;
    device.alignment_mask = alignment_mask(capabilities.AlignmentMask);
}

// A drive reached by its letter and by \\.\CdRomN is listed once, by its letter.
std::vector<Found> scan() {
    std::vector<Found> found;
    for (const std::string &name : candidate_names()) {
        Found f{};
        f.device.node = name;
        DriveHandle handle(open_drive(name, GENERIC_READ | GENERIC_WRITE));
        if (!handle.open()) {
            f.device.open_error = GetLastError();
            const bool missing = f.device.open_error == ERROR_FILE_NOT_FOUND || f.device.open_error == ERROR_PATH_NOT_FOUND;
            if (missing && name.find("CdRom") != std::string::npos) break;
            // Without the rights for commands, the address is still readable.
            handle = DriveHandle(open_drive(name, 0));
            if (!handle.open()) continue;
        }
        DWORD returned = 0;
        f.addressed = DeviceIoControl(handle.get(), IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &f.address,
                                      sizeof f.address, &returned, nullptr);
        // Under wine a drive's \\.\CdRomN has no address even where its letter
        // has one, and nothing tells the two apart as one drive: a name
        // without an address is a drive of its own only as a letter.
        if (!f.addressed && name.find("CdRom") != std::string::npos) continue;
        const auto same = [&](const Found &other) {
            return f.addressed && other.addressed && same_address(f.address, other.address);
        };
        if (std::any_of(found.begin(), found.end(), same)) continue;
        read_capabilities(handle.get(), f.device);
        if (f.device.open_error == 0) f.device.handle = std::move(handle);
        found.push_back(std::move(f));
    }
    return found;
}

// Numbered from 0 in the order of port, then path; target and unit are the
// system's own. The drives without an address follow on adapters of the
// layer's own, as targets in the order found, 16 to an adapter.
DeviceTable build_table() {
    std::vector<Found> found = scan();
    const auto unaddressed = std::stable_partition(found.begin(), found.end(), [](const Found &f) { return f.addressed; });
    std::sort(found.begin(), unaddressed, [](const Found &a, const Found &b) {
        return std::tie(a.address.PortNumber, a.address.PathId, a.address.TargetId, a.address.Lun) <
               std::tie(b.address.PortNumber, b.address.PathId, b.address.TargetId, b.address.Lun);
    });
    DeviceTable table;
    size_t without_address = 0;
    const SCSI_ADDRESS *last = nullptr;  // that of the last adapter's first drive
    for (Found &f : found) {
        if (!f.addressed) {
            f.address = SCSI_ADDRESS{};
            f.address.TargetId = static_cast<UCHAR>(without_address++ % kelmora_kit::adapter_targets);
        }
        const bool new_adapter =
            f.addressed ? last == nullptr || last->PortNumber != f.address.PortNumber || last->PathId != f.address.PathId
                        : f.address.TargetId == 0;
        if (new_adapter) {
            if (table.adapters.size() == 255) break;
            char identifier[17];
            std::snprintf(identifier, sizeof identifier, "port %u path %u", unsigned(f.address.PortNumber),
                          unsigned(f.address.PathId));
            table.adapters.push_back({f.addressed ? identifier : "no SCSI address"});
            last = &f.address;
        }
        table.adapters.back().add(f.device);
        f.device.address = {static_cast<BYTE>(table.adapters.size() - 1), f.address.TargetId, f.address.Lun};
        table.devices.push_back(std::move(f.device));
    }
    return table;
}

}  // namespace

DeviceTable &device_table() {
    static DeviceTable table = build_table();
    return table;
}

Device *find_device(const kelmora_kit::Address &address) {
    for (Device &d : device_table().devices)
        if (d.address == address) return &d;
    return nullptr;
}

}  // namespace kelmora_spti
