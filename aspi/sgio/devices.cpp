#include "devices.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tuple>

namespace kelmora_sgio {

namespace {

const char scsi_devices[] = "/sys/class/scsi_device";

struct Found {
    unsigned long host, channel, target, lun;
    Device device;
};

std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The one entry of a folder such as device/block/, or "" when there is none.
std::string only_entry(const std::string &folder) {
    const std::vector<std::string> names = entries(folder);
    return names.empty() ? std::string() : names.front();
}

long read_number(const std::string &path, long otherwise) {
    std::ifstream file(path);
    long value = 0;
    return file >> value ? value : otherwise;
}

// /dev/srN by default: the node a desktop gives the cdrom group, and the one
// that works without the sg module. KELMORA_SGIO_NODE=sg picks /dev/sgN,
// which bypasses the CD-ROM driver (no tray locking, no media checks of its
// own). A device that has only one of the two nodes uses that one.
std::string node_of(const std::string &device_folder, std::string &block) {
    block = only_entry(device_folder + "/block");
    const std::string generic = only_entry(device_folder + "/scsi_generic");
    const char *choice = std::getenv("KELMORA_SGIO_NODE");
    const bool prefer_generic = choice != nullptr && std::strcmp(choice, "sg") == 0;
    if (!generic.empty() && (prefer_generic || block.empty())) return "/dev/" + generic;
    if (!block.empty()) return "/dev/" + block;
    return "";
}

std::vector<Found> scan_sysfs() {
    std::vector<Found> found;
    for (const std::string &name : entries(scsi_devices)) {
        Found f{};
        char rest = 0;
        if (std::sscanf(name.c_str(), "%lu:%lu:%lu:%lu%c", &f.host, &f.channel, &f.target, &f.lun, &rest) != 4)
            continue;
        // ASPI names targets and units in a byte.
        if (f.target > 255 || f.lun > 255) continue;
        const std::string folder = std::string(scsi_devices) + "/" + name + "/device";
        const long type = read_number(folder + "/type", -1);
        std::string block;
        f.device.node = node_of(folder, block);
        if (type < 0 || f.device.node.empty()) continue;
        f.device.type = static_cast<BYTE>(type);
        f.device.target = static_cast<BYTE>(f.target);
        f.device.lun = static_cast<BYTE>(f.lun);
        if (!block.empty()) {
            const long kb = read_number(folder + "/block/" + block + "/queue/max_hw_sectors_kb", 0);
            if (kb > 0 && kb <= 0x3FFFFF) f.device.max_transfer = static_cast<uint32_t>(kb) * 1024u;
        }
        found.push_back(std::move(f));
    }
    return found;
}

// One ASPI host adapter per SCSI host and channel that has a device, numbered
// from 0 in the order of host, then channel. Most hosts have one channel, so
// this is one adapter per host; target and unit are the kernel's own.
DeviceTable build_table() {
    std::vector<Found> found = scan_sysfs();
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.host, a.channel, a.target, a.lun) < std::tie(b.host, b.channel, b.target, b.lun);
    });
    DeviceTable table;
    const Found *previous = nullptr;
    for (Found &f : found) {
        if (previous == nullptr || previous->host != f.host || previous->channel != f.channel) ++table.adapters;
        if (table.adapters > 255) break;
        previous = &f;
        f.device.ha_id = static_cast<BYTE>(table.adapters - 1);
        table.devices.push_back(f.device);
    }
    table.adapters = std::min(table.adapters, 255);
    return table;
}

}  // namespace

DeviceTable::~DeviceTable() {
    for (const Device &d : devices)
        if (d.fd >= 0) close(d.fd);
}

DeviceTable &device_table() {
    static DeviceTable table = build_table();
    return table;
}

Device *find_device(BYTE ha_id, BYTE target, BYTE lun) {
    for (Device &d : device_table().devices)
        if (d.ha_id == ha_id && d.target == target && d.lun == lun) return &d;
    return nullptr;
}

}  // namespace kelmora_sgio
