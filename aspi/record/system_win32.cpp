#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "system.h"

namespace kelmora_record {

std::FILE *standard_output_copy() {
    const int copy = _dup(_fileno(stdout));
    std::FILE *stream = copy < 0 ? nullptr : _fdopen(copy, "wb");
    if (stream == nullptr && copy >= 0) _close(copy);
    return stream;
}

namespace {

std::wstring wide(const std::string &text) {
    std::wstring result(text.size(), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(),
                                      static_cast<int>(result.size()));
    result.resize(n > 0 ? n : 0);
    return result;
}

std::string system_error(const char *what) { return std::string(what) + " failed with error " + std::to_string(GetLastError()); }

// The copy of the real layer lives in a folder of its own in the temporary
// folder, named with 128 random bits: kelmora-record-<32 hex digits>.
const wchar_t copy_folder_prefix[] = L"kelmora-record-";
constexpr size_t copy_folder_digits = 32;
// Not the real layer's name, which this layer carries.
const wchar_t copy_name[] = L"real-layer.dll";

bool copy_folder_name(const wchar_t *name) {
    const size_t prefix = wcslen(copy_folder_prefix);
    if (wcsncmp(name, copy_folder_prefix, prefix) != 0 || wcslen(name) != prefix + copy_folder_digits) return false;
    return std::all_of(name + prefix, name + prefix + copy_folder_digits,
                       [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

bool random_copy_folder_name(std::wstring &name) {
    uint8_t bits[copy_folder_digits / 2];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bits, sizeof bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    name = copy_folder_prefix;
    for (const uint8_t b : bits) {
        name += L"0123456789abcdef"[b >> 4];
        name += L"0123456789abcdef"[b & 15];
    }
    return true;
}

// Folders that recordings which have ended left behind. A recording that
// runs holds its folder and copy open without delete sharing until the copy
// is loaded, and a loaded copy cannot be deleted: neither goes, nor does
// anything else put into such a folder.
void remove_old_copies(const std::wstring &temporary) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((temporary + copy_folder_prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const DWORD kind = found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
        if (kind != FILE_ATTRIBUTE_DIRECTORY || !copy_folder_name(found.cFileName)) continue;
        const std::wstring folder = temporary + found.cFileName;
        DeleteFileW((folder + L"\\" + copy_name).c_str());
        RemoveDirectoryW(folder.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

template <typename T>
struct LocalFreer {
    void operator()(T *memory) const { LocalFree(memory); }
};

// A folder only the current user may open, list or change: the one entry of
// its access list, which nothing from the temporary folder adds to.
bool create_private_folder(const std::wstring &path, std::string &error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = system_error("OpenProcessToken");
        return false;
    }
    const Handle owned_token(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> user(size);
    wchar_t *sid = nullptr;
    if (!GetTokenInformation(token, TokenUser, user.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &sid)) {
        error = system_error("reading the current user: GetTokenInformation");
        return false;
    }
    const std::unique_ptr<wchar_t, LocalFreer<wchar_t>> owned_sid(sid);
    const std::wstring access = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1,
                                                              &attributes.lpSecurityDescriptor, nullptr)) {
        error = system_error("ConvertStringSecurityDescriptorToSecurityDescriptorW");
        return false;
    }
    const std::unique_ptr<void, LocalFreer<void>> owned_descriptor(attributes.lpSecurityDescriptor);
    // Fails if the folder exists, whoever made it.
    if (!CreateDirectoryW(path.c_str(), &attributes)) {
        error = system_error("CreateDirectoryW");
        return false;
    }
    return true;
}

// Without delete sharing: neither renamed nor removed while held. A folder is
// held sharing writes, so that the copy can still be made in it.
Handle hold(const std::wstring &path, DWORD share, DWORD flags) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr);
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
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

constexpr int copy_attempts = 4;

// A clean-up that deletes the copy opens it for a moment (a sharing
// violation here), then leaves it pending deletion (access denied) or gone.
bool taken_by_a_clean_up(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

// One attempt: false when it failed for good, true with module null when a
// clean-up took the folder or the copy before they were held.
bool load_copy(const std::wstring &temporary, const std::string &path, HMODULE &module, std::string &error) {
    std::wstring name;
    if (!random_copy_folder_name(name)) {
        error = system_error("BCryptGenRandom");
        return false;
    }
    const std::wstring folder = temporary + name;
    if (!create_private_folder(folder, error)) {
        error = "creating a folder for the copy of " + path + ": " + error;
        return false;
    }
    const std::wstring copy = folder + L"\\" + copy_name;
    bool taken = false;
    {
        const Handle held_folder = hold(folder, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS);
        const bool copied = held_folder && CopyFileW(wide(path).c_str(), copy.c_str(), TRUE);
        // The loader opens it for reading, sharing reading and deletion.
        const Handle held_copy = copied ? hold(copy, FILE_SHARE_READ, 0) : nullptr;
        if (!held_copy) {
            taken = taken_by_a_clean_up(GetLastError());
            error = system_error(("copying " + path + " to a folder of its own").c_str());
        } else {
            const size_t slash = path.find_last_of("\\/");
            DLL_DIRECTORY_COOKIE own_folder =
                slash == std::string::npos ? nullptr : AddDllDirectory(wide(path.substr(0, slash)).c_str());
            module = LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
            if (module == nullptr) error = system_error(("loading the copy of " + path + ": LoadLibraryExW").c_str());
            if (own_folder != nullptr) RemoveDllDirectory(own_folder);
        }
    }
    if (module == nullptr) {
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(folder.c_str());
    }
    return module != nullptr || taken;
}

}  // namespace

const char *const layer_files[2] = {"FROGASPI.DLL", "WNASPI32.DLL"};

// Windows hands a module already loaded to every LoadLibraryA of its base
// name, whatever its folder. This layer carries the real layer's name, and
// the library must meet this one: the real layer is loaded from a copy under
// another name, and its own DLLs are still looked for in its folder. The copy
// goes into a new folder that only this user may change, under a name no one
// knows beforehand, and is held unchangeable from its writing until the
// loader has it.
void *load_layer(const std::string &path, std::string &error) {
    wchar_t temporary[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temporary);
    if (n == 0 || n > MAX_PATH) {
        error = system_error("GetTempPathW");
        return nullptr;
    }
    remove_old_copies(temporary);
    // Another recording's clean-up may take a new folder, or the copy in it,
    // before they are held: a new folder is then tried.
    for (int attempt = 1; attempt <= copy_attempts; ++attempt) {
        HMODULE module = nullptr;
        if (!load_copy(temporary, path, module, error)) return nullptr;
        if (module != nullptr) return reinterpret_cast<void *>(module);
    }
    return nullptr;
}

// A Win32 layer signals an event handle; a thread of the pool waits on it.
void *completion_event(Exchange *) { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

void follow(Exchange *exchange, void *event) {
    auto *pending = new Pending{exchange, static_cast<HANDLE>(event)};
    if (!QueueUserWorkItem(wait_for_layer, pending, WT_EXECUTELONGFUNCTION)) wait_for_layer(pending);
}

void release_event(void *event) { CloseHandle(static_cast<HANDLE>(event)); }

}  // namespace kelmora_record
