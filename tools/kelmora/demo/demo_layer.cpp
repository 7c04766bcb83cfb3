// The demo drives behind an ASPI layer of their own, libfrogaspi.so: a drive
// tool that finds this module first on the loader's path (LD_LIBRARY_PATH set
// to its folder) sees the demo drives without any setup of its own. The drives
// are added on the first request, after every static object of the module is
// constructed.
#include "kelmora_sim.h"
#include "layer_kit.h"

extern "C" void kelmora_demo_add_drives();

namespace {

kelmora_sim::Layer &demo_layer() {
    static const bool added = (kelmora_demo_add_drives(), true);
    static_cast<void>(added);
    return kelmora_sim::Layer::instance();
}

}  // namespace

KELMORA_LAYER_EXPORT DWORD ASPI_CALL SendASPI32Command(void *srb) { return demo_layer().send(srb); }

KELMORA_LAYER_EXPORT DWORD ASPI_CALL GetASPI32SupportInfo() { return demo_layer().support_info(); }

KELMORA_LAYER_EXPORT DWORD ASPI_CALL GetASPI32DLLVersion() { return demo_layer().dll_version(); }

KELMORA_LAYER_EXPORT int HaveAdminPrivilege() { return 1; }
