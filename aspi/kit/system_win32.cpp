/*
 * Maps event signalling and layer loading onto Win32 calls; a module from load_layer serves
 * layer_entry until release_layer drops its reference.
 */
#include <windows.h>

#include "layer_kit.h"

namespace kelmora_kit {

void signal_event(void *event) { SetEvent(static_cast<HANDLE>(event)); }

void *load_layer(const std::string &path, Symbols, std::string &error) {
    HMODULE module = LoadLibraryA(path.c_str());
    // On success error keeps its earlier text, so callers test the returned pointer.
    if (module == nullptr) error = "LoadLibraryA failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(module);
}

void release_layer(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

void *layer_entry(void *module, const char *name) {
    // Null when the module exports no such name.
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace kelmora_kit
