/*
 * Looks up loaded libraries and sets environment variables through POSIX calls.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "kelmora_sim.h"

namespace kelmora_sim {

void *loaded_variant(const char *file_name) {
    void *module = dlopen(file_name, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD loads nothing but still adds a reference, which is dropped here.
    if (module != nullptr) dlclose(module);
    return module;
}

void set_environment(const char *name, const char *value) { setenv(name, value, 1); }

}  // namespace kelmora_sim
