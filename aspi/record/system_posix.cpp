#include <unistd.h>

#include <memory>

#include "layer_kit.h"
#include "system.h"

namespace kelmora_record {

namespace {

// A POSIX layer signals an event by calling the function its first member
// points to, with the event.
struct Event {
    void (*signal)(void *event);
    Exchange *exchange;
};

void relay_signal(void *event) {
    std::unique_ptr<Event> owned(static_cast<Event *>(event));
    finish_followed(owned->exchange);
}

}  // namespace

std::FILE *standard_output_copy() {
    const int copy = dup(STDOUT_FILENO);
    std::FILE *stream = copy < 0 ? nullptr : fdopen(copy, "w");
    if (stream == nullptr && copy >= 0) close(copy);
    return stream;
}

const char *const layer_files[2] = {"libfrogaspi.so", "libwnaspi32.so"};

void *load_layer(const std::string &path, std::string &error) {
    return kelmora_kit::load_layer(path, kelmora_kit::Symbols::own, error);
}

void *completion_event(Exchange *exchange) { return new Event{relay_signal, exchange}; }

void follow(Exchange *, void *) {}

void release_event(void *event) { delete static_cast<Event *>(event); }

// Loading the layer starts the recording, so that a caller can ask for its
// error before init_kelmora.
__attribute__((constructor)) void start_at_load() { start_recording(); }

}  // namespace kelmora_record
