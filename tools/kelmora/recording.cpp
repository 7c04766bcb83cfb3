#include "recording.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>

#include "arguments.h"
#include "simulation.h"

namespace kelmora_tool {

namespace {

// Where the loader's search finds a layer, or "" when it finds none. The
// layer is released again at once, so that the recording layer, loaded next,
// is the module that carries the name.
std::string find_real_layer(const char *name) {
    void *module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return "";
    link_map *map = nullptr;
    std::string path;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
    dlclose(module);
    return path;
}

// Where no layer is on the loader's path, the tool uses the SG_IO layer
// beside it (built or installed), and so records that one.
std::string sgio_layer_beside_tool() {
    for (const char *path : {KELMORA_SGIO_LAYER, KELMORA_INSTALLED_SGIO_LAYER}) {
        const std::string file = executable_folder() + path;
        if (access(file.c_str(), F_OK) == 0) return file;
    }
    return "";
}

}  // namespace

void start_recording(const std::string &transcript, bool mask_serial, bool simulated) {
    std::string real = simulated ? simulated_layer_path() : find_real_layer("libfrogaspi.so");
    if (real.empty()) real = find_real_layer("libwnaspi32.so");
    if (real.empty()) real = sgio_layer_beside_tool();
    if (real.empty())
        throw Failure(exit_no_drive, "no ASPI layer to record: neither libfrogaspi.so nor libwnaspi32.so could be loaded", "no_layer");
    const bool frogaspi = real.size() >= 14 && real.compare(real.size() - 14, 14, "libfrogaspi.so") == 0;
    const std::string name = frogaspi ? "libfrogaspi.so" : "libwnaspi32.so";
    const std::string variant = std::string(frogaspi ? "frogaspi/" : "wnaspi32/") + name;
    const std::string built = executable_folder() + KELMORA_RECORD_LAYERS + variant;
    const std::string recorder =
        access(built.c_str(), F_OK) == 0 ? built : executable_folder() + KELMORA_INSTALLED_RECORD_LAYERS + variant;

    setenv("KELMORA_RECORD_FILE", transcript.c_str(), 1);
    setenv("KELMORA_RECORD_LAYER", real.c_str(), 1);
    setenv("KELMORA_RECORD_MASK_SERIAL", mask_serial ? "1" : "0", 1);
    void *module = dlopen(recorder.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) throw Failure(exit_no_drive, std::string("cannot load the recording layer: ") + dlerror(), "no_layer");
    auto error = reinterpret_cast<const char *(*)()>(dlsym(module, "kelmora_record_error"));
    if (error == nullptr) throw Failure(exit_no_drive, recorder + " is not the recording layer", "no_layer");
    if (const char *why = error()) throw Failure(exit_no_drive, std::string("cannot record: ") + why, "no_layer");
    // The library's search by name must meet the recording layer first.
    if (dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD) != module)
        throw Failure(exit_no_drive, "cannot record: another " + name + " stays loaded in front of the recording layer", "no_layer");
}

}  // namespace kelmora_tool
