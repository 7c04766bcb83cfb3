#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "layer_kit.h"

namespace kelmora_kit {

void signal_event(void *event) {
    void (*signal)(void *);
    // Copies the object's first bytes, so its type need not be known here.
    std::memcpy(&signal, event, sizeof signal);
    signal(event);
}

void *load_layer(const std::string &path, Symbols symbols, std::string &error) {
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void *module = dlopen(path.c_str(), RTLD_NOW | (symbols == Symbols::shared ? RTLD_GLOBAL : RTLD_LOCAL));
    if (module == nullptr) error = dlerror();
    return module;
}

void release_layer(void *module) { dlclose(module); }

void *layer_entry(void *module, const char *name) { return dlsym(module, name); }

bool same_node(const std::string &a, const std::string &b) {
    if (a == b) return true;
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    const bool device = S_ISBLK(sa.st_mode) || S_ISCHR(sa.st_mode);
    return device && (sa.st_mode & S_IFMT) == (sb.st_mode & S_IFMT) && sa.st_rdev == sb.st_rdev;
}

}  // namespace kelmora_kit
