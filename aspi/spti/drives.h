// The CD/DVD drives of this machine under ASPI addresses, found once per
// process, each with the handle through which commands reach it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kelmora_aspi.h"

namespace kelmora_spti {

// Used until SC_GETSET_TIMEOUTS sets a drive's own.
constexpr DWORD default_timeout_seconds = 30;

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

struct Drive {
    BYTE ha_id = 0;
    BYTE target = 0;
    BYTE lun = 0;
    std::string name;  // as opened: \\.\D: or \\.\CdRom0
    // Opened for reading and writing, shared both ways; not open when the
    // system refused that (open_error says why).
    DriveHandle handle;
    DWORD open_error = 0;
    // What the adapter takes in one command; 0 where it does not say.
    uint32_t max_transfer = 0;
    // A buffer address with one of these bits set goes through a copy.
    uint32_t alignment_mask = 0;
    // The pages one command's buffer may span; 0 where the adapter does not say.
    uint32_t max_pages = 0;
    DWORD timeout_seconds = default_timeout_seconds;
};

// The targets an adapter has, as SC_HA_INQUIRY tells them.
constexpr BYTE adapter_targets = 16;

// One ASPI host adapter per port and path that has a drive, and one of the
// layer's own for every 16 drives that have no SCSI address.
struct Adapter {
    bool own = false;
    BYTE port = 0;
    BYTE path = 0;
    uint32_t max_transfer = 0;
    uint32_t alignment_mask = 0;
};

struct DriveTable {
    std::vector<Drive> drives;
    std::vector<Adapter> adapters;
};

// The table, built on first use. Addresses never change within a process.
DriveTable &drive_table();

// Null when no drive has this address.
Drive *find_drive(BYTE ha_id, BYTE target, BYTE lun);

}  // namespace kelmora_spti
