#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "layer_kit.h"
#include "platform/platform.h"

namespace kelmora_tool::platform {

std::string executable_folder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n == sizeof path) return "";
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

bool file_exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string path_in(const std::string &folder, const std::string &relative) {
    std::string path = folder + relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n == 0 || n >= sizeof full ? path : std::string(full, n);
}

// Windows folders have no sticky bit: whoever may make a link there decides.
// A loaded module is found by its file name by every later LoadLibraryA.
void *load_module(const std::string &path, bool, std::string &error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) error = path + ": LoadLibraryA failed: " + kelmora_kit::system_text(GetLastError());
    return reinterpret_cast<void *>(module);
}

void *module_entry(void *module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

bool module_loaded(const char *name) { return GetModuleHandleA(name) != nullptr; }

std::string module_found_by_name(const char *name) {
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) return "";
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    FreeLibrary(module);
    return n == 0 || n == sizeof path ? "" : std::string(path, n);
}

bool module_answers_to(const char *name, void *module) { return GetModuleHandleA(name) == static_cast<HMODULE>(module); }

bool has_file_name(const std::string &path, const char *name) {
    return _stricmp(path.substr(path.find_last_of("\\/") + 1).c_str(), name) == 0;
}

void set_environment(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }

bool is_drive_node(const std::string &text) {
    const bool letter = text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
    return letter || text.compare(0, 4, "\\\\.\\") == 0;
}

const bool drive_letters = true;

const char *const only_drive_variable = "KELMORA_SPTI_ONLY";

const char *const layer_files[2] = {"FROGASPI.DLL", "WNASPI32.DLL"};

const char *const library_layer_file = "kelmora_spti.dll";

void use_binary_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::FILE *divert_standard_output_to_error() {
    std::fflush(stdout);
    const int document = _dup(1);
    if (document < 0) return nullptr;
    std::FILE *out = _fdopen(document, "wb");
    if (out == nullptr) {
        _close(document);
        return nullptr;
    }
    _dup2(2, 1);
    return out;
}

// A console, not a pipe, a file or the NUL device (which _isatty takes for
// one). The bar's line clearing needs the console to take escape sequences.
bool standard_output_is_terminal() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return false;
    SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

namespace {

// Manual-reset: set by the console's control handler, which runs on a thread
// of its own, and waited on by pause_for.
HANDLE interrupt_event = nullptr;

BOOL WINAPI note_interrupt(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    SetEvent(interrupt_event);
    return TRUE;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    if (interrupt_event == nullptr) interrupt_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(interrupt_event);
    SetConsoleCtrlHandler(note_interrupt, TRUE);
}

InterruptGuard::~InterruptGuard() { SetConsoleCtrlHandler(note_interrupt, FALSE); }

bool interrupted() {
    return interrupt_event != nullptr && WaitForSingleObject(interrupt_event, 0) == WAIT_OBJECT_0;
}

void pause_for(long milliseconds) {
    if (milliseconds <= 0) return;
    if (interrupt_event == nullptr)
        Sleep(static_cast<DWORD>(milliseconds));
    else
        WaitForSingleObject(interrupt_event, static_cast<DWORD>(milliseconds));
}

}  // namespace kelmora_tool::platform
