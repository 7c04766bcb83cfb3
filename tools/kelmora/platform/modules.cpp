#include "platform/modules.h"

#include "arguments.h"
#include "platform/platform.h"

namespace kelmora_tool::platform {

std::string module_file(Module module) {
    const std::string folder = executable_folder();
    if (folder.empty()) throw Failure(exit_no_drive, "cannot find the folder of the kelmora executable", "no_layer");
    for (const ModulePlaces &places : module_places) {
        if (places.module != module) continue;
        if (*places.built == '\0') return "";
        const std::string built = path_in(folder, places.built);
        return file_exists(built) ? built : path_in(folder, places.installed);
    }
    return "";
}

}  // namespace kelmora_tool::platform
