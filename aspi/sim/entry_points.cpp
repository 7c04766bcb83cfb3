// ASPI entry points of one variant of the simulated layer. The variants
// differ in which entry points they export, chosen at build time.
#include "kelmora_sim.h"
#include "layer_kit.h"

#if defined(SIM_NEVER_COMPLETES)
KELMORA_LAYER_EXPORT DWORD ASPI_CALL SendASPI32Command(void *srb) {
    return kelmora_sim::Layer::instance().send_never_completing(srb);
}
#elif !defined(SIM_WITHOUT_SEND_COMMAND)
KELMORA_LAYER_EXPORT DWORD ASPI_CALL SendASPI32Command(void *srb) { return kelmora_sim::Layer::instance().send(srb); }
#endif

#ifndef SIM_WITHOUT_SUPPORT_INFO
KELMORA_LAYER_EXPORT DWORD ASPI_CALL GetASPI32SupportInfo() { return kelmora_sim::Layer::instance().support_info(); }
#endif

#ifndef SIM_WITHOUT_DLL_VERSION
KELMORA_LAYER_EXPORT DWORD ASPI_CALL GetASPI32DLLVersion() { return kelmora_sim::Layer::instance().dll_version(); }
#endif

KELMORA_LAYER_EXPORT int ASPI_CALL GetASPI32Buffer(void *) { return 0; }

KELMORA_LAYER_EXPORT int ASPI_CALL FreeASPI32Buffer(void *) { return 0; }

KELMORA_LAYER_EXPORT int ASPI_CALL TranslateASPI32Address(DWORD *, DWORD *) { return 0; }

#ifdef SIM_WITH_HAVE_ADMIN_PRIVILEGE
KELMORA_LAYER_EXPORT int HaveAdminPrivilege() { return 1; }
#endif

#ifdef SIM_WITH_NERO_ADMIN_PRIVILEGE
KELMORA_LAYER_EXPORT int NeroCdNTHaveAdminPrivilege() { return 1; }
#endif
