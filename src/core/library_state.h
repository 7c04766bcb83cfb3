// Module-wide state shared by start-up and the executor: the loaded layer
// and the switches.
#pragma once

#include <atomic>

#include "kelmora.h"
#include "platform/platform.h"

namespace kelmora {

struct AspiEntryPoints {
    GetASPI32SupportInfo_t get_support_info = nullptr;
    SendASPI32Command_t send_command = nullptr;
    GetASPI32Buffer_t get_buffer = nullptr;
    FreeASPI32Buffer_t free_buffer = nullptr;
    TranslateASPI32Address_t translate_address = nullptr;
    GetASPI32DLLVersion_t get_dll_version = nullptr;
    void *have_admin_privilege = nullptr;
    // What the layer knows beyond ASPI; null where it does not say.
    KelmoraLayerProblem_t layer_problem = nullptr;
    KelmoraUnopenedDrives_t unopened_drives = nullptr;
    KelmoraDriveNode_t drive_node = nullptr;
    // From the layer's traits: it signals a request's event only after
    // answering it SS_PENDING; other layers may signal one they completed
    // at once.
    bool signals_only_pending = false;
};

// From the layer's traits: it ends every request within SendASPI32Command.
// Cleared, until the next start-up, when it answers SS_PENDING all the same.
extern std::atomic<bool> layer_completes_in_call;

// How many requests the layer holds (set aside by the executor or the scan):
// while any is, no layer is unloaded.
extern std::atomic<int> requests_held;

extern AspiEntryPoints aspi;
extern platform::Module aspi_module;
extern int debug_flag;
extern int silent_flag;

}  // namespace kelmora
