#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "kelmora_sim.h"
#include "system.h"

namespace kelmora_sim {

// The signal function pointer is the first member of the event object.
void signal_completion(void *post_proc) {
    using Signal = void (*)(void *);
    Signal fn;
    std::memcpy(&fn, post_proc, sizeof fn);
    fn(post_proc);
}

// RTLD_GLOBAL under its soname, so that the library's lookup finds it loaded.
void *load_variant(const std::string &path, std::string &error) {
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (module == nullptr) error = dlerror();
    return module;
}

void release_variant(void *module) { dlclose(module); }

void *loaded_variant(const char *file_name) {
    void *module = dlopen(file_name, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module;
}

void *variant_entry(void *module, const char *name) { return dlsym(module, name); }

void set_environment(const char *name, const char *value) { setenv(name, value, 1); }

}  // namespace kelmora_sim
