// The operating system seam: module loading, completion events and the
// process attach/detach hooks. One implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora::platform {

using Module = void *;

// Loads an ASPI layer by its Windows file name ("FROGASPI.DLL"); null on
// failure. loaded_before: the program had it loaded already.
Module load_module(const char *dll_name, bool &loaded_before);
// The library's own layer (kelmora_spti.dll on Windows, the SG_IO layer's
// libwnaspi32.so elsewhere), from the library's own folder; null where it is
// not there.
Module load_own_layer();
void *resolve(Module module, const char *name);
void release_module(Module module);
// The file a loaded module was loaded from, NUL-terminated into `path`;
// false where the system does not say or it does not fit.
bool module_file(Module module, char *path, size_t size);

// A block aligned to the page; null when there is no memory for it.
uint8_t *allocate_pages(size_t size);
void free_pages(uint8_t *block);

// An unnamed manual-reset event, created not signalled. It lives in the
// caller's storage so that a command costs no allocation.
class Event {
public:
    Event();
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    bool created() const { return created_; }
    void reset();
    // False when the event was not signalled within the time.
    bool wait_for(uint32_t milliseconds);
    // What goes into SRB_PostProc; set when the event is made, so that a
    // command reads it without a call.
    void *post_proc() const { return post_proc_; }

private:
    bool created_ = false;
    void *post_proc_ = nullptr;
    alignas(std::max_align_t) unsigned char storage_[128];
};

}  // namespace kelmora::platform

namespace kelmora {
// Called by the platform's entry point; on Windows only the attach.
void on_process_attach();
void on_process_detach();
}  // namespace kelmora
