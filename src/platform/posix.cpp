#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform.h"

namespace kelmora::platform {

namespace {

// How many objects the loader has loaded in this process so far.
unsigned long long objects_loaded() {
    unsigned long long adds = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t size, void *count) {
            if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds)
                *static_cast<unsigned long long *>(count) = info->dlpi_adds;
            return 1;  // the count is the same in every entry
        },
        &adds);
    return adds;
}

}  // namespace

// "FROGASPI.DLL" is looked up as "libfrogaspi.so" by the loader's normal
// search. Whether it was loaded before is read off the loader's count of
// loads, not asked with RTLD_NOLOAD, which searches every folder again
// where no object of the name is loaded.
Module load_module(const char *dll_name, bool &loaded_before) {
    char soname[64] = "lib";
    size_t n = 3;
    for (const char *c = dll_name; *c != '\0' && *c != '.' && n < sizeof soname - 4; ++c)
        soname[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    std::strcpy(soname + n, ".so");
    const unsigned long long before = objects_loaded();
    const Module module = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    loaded_before = module != nullptr && objects_loaded() == before;
    return module;
}

// The SG_IO layer, libwnaspi32.so beside the library, by its full path: a
// tree installed off the loader's path still finds its own layer.
Module load_own_layer() {
    Dl_info library{};
    if (dladdr(reinterpret_cast<void *>(&load_own_layer), &library) == 0 || library.dli_fname == nullptr)
        return nullptr;
    // A fixed buffer, not std::string, whose template code the library
    // would export.
    static const char layer[] = "libwnaspi32.so";
    const char *slash = std::strrchr(library.dli_fname, '/');
    if (slash == nullptr) return nullptr;
    const size_t folder = static_cast<size_t>(slash - library.dli_fname) + 1;
    char path[PATH_MAX];
    if (folder + sizeof layer > sizeof path) return nullptr;
    std::memcpy(path, library.dli_fname, folder);
    std::memcpy(path + folder, layer, sizeof layer);
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *resolve(Module module, const char *name) { return dlsym(module, name); }

void release_module(Module module) { dlclose(module); }

bool module_file(Module module, char *path, size_t size) {
    link_map *map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return false;
    const size_t length = std::strlen(map->l_name);
    if (length == 0 || length >= size) return false;
    std::memcpy(path, map->l_name, length + 1);
    return true;
}

uint8_t *allocate_pages(size_t size) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *block = nullptr;
    return posix_memalign(&block, page, size) == 0 ? static_cast<uint8_t *>(block) : nullptr;
}

void free_pages(uint8_t *block) { std::free(block); }

namespace {

// The layer calls signal with this object, as the ASPI convention for POSIX says.
struct PosixEvent {
    void (*signal)(void *event);
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool signalled;
};

void signal_event(void *event) {
    auto *e = static_cast<PosixEvent *>(event);
    pthread_mutex_lock(&e->mutex);
    e->signalled = true;
    pthread_cond_broadcast(&e->condition);
    pthread_mutex_unlock(&e->mutex);
}

static_assert(sizeof(PosixEvent) <= 128, "event storage too small");

PosixEvent &state(unsigned char *storage) { return *reinterpret_cast<PosixEvent *>(storage); }

}  // namespace

// Static initialisers make creation a few stores: no call, no failure.
Event::Event() {
    new (storage_) PosixEvent{signal_event, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false};
    created_ = true;
    post_proc_ = storage_;
}

Event::~Event() {
    pthread_cond_destroy(&state(storage_).condition);
    pthread_mutex_destroy(&state(storage_).mutex);
}

// Called before the request is handed to the layer, so no other thread can
// be signalling yet.
void Event::reset() { state(storage_).signalled = false; }

// Timed on the monotonic clock, so a change of the wall clock neither cuts a
// command short nor stretches the wait.
bool Event::wait_for(uint32_t milliseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    PosixEvent &e = state(storage_);
    pthread_mutex_lock(&e.mutex);
    int result = 0;
    while (!e.signalled && result != ETIMEDOUT)
        result = pthread_cond_clockwait(&e.condition, &e.mutex, CLOCK_MONOTONIC, &deadline);
    const bool signalled = e.signalled;
    pthread_mutex_unlock(&e.mutex);
    return signalled;
}

}  // namespace kelmora::platform

__attribute__((constructor)) static void kelmora_process_attach() { kelmora::on_process_attach(); }
__attribute__((destructor)) static void kelmora_process_detach() { kelmora::on_process_detach(); }
