#include <malloc.h>
#include <windows.h>

#include <new>
#include <string>

#include "platform.h"

namespace kelmora::platform {

Module load_module(const char *dll_name, bool &loaded_before) {
    loaded_before = GetModuleHandleA(dll_name) != nullptr;
    return LoadLibraryA(dll_name);
}

// By its full path, so that no folder of the search order stands in for the
// library's own.
Module load_own_layer() {
    HMODULE library = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&load_own_layer), &library))
        return nullptr;
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(library, path, sizeof path);
    if (n == 0 || n == sizeof path) return nullptr;
    std::string layer(path, n);
    layer = layer.substr(0, layer.find_last_of("\\/") + 1) + "kelmora_spti.dll";
    return LoadLibraryExA(layer.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void *resolve(Module module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void release_module(Module module) { FreeLibrary(static_cast<HMODULE>(module)); }

bool module_file(Module module, char *path, size_t size) {
    const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), path, static_cast<DWORD>(size));
    return n != 0 && n < size;
}

// The page of every Windows system: 4 KiB.
uint8_t *allocate_pages(size_t size) { return static_cast<uint8_t *>(_aligned_malloc(size, 4096)); }

void free_pages(uint8_t *block) { _aligned_free(block); }

namespace {
HANDLE &handle(unsigned char *storage) { return *reinterpret_cast<HANDLE *>(storage); }
}  // namespace

Event::Event() {
    new (storage_) HANDLE(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    created_ = handle(storage_) != nullptr;
    // A Win32 ASPI layer signals the event handle itself.
    post_proc_ = handle(storage_);
}

Event::~Event() {
    if (created_) CloseHandle(handle(storage_));
}

void Event::reset() { ResetEvent(handle(storage_)); }

bool Event::wait_for(uint32_t milliseconds) {
    return WaitForSingleObject(handle(storage_), milliseconds) == WAIT_OBJECT_0;
}

}  // namespace kelmora::platform

// DllMain must not call FreeLibrary (it runs under the loader lock), so on
// detach the ASPI layer stays loaded: release_kelmora releases it, or the
// system does when the process ends.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) kelmora::on_process_attach();
    return TRUE;
}
