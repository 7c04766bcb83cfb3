#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace kelmora_tool::platform {

std::string executable_folder() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string folder(path, static_cast<size_t>(n));
    return folder.substr(0, folder.rfind('/') + 1);
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::string path_in(const std::string &folder, const std::string &relative) { return folder + relative; }

void *load_module(const std::string &path, bool global, std::string &error) {
    // RTLD_NOW resolves all functions at once, so a module with a missing symbol fails here, with
    // a reason, and not in a later call.
    void *module = dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (module == nullptr) error = dlerror();
    return module;
}

void *module_entry(void *module, const char *name) { return dlsym(module, name); }

// Even with RTLD_NOLOAD a successful dlopen adds a reference, which dlclose gives back.
bool module_loaded(const char *name) {
    void *module = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module != nullptr;
}

std::string module_found_by_name(const char *name) {
    void *module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return "";
    link_map *map = nullptr;
    std::string path;
    // The name belongs to the loaded module, so it is copied before dlclose.
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) path = map->l_name;
    dlclose(module);
    return path;
}

// dlopen gives the same handle for the same loaded object, so comparing pointers is enough.
bool module_answers_to(const char *name, void *module) { return dlopen(name, RTLD_NOW | RTLD_NOLOAD) == module; }

// Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is compared.
bool has_file_name(const std::string &path, const char *name) { return path.substr(path.rfind('/') + 1) == name; }

void set_environment(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }

bool is_drive_node(const std::string &text) { return !text.empty() && text[0] == '/'; }

const bool drive_letters = false;

const char *const only_drive_variable = "KELMORA_SGIO_ONLY";

const char *const layer_files[2] = {"libfrogaspi.so", "libwnaspi32.so"};
const char *const library_layer_file = "";

// POSIX streams do not translate line ends, so there is nothing to switch.
void use_binary_standard_streams() {}

std::FILE *divert_standard_output_to_error() {
    // Text still buffered belongs to the old standard output and would otherwise come out on
    // standard error.
    std::fflush(stdout);
    const int document = dup(STDOUT_FILENO);
    if (document < 0) return nullptr;
    std::FILE *out = fdopen(document, "w");
    if (out == nullptr) {
        close(document);
        return nullptr;
    }
    // Redirecting the descriptor itself also catches output from loaded modules. It comes last, so
    // that a failure above leaves standard output as it was.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return out;
}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {

// Read by the threads of a check as well as the one the signal lands on; a
// lock-free atomic is safe to set in a signal handler.
std::atomic<int> interrupt_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

void note_interrupt(int) { interrupt_seen = 1; }

// There is room for one saved pair of handlers, so only one InterruptGuard may live at a time.
struct sigaction old_int {};
struct sigaction old_term {};

}  // namespace

InterruptGuard::InterruptGuard() {
    // Cleared before the handlers are installed, so an interrupt from an earlier guard does not
    // count for this one.
    interrupt_seen = 0;
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
}

InterruptGuard::~InterruptGuard() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
}

bool interrupted() { return interrupt_seen != 0; }

void pause_for(long milliseconds) {
    if (milliseconds <= 0) return;
    // The nanoseconds must stay below one billion, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // A signal cuts the wait short, which is what Ctrl-C wants.
    nanosleep(&wait, nullptr);
}

}  // namespace kelmora_tool::platform
