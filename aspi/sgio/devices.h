// The SCSI devices of this machine under ASPI addresses, read from sysfs
// once each time the layer is loaded, and the node through which each is
// reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelmora_aspi.h"

namespace kelmora_sgio {

// The peripheral device type of CD/DVD drives.
constexpr BYTE cd_dvd_device_type = 5;

// Used until SC_GETSET_TIMEOUTS sets a device's own.
constexpr DWORD default_timeout_seconds = 30;

// How long start-up waits for the drives' nodes to open, longer than a
// drive's spin-up; KELMORA_SGIO_OPEN_TIMEOUT sets another number of seconds.
constexpr unsigned default_open_bound_seconds = 10;

struct Opening;

struct Device {
    BYTE ha_id = 0;
    BYTE target = 0;
    BYTE lun = 0;
    BYTE type = 0;  // peripheral device type from sysfs
    std::string node;
    // Bytes the kernel takes in one command (the queue's max_hw_sectors_kb);
    // 0 where sysfs does not say.
    uint32_t max_transfer = 0;
    DWORD timeout_seconds = default_timeout_seconds;
    int fd = -1;  // a CD/DVD drive's opened with the table, else by the first command; then kept
    std::string open_problem;  // why the node did not open at the last try; empty once it opened
    // Another drive was asked for alone (KELMORA_SGIO_ONLY): this one is not
    // opened, and the layer answers for it as for an empty address.
    bool left_out = false;
    // Set while an open that start-up stopped waiting for goes on: the
    // round it belongs to and its place there.
    std::shared_ptr<Opening> opening;
    size_t slot = 0;
};

// Owns the nodes its devices opened: they are closed with it, when the
// layer is unloaded.
struct DeviceTable {
    DeviceTable() = default;
    DeviceTable(DeviceTable &&) = default;
    DeviceTable(const DeviceTable &) = delete;
    DeviceTable &operator=(const DeviceTable &) = delete;
    ~DeviceTable();
    std::vector<Device> devices;
    int adapters = 0;
};

// The table, built on first use. Addresses never change while the layer is
// loaded.
DeviceTable &device_table();

// The node's descriptor, or -1 with errno.
int open_node(const std::string &node);

// Whether the device's node is still in the open that start-up stopped
// waiting for. Once that open has answered, the device takes its descriptor
// (-1 where it failed) and this is false.
bool still_opening(Device &device);

// Null when no device has this address.
Device *find_device(BYTE ha_id, BYTE target, BYTE lun);

}  // namespace kelmora_sgio
