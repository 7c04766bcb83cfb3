// What the project's ASPI layers are built from: the export of an entry
// point, a device's address, a request handed on by its kind, the signal of
// a caller's event, and another layer loaded by its path.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "kelmora_aspi.h"

// An entry point under its C name. A layer is built with hidden symbols, so
// that it exports these alone.
#if defined(_WIN32)
#define KELMORA_LAYER_EXPORT extern "C" __attribute__((dllexport))
#else
#define KELMORA_LAYER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace kelmora_kit {

// A device: host adapter, target, logical unit.
struct Address {
    uint8_t ha = 0, target = 0, lun = 0;
    bool operator==(const Address &o) const { return ha == o.ha && target == o.target && lun == o.lun; }
    bool operator!=(const Address &o) const { return !(*this == o); }
    bool operator<(const Address &o) const { return std::tie(ha, target, lun) < std::tie(o.ha, o.target, o.lun); }
};

// "0:1:0"
std::string to_string(const Address &address);

// The value of a hex digit, either case; -1 for any other character.
int hex_digit_value(char c);

// Hands a request to the function for its kind; `other` takes every kind
// the layer does not tell apart.
template <typename Exec, typename DeviceType, typename Timeouts, typename Other>
DWORD dispatch(void *request, Exec &&exec, DeviceType &&device_type, Timeouts &&timeouts, Other &&other) {
    auto &header = *static_cast<SRB_Header *>(request);
    switch (header.SRB_Cmd) {
    case SC_EXEC_SCSI_CMD: return exec(*static_cast<SRB_ExecSCSICmd *>(request));
    case SC_GET_DEV_TYPE: return device_type(*static_cast<SRB_GDEVBlock *>(request));
    case SC_GETSET_TIMEOUTS: return timeouts(*static_cast<SRB_GetSetTimeouts *>(request));
    default: return other(header);
    }
}

// The answer to a kind of request that the layer does not serve.
inline DWORD invalid_command(SRB_Header &header) { return header.SRB_Status = SS_INVALID_CMD; }

// Signals the event a caller put into SRB_PostProc: a Win32 event handle, or
// on POSIX an object whose first member points to the function that
// signals it.
void signal_event(void *event);

// Whether a loaded layer's symbols serve the lookups of the modules loaded
// after it (POSIX; Windows keeps every module's own).
enum class Symbols { own, shared };

// Loads the layer at `path`; null with the reason in `error`.
void *load_layer(const std::string &path, Symbols symbols, std::string &error);
void release_layer(void *module);
void *layer_entry(void *module, const char *name);

// Whether two drive nodes name the same drive: /dev/cdrom and /dev/sr0 by
// their device numbers, \\.\e: and \\.\E: in either case.
bool same_node(const std::string &a, const std::string &b);

// An entry of KelmoraUnopenedDrives, its texts cut to their fields.
KELMORA_UNOPENED_DRIVE unopened_drive(const Address &address, const std::string &node, const std::string &problem);

#if defined(_WIN32)
// A Win32 error in the system's own words, its code in brackets: "The
// specified module could not be found (error 126)".
std::string system_text(unsigned long error);
#endif

}  // namespace kelmora_kit
