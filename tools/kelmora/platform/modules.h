// The modules the tool loads by path: the simulated layer, the demo drives,
// the recording layers and the SG_IO layer. Each has a place beside the
// built tool and one beside an installed tool; the table of both is made by
// the build (tools/kelmora/CMakeLists.txt).
#pragma once

#include <string>

namespace kelmora_tool::platform {

enum class Module { simulated_layer, demo_drives, recording_frogaspi, recording_wnaspi32, sgio_layer };

struct ModulePlaces {
    Module module;
    const char *built;      // relative to the built tool's folder; empty where this system has none
    const char *installed;  // relative to an installed tool's folder
};
extern const ModulePlaces module_places[5];

// The module's file: where the build put it when the tool runs from the
// build tree, else where the installation puts it; empty where this system
// has no such module (the SG_IO layer on Windows). Fails with exit_no_drive
// when the system does not say where the tool is.
std::string module_file(Module module);

// The file name of the simulated drives' library, which the simulated layer
// loads: found by that name, it is the copy the layer uses.
extern const char *const simulated_drives_library;

}  // namespace kelmora_tool::platform
