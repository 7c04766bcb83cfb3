#include <windows.h>

#include "layer_kit.h"

namespace kelmora_kit {

void signal_event(void *event) { SetEvent(static_cast<HANDLE>(event)); }

void *load_layer(const std::string &path, Symbols, std::string &error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = "LoadLibraryA failed: " + system_text(GetLastError());
    return reinterpret_cast<void *>(module);
}

std::string system_text(unsigned long error) {
    char text[200] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    // Without the line break and the full stop the system ends it with.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = '\0';
    const std::string code = "error " + std::to_string(error);
    return n == 0 ? code : std::string(text, n) + " (" + code + ")";
}

void release_layer(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

bool same_node(const std::string &a, const std::string &b) { return _stricmp(a.c_str(), b.c_str()) == 0; }

void *layer_entry(void *module, const char *name) {
    // Null when the module exports no such name.
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace kelmora_kit
