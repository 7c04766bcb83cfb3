#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "system.h"

namespace kelmora_record {

namespace {

std::wstring wide(const std::string &text) {
    std::wstring result(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()));
    result.resize(n > 0 ? n : 0);
    return result;
}

std::string system_error(const char *what) { return std::string(what) + " failed with error " + std::to_string(GetLastError()); }

const char copy_prefix[] = "kelmora-recorded-layer-";

bool process_runs(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return false;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// Copies left behind by recordings that have ended. A copy names the
// process it belongs to: one that still runs may be about to load it.
void remove_old_copies(const std::string &folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + copy_prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const DWORD owner = std::strtoul(found.cFileName + sizeof copy_prefix - 1, nullptr, 10);
        if (!process_runs(owner)) DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

struct Pending {
    Exchange *exchange;
    HANDLE event;
};

DWORD WINAPI wait_for_layer(void *context) {
    std::unique_ptr<Pending> pending(static_cast<Pending *>(context));
    WaitForSingleObject(pending->event, INFINITE);
    CloseHandle(pending->event);
    finish_followed(pending->exchange);
    return 0;
}

}  // namespace

const char *const layer_files[2] = {"FROGASPI.DLL", "WNASPI32.DLL"};

// Windows hands a module already loaded to every LoadLibraryA of its base
// name, whatever its folder. This layer carries the real layer's name, and
// the library must meet this one: the real layer is loaded from a copy under
// a name of its own in the temporary folder, and its own DLLs are still
// looked for in its folder.
void *load_layer(const std::string &path, std::string &error) {
    char temporary[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temporary, temporary);
    if (n == 0 || n > MAX_PATH) {
        error = system_error("GetTempPathA");
        return nullptr;
    }
    const std::string folder(temporary, n);
    remove_old_copies(folder);
    const std::string base = path.substr(path.find_last_of("\\/") + 1);
    const std::string copy = folder + copy_prefix + std::to_string(GetCurrentProcessId()) + "-" + base;
    if (!CopyFileA(path.c_str(), copy.c_str(), FALSE)) {
        error = system_error(("copying " + path + " to " + copy + ": CopyFileA").c_str());
        return nullptr;
    }
    const size_t slash = path.find_last_of("\\/");
    DLL_DIRECTORY_COOKIE own_folder =
        slash == std::string::npos ? nullptr : AddDllDirectory(wide(path.substr(0, slash)).c_str());
    HMODULE module = LoadLibraryExA(copy.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) error = system_error(("loading " + copy + ": LoadLibraryExA").c_str());
    if (own_folder != nullptr) RemoveDllDirectory(own_folder);
    return reinterpret_cast<void *>(module);
}

void *layer_entry(void *module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

// A Win32 layer signals an event handle; a thread of the pool waits on it.
void *completion_event(Exchange *) { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

void follow(Exchange *exchange, void *event) {
    auto *pending = new Pending{exchange, static_cast<HANDLE>(event)};
    if (!QueueUserWorkItem(wait_for_layer, pending, WT_EXECUTELONGFUNCTION)) wait_for_layer(pending);
}

void release_event(void *event) { CloseHandle(static_cast<HANDLE>(event)); }

void signal_caller(void *caller_event) { SetEvent(static_cast<HANDLE>(caller_event)); }

}  // namespace kelmora_record
