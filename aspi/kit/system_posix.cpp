/*
 * Signals events through a pointer stored in them, and wraps the dynamic linker for loading
 * layers.
 */
#include <dlfcn.h>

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

}  // namespace kelmora_kit
