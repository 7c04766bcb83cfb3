// The CD/DVD drives of this machine under ASPI addresses, found once per
// process, each with the handle through which commands reach it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelmora_aspi.h"

namespace kelmora_spti {

// Used until SC_GETSET_TIMEOUTS sets a drive's own.
constexpr DWORD default_timeout_seconds = 30;

struct Drive {
    BYTE ha_id = 0;
    BYTE target = 0;
    BYTE lun = 0;
    std::string name;  // as opened: \\.\D: or \\.\CdRom0
    // Opened for reading and writing, shared both ways; INVALID_HANDLE_VALUE
    // when the system refused that (open_error says why).
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD open_error = 0;
    // What the adapter takes in one command; 0 where it does not say.
    uint32_t max_transfer = 0;
    // A buffer address with one of these bits set goes through a copy.
    uint32_t alignment_mask = 0;
    // The pages one command's buffer may span; 0 where the adapter does not say.
    uint32_t max_pages = 0;
    DWORD timeout_seconds = default_timeout_seconds;
};

// One ASPI host adapter per port and path that has a drive.
struct Adapter {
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
