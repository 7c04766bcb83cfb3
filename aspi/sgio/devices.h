// The SCSI devices of this machine under ASPI addresses, read from sysfs
// once each time the layer is loaded, and the node through which each is
// reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_requests.h"

namespace kelmora_sgio {

// How long start-up waits for the drives' nodes to open, longer than a
// drive's spin-up; KELMORA_SGIO_OPEN_TIMEOUT sets another number of seconds.
constexpr unsigned default_open_bound_seconds = 10;

struct Opening;

// A SCSI device of any type (from sysfs), reached through its node. The
// largest transfer is the block queue's max_hw_sectors_kb, the alignment
// its dma_alignment (the kernel copies a buffer that misses it); both 0
// where sysfs does not say.
struct Device : kelmora_kit::DeviceBase {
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
    // One per SCSI host and channel that has a device, or more (see build_table).
    std::vector<kelmora_kit::Adapter> adapters;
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
Device *find_device(const kelmora_kit::Address &address);

}  // namespace kelmora_sgio
