// ASPI entry points of one variant of the simulated layer. The variants
// differ in which entry points they export, chosen at build time.
#include <chrono>
#include <thread>

#include "kelmora_sim.h"
#include "layer_kit.h"

namespace {

// Counts this module in while the loader keeps it mapped.
struct LoadCount {
    LoadCount() { kelmora_sim::note_variant_loaded(+1); }
    ~LoadCount() { kelmora_sim::note_variant_loaded(-1); }
} load_count;

}  // namespace

#if defined(SIM_NEVER_COMPLETES)
KELMORA_LAYER_EXPORT DWORD ASPI_CALL SendASPI32Command(void *srb) {
    return kelmora_sim::Layer::instance().send_never_completing(srb);
}
#elif defined(SIM_COMPLETES_LATE)
namespace {

// Well after a library built with short waits has given up on the request
// and on its abort.
constexpr auto completion_delay = std::chrono::milliseconds(700);

// Runs in this module's own code, as a real layer's completion does: a
// layer unloaded before it would crash here.
void complete_late(SRB_ExecSCSICmd *srb) {
    std::this_thread::sleep_for(completion_delay);
    kelmora_sim::answer_late(srb);
    kelmora_sim::Layer::instance().note_late_completion();
}

}  // namespace

// Held as by never_completes, the abort refused; then every held command
// completes a while later all the same, writing its whole buffer.
KELMORA_LAYER_EXPORT DWORD ASPI_CALL SendASPI32Command(void *request) {
    const DWORD returned = kelmora_sim::Layer::instance().send_never_completing(request);
    auto *srb = static_cast<SRB_ExecSCSICmd *>(request);
    if (returned == SS_PENDING && srb->SRB_Cmd == SC_EXEC_SCSI_CMD) std::thread(complete_late, srb).detach();
    return returned;
}
#elif !defined(SIM_WITHOUT_SEND_COMMAND)
KELMORA_LAYER_EXPORT DWORD ASPI_CALL SendASPI32Command(void *srb) { return kelmora_sim::Layer::instance().send(srb); }
#endif

// The variants that hold requests promise nothing, but for the one that
// breaks its promise; the foreign variant stands for a third-party layer
// without the entry point.
#if defined(SIM_BREAKS_PROMISE) || \
    (!defined(SIM_NEVER_COMPLETES) && !defined(SIM_COMPLETES_LATE) && !defined(SIM_WITHOUT_TRAITS))
KELMORA_LAYER_EXPORT DWORD ASPI_CALL KelmoraLayerTraits() { return kelmora_sim::Layer::instance().traits(); }
#endif

#ifndef SIM_WITHOUT_SUPPORT_INFO
KELMORA_LAYER_EXPORT DWORD ASPI_CALL GetASPI32SupportInfo() { return kelmora_sim::Layer::instance().support_info(); }
#endif

#ifndef SIM_WITHOUT_DLL_VERSION
KELMORA_LAYER_EXPORT DWORD ASPI_CALL GetASPI32DLLVersion() { return kelmora_sim::Layer::instance().dll_version(); }
#endif

KELMORA_LAYER_EXPORT const char *ASPI_CALL KelmoraLayerProblem() { return kelmora_sim::Layer::instance().problem(); }

KELMORA_LAYER_EXPORT DWORD ASPI_CALL KelmoraUnopenedDrives(KELMORA_UNOPENED_DRIVE *drives, DWORD capacity) {
    return kelmora_sim::Layer::instance().unopened_drives(drives, capacity);
}

KELMORA_LAYER_EXPORT DWORD ASPI_CALL KelmoraDriveNode(BYTE ha_id, BYTE target, BYTE lun, char *node, DWORD size) {
    return kelmora_sim::Layer::instance().drive_node({ha_id, target, lun}, node, size);
}

KELMORA_LAYER_EXPORT int ASPI_CALL GetASPI32Buffer(void *) { return 0; }

KELMORA_LAYER_EXPORT int ASPI_CALL FreeASPI32Buffer(void *) { return 0; }

KELMORA_LAYER_EXPORT int ASPI_CALL TranslateASPI32Address(DWORD *, DWORD *) { return 0; }

#ifdef SIM_WITH_HAVE_ADMIN_PRIVILEGE
KELMORA_LAYER_EXPORT int HaveAdminPrivilege() { return 1; }
#endif

#ifdef SIM_WITH_NERO_ADMIN_PRIVILEGE
KELMORA_LAYER_EXPORT int NeroCdNTHaveAdminPrivilege() { return 1; }
#endif
