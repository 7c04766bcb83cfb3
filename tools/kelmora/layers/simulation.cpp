/*
 * Loads the simulated layer and then either the replaying drives or the demo drives, and forwards
 * the tool's simulation options to functions looked up in those modules. The constructor chooses
 * the mode and fills only that mode's function pointers; the others stay null. Option methods
 * therefore need the demo mode, and the mismatch count needs a transcript. A zero result from a
 * module becomes an exception that names the option at fault.
 */
#include "layers/simulation.h"

#include "arguments.h"
#include "output/output_file.h"
#include "platform/modules.h"
#include "platform/platform.h"

namespace kelmora_tool {

namespace {

// The handle is not kept for unloading: nothing here closes a module, so the function pointers
// taken from it stay usable.
void *load(const std::string &path, bool global) {
    std::string error;
    void *module = platform::load_module(path, global, error);
    if (module == nullptr) throw Failure(exit_no_drive, "cannot load the simulated ASPI layer: " + error, "no_layer");
    return module;
}

// The cast is unchecked, so F must match the exported function's real signature; only a missing
// name is caught, and it throws before a null pointer could be stored.
template <typename F>
F entry(void *module, const char *name) {
    void *address = platform::module_entry(module, name);
    if (address == nullptr)
        throw Failure(exit_no_drive, std::string("the simulated layer's modules lack ") + name, "no_layer");
    return reinterpret_cast<F>(address);
}

}  // namespace

Simulation::Simulation(const std::string &transcript) {
    using platform::Module;
    // A recording layer in front has loaded the simulated layer in turn: a
    // second module of the layer's name would come between it and the library.
    if (!platform::module_loaded(platform::layer_files[0])) load(platform::module_file(Module::simulated_layer), true);
    // Replay mode ends with the return below, so the demo module is not loaded and its pointers
    // remain null.
    if (!transcript.empty()) {
        // The drives' library, which the layer loaded, answers replays.
        void *drives = load(platform::simulated_drives_library, false);
        char error[1024] = "";
        if (entry<int (*)(const char *, char *, size_t)>(drives, "kelmora_sim_replay")(transcript.c_str(), error,
                                                                                      sizeof error) == 0)
            throw file_failure(std::string("--replay: ") + error);
        // A non-null pointer here also marks replay mode for the destructor.
        report_unsent_ = entry<size_t (*)()>(drives, "kelmora_sim_replay_unsent");
        count_mismatches_ = entry<size_t (*)()>(drives, "kelmora_sim_replay_mismatches");
        return;
    }
    void *demo = load(platform::module_file(Module::demo_drives), false);
    // The demo drives are added before the constructor returns, so options that take a drive index
    // find them in place.
    entry<void (*)()>(demo, "kelmora_demo_add_drives")();
    add_plextor_ = entry<int (*)(const char *)>(demo, "kelmora_demo_add_plextor");
    open_tray_ = entry<int (*)(int)>(demo, "kelmora_demo_open_tray");
    load_disc_ = entry<int (*)(int, const char *)>(demo, "kelmora_demo_load_disc");
    unplug_ = entry<int (*)(int)>(demo, "kelmora_demo_unplug");
    never_answer_ = entry<int (*)(int)>(demo, "kelmora_demo_never_answer");
    fail_scan_read_ = entry<void (*)(int)>(demo, "kelmora_demo_fail_scan_read");
    set_max_transfer_ = entry<void (*)(uint32_t)>(demo, "kelmora_demo_set_max_transfer");
    rack_ = entry<void (*)(int)>(demo, "kelmora_demo_add_rack");
    vanish_ = entry<int (*)(int, int)>(demo, "kelmora_demo_vanish");
    clear_log_ = entry<void (*)()>(demo, "kelmora_demo_clear_log");
    write_log_ = entry<int (*)(const char *)>(demo, "kelmora_demo_write_log");
}

// Const, like the other options, because only the pointer is read; the change happens in the demo
// module.
void Simulation::add_plextor(const std::string &kind) const {
    if (add_plextor_(kind.c_str()) == 0) throw UsageError("--sim-plextor: no disc kind " + quoted(kind));
}

void Simulation::open_tray(int index) const {
    if (open_tray_(index) == 0) throw UsageError("--sim-open-tray: the demo has no drive " + std::to_string(index));
}

// Does nothing in demo mode or once the mismatches were fetched. Standard output is flushed first,
// so the tool's buffered output comes before the report.
Simulation::~Simulation() {
    if (report_unsent_ == nullptr || unsent_reported_) return;
    std::fflush(stdout);
    report_unsent_();
}

Simulation::ReplayMismatches Simulation::replay_mismatches() {
    std::fflush(stdout);
    // Set so that the destructor does not report the same records a second time.
    unsent_reported_ = true;
    // Braces evaluate left to right: the mismatches are counted first, then the unsent records are
    // reported and counted.
    return {count_mismatches_(), report_unsent_()};
}

void Simulation::load_disc(const std::string &drive_and_kind) const {
    // Splits at the first colon: "0:CD-R" gives index 0 and kind "CD-R". The kind is passed as a
    // pointer into the argument's own text, just past the colon.
    const size_t colon = drive_and_kind.find(':');
    if (colon == std::string::npos) throw UsageError("--sim-disc takes N:KIND, such as 0:CD-R");
    const long index = parse_number(drive_and_kind.substr(0, colon), 0, 254, "--sim-disc");
    if (load_disc_(static_cast<int>(index), drive_and_kind.c_str() + colon + 1) == 0)
        throw UsageError("--sim-disc: no drive or no disc kind in " + quoted(drive_and_kind));
}

void Simulation::unplug(int index) const {
    if (unplug_(index) == 0) throw UsageError("--sim-unplug: the demo has no drive " + std::to_string(index));
}

void Simulation::never_answer(int index) const {
    if (never_answer_(index) == 0) throw UsageError("--sim-silent: the demo has no drive " + std::to_string(index));
}

void Simulation::fail_scan_read(int read) const { fail_scan_read_(read); }

void Simulation::set_max_transfer(long bytes) const { set_max_transfer_(static_cast<uint32_t>(bytes)); }

void Simulation::rack(int count) const { rack_(count); }

void Simulation::vanish(const std::string &drive_and_read) const {
    const size_t colon = drive_and_read.find(':');
    if (colon == std::string::npos) throw UsageError("--sim-vanish takes D:N, such as 0:100");
    const long index = parse_number(drive_and_read.substr(0, colon), 0, 254, "--sim-vanish");
    // Reads count from 1, so 0 is outside the bounds; "0:100" gives drive 0 and read 100.
    const long read = parse_number(drive_and_read.substr(colon + 1), 1, 1000000, "--sim-vanish");
    if (vanish_(static_cast<int>(index), static_cast<int>(read)) == 0)
        throw UsageError("--sim-vanish: no Plextor drive " + std::to_string(index));
}

void Simulation::clear_log() const {
    // The pointer is null in a replay, where this call has no effect.
    if (clear_log_ != nullptr) clear_log_();
}

void Simulation::write_log(const std::string &path) const {
    if (write_log_(path.c_str()) == 0) throw UsageError("cannot write the simulation log " + path);
}

}  // namespace kelmora_tool
