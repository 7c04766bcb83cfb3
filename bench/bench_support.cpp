/*
 * Sets up the simulated layer and the hand-filled requests that benchmarks time beside the
 * library's own calls. start must come first: it loads the layer variant into loaded_layer, which
 * layer_send_command then searches, so both sides of a measurement reach the same layer. A
 * prepared request carries the address of an Event, whose signal function wakes the thread blocked
 * in wait. loaded_layer has no lock, so start belongs on one thread.
 */
#include "bench_support.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace kelmora_bench {

static_assert(std::is_standard_layout_v<Event> && offsetof(Event, signal) == 0,
              "the layer finds the signal function at the start of the event");

namespace {

void *loaded_layer = nullptr;

// One variant loaded at a time, so that the library's lookup by name finds
// the one asked for.
void load_layer(LayerKind kind) {
    static LayerKind loaded_kind;
    // loaded_kind means something only once loaded_layer is set, hence the null test first; asking
    // again for the same kind keeps the handle.
    if (loaded_layer != nullptr && loaded_kind == kind) return;
    if (loaded_layer != nullptr) {
        // The library lets go of the layer before its code is unloaded.
        release_kelmora();
        dlclose(loaded_layer);
    }
    loaded_layer = dlopen(kind == LayerKind::foreign ? KELMORA_SIM_VARIANT_DIR "/foreign/libwnaspi32.so"
                                                     : KELMORA_SIM_VARIANT_DIR "/frogaspi/libfrogaspi.so",
                          RTLD_NOW | RTLD_GLOBAL);
    loaded_kind = kind;
}

void signal_event(void *event) {
    auto *e = static_cast<Event *>(event);
    pthread_mutex_lock(&e->mutex);
    e->signalled = true;
    pthread_cond_broadcast(&e->condition);
    pthread_mutex_unlock(&e->mutex);
}

}  // namespace

DRIVE_STRUCT **start(benchmark::State &state,
                     const std::function<void(kelmora_sim::Layer &)> &prepare,
                     int expected_drives, LayerKind kind) {
    auto &layer = kelmora_sim::Layer::instance();
    layer.reset();
    prepare(layer);
    load_layer(kind);
    kelmora_enable_silent_mode(1);
    DRIVE_STRUCT **drives = nullptr;
    int count = 0;
    if (!init_kelmora(&drives, &count) || count != expected_drives) {
        state.SkipWithError("init_kelmora did not list the simulated drives");
        return nullptr;
    }
    // Drops the requests that listing the drives logged, so the log starts empty for the
    // benchmark.
    layer.clear_log();
    return drives;
}

SendASPI32Command_t layer_send_command() {
    return reinterpret_cast<SendASPI32Command_t>(dlsym(loaded_layer, "SendASPI32Command"));
}

Event::Event() : signal(signal_event) {
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&condition, nullptr);
}

Event::~Event() {
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&mutex);
}

// Must run before the request is sent: a completion can arrive before the send returns, and a
// later reset would erase it and leave wait blocked.
void Event::reset() {
    pthread_mutex_lock(&mutex);
    signalled = false;
    pthread_mutex_unlock(&mutex);
}

void Event::wait() {
    pthread_mutex_lock(&mutex);
    while (!signalled) pthread_cond_wait(&condition, &mutex);
    pthread_mutex_unlock(&mutex);
}

SRB_ExecSCSICmd prepared_request(uint8_t target, uint8_t direction, void *data, uint32_t length,
                                 std::initializer_list<uint8_t> cdb, Event &event) {
    SRB_ExecSCSICmd srb;
    std::memset(&srb, 0, sizeof srb);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = static_cast<BYTE>(direction | SRB_EVENT_NOTIFY);
    srb.SRB_Target = target;
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = static_cast<BYTE *>(data);
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
    // The CDB must fit in CDBByte, since nothing here checks its size.
    std::memcpy(srb.CDBByte, cdb.begin(), cdb.size());
    // The block keeps only a pointer, so the event must outlive every request sent with it.
    srb.SRB_PostProc = &event;
    return srb;
}

}  // namespace kelmora_bench
