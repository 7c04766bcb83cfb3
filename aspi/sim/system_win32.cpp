#include <windows.h>

#include <cstdlib>

#include "kelmora_sim.h"
#include "system.h"

namespace kelmora_sim {

// A Win32 caller hands over the handle of an event that it waits on.
void signal_completion(void *post_proc) { SetEvent(static_cast<HANDLE>(post_proc)); }

// LoadLibraryA by file name finds a module of that name already loaded.
void *load_variant(const std::string &path, std::string &error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(module);
}

void release_variant(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

void *loaded_variant(const char *file_name) { return reinterpret_cast<void *>(GetModuleHandleA(file_name)); }

void *variant_entry(void *module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// The C runtime's copy too, which getenv reads.
void set_environment(const char *name, const char *value) { _putenv_s(name, value); }

}  // namespace kelmora_sim
