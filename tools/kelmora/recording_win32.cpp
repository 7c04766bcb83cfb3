#include <windows.h>

#include <cstdlib>

#include "arguments.h"
#include "platform.h"
#include "recording.h"
#include "simulation.h"

namespace kelmora_tool {

namespace {

// Where LoadLibraryA's search finds a layer, or "" when it finds none. The
// layer is released again at once, so that the recording layer, loaded next,
// is the module that carries the name.
std::string find_real_layer(const char *name) {
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) return "";
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    FreeLibrary(module);
    return n == 0 || n == sizeof path ? "" : std::string(path, n);
}

bool named(const std::string &path, const char *name) {
    const std::string base = path.substr(path.find_last_of("\\/") + 1);
    return _stricmp(base.c_str(), name) == 0;
}

}  // namespace

// The recording layer, loaded by its path, is the module named FROGASPI.DLL
// (or WNASPI32.DLL) that the library's LoadLibraryA meets; it loads the real
// layer from a copy under another name.
void start_recording(const std::string &transcript, bool mask_serial, bool simulated) {
    std::string real = simulated ? simulated_layer_path() : find_real_layer("FROGASPI.DLL");
    if (real.empty()) real = find_real_layer("WNASPI32.DLL");
    if (real.empty())
        throw Failure(exit_no_drive, "no ASPI layer to record: neither FROGASPI.DLL nor WNASPI32.DLL could be loaded", "no_layer");
    const bool frogaspi = named(real, "FROGASPI.DLL");
    const char *name = frogaspi ? "FROGASPI.DLL" : "WNASPI32.DLL";
    const std::string variant = std::string(frogaspi ? "frogaspi/" : "wnaspi32/") + name;
    const std::string built = executable_folder() + KELMORA_RECORD_LAYERS + variant;
    const std::string recorder = platform::file_exists(built) ? built : executable_folder() + KELMORA_INSTALLED_RECORD_LAYERS + variant;

    _putenv_s("KELMORA_RECORD_FILE", transcript.c_str());
    _putenv_s("KELMORA_RECORD_LAYER", real.c_str());
    _putenv_s("KELMORA_RECORD_MASK_SERIAL", mask_serial ? "1" : "0");
    std::string why;
    void *module = platform::load_module(recorder, true, why);
    if (module == nullptr) throw Failure(exit_no_drive, "cannot load the recording layer: " + why, "no_layer");
    auto error = reinterpret_cast<const char *(*)()>(platform::module_entry(module, "kelmora_record_error"));
    if (error == nullptr) throw Failure(exit_no_drive, recorder + " is not the recording layer", "no_layer");
    if (const char *problem = error()) throw Failure(exit_no_drive, std::string("cannot record: ") + problem, "no_layer");
    // The library's search by name must meet the recording layer first.
    if (GetModuleHandleA(name) != static_cast<HMODULE>(module))
        throw Failure(exit_no_drive, std::string("cannot record: another ") + name + " stays loaded in front of the recording layer", "no_layer");
}

}  // namespace kelmora_tool
