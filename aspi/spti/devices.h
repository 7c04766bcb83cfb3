// The CD/DVD drives of this machine under ASPI addresses, found once per
// process, each with the handle through which commands reach it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "device_requests.h"

namespace kelmora_spti {

// A drive's handle, closed with the table when the layer is unloaded, so that
// a program that loads and releases the library again and again keeps none.
class DriveHandle {
public:
    DriveHandle() = default;
    explicit DriveHandle(HANDLE handle) : handle_(handle) {}
    DriveHandle(DriveHandle &&other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    DriveHandle &operator=(DriveHandle &&other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~DriveHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Every device listed is a CD/DVD drive; its node is the name it was opened
// by, \\.\D: or \\.\CdRom0.
struct Device : kelmora_kit::DeviceBase {
    // Opened for reading and writing, shared both ways; not open when the
    // system refused that (open_error says why).
    DriveHandle handle;
    DWORD open_error = 0;
    // The pages one command's buffer may span; 0 where the adapter does not say.
    uint32_t max_pages = 0;
};

struct DeviceTable {
    std::vector<Device> devices;
    // One per port and path that has a drive, and one of the layer's own
    // for every 16 drives that have no SCSI address.
    std::vector<kelmora_kit::Adapter> adapters;
};

// The table, built on first use. Addresses never change within a process.
DeviceTable &device_table();

// Null when no drive has this address.
Device *find_device(const kelmora_kit::Address &address);

}  // namespace kelmora_spti
