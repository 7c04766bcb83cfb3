// ASPI entry points of one variant of the simulated layer. The variants
// differ in which entry points they export, chosen at build time.
#include "kelmora_sim.h"

#define ASPI_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(SIM_NEVER_COMPLETES)
ASPI_EXPORT DWORD SendASPI32Command(void *srb) {
    return kelmora_sim::Layer::instance().send_never_completing(srb);
}
#elif !defined(SIM_WITHOUT_SEND_COMMAND)
ASPI_EXPORT DWORD SendASPI32Command(void *srb) { return kelmora_sim::Layer::instance().send(srb); }
#endif

#ifndef SIM_WITHOUT_SUPPORT_INFO
ASPI_EXPORT DWORD GetASPI32SupportInfo() { return kelmora_sim::Layer::instance().support_info(); }
#endif

#ifndef SIM_WITHOUT_DLL_VERSION
ASPI_EXPORT DWORD GetASPI32DLLVersion() { return kelmora_sim::Layer::instance().dll_version(); }
#endif

ASPI_EXPORT int GetASPI32Buffer(void *) { return 0; }

ASPI_EXPORT int FreeASPI32Buffer(void *) { return 0; }

ASPI_EXPORT int TranslateASPI32Address(DWORD *, DWORD *) { return 0; }

#ifdef SIM_WITH_HAVE_ADMIN_PRIVILEGE
ASPI_EXPORT int HaveAdminPrivilege() { return 1; }
#endif

#ifdef SIM_WITH_NERO_ADMIN_PRIVILEGE
ASPI_EXPORT int NeroCdNTHaveAdminPrivilege() { return 1; }
#endif
