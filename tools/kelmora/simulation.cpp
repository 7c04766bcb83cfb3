/*
 * Loads the simulated ASPI layer with dlopen and calls it through functions looked up by name. The
 * constructor loads the layer first; given a transcript it starts a replay, keeps the function
 * that reports unsent commands and returns. Given an empty transcript it loads the demo module,
 * adds its drives and keeps pointers to its functions, which the remaining methods call. Methods
 * that act on drives or write the log therefore need an object built without a transcript. A
 * module or symbol that cannot be found throws Failure, and a request the demo turns down throws
 * UsageError.
 */
#include "simulation.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "arguments.h"

namespace kelmora_tool {

std::string executable_folder() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the length it returns is what ends the path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw Failure(exit_no_drive, "cannot find the folder of the kelmora executable", "no_layer");
    std::string folder(path, static_cast<size_t>(n));
    // The slash is kept so that a module name can be appended directly: /opt/bin/tool gives
    // /opt/bin/.
    return folder.substr(0, folder.rfind('/') + 1);
}

namespace {

// A built tool finds a module where the build put it, an installed one in the
// private folder of the simulated drives.
std::string module_path(const std::string &folder, const char *built, const char *installed) {
    const std::string path = folder + built;
    // Only existence is tested, and only for the built path. A module missing from both places
    // shows up as a dlopen error naming the installed one.
    return access(path.c_str(), F_OK) == 0 ? path : folder + installed;
}

void *load(const std::string &path, int mode) {
    void *module = dlopen(path.c_str(), mode);
    if (module == nullptr)
        throw Failure(exit_no_drive, std::string("cannot load the simulated ASPI layer: ") + dlerror(), "no_layer");
    return module;
}

template <typename F>
F entry(void *module, const char *name) {
    void *address = dlsym(module, name);
    if (address == nullptr)
        throw Failure(exit_no_drive, std::string("the simulated layer's modules lack ") + name, "no_layer");
    // Nothing checks F against the real signature, so the type given at each call must match the
    // module's export.
    return reinterpret_cast<F>(address);
}

}  // namespace

std::string simulated_layer_path() {
    return module_path(executable_folder(), KELMORA_SIM_LAYER, KELMORA_INSTALLED_SIM_LAYER);
}

Simulation::Simulation(const std::string &transcript) {
    const std::string folder = executable_folder();
    // RTLD_GLOBAL lets modules loaded later resolve against the layer's symbols, so this load
    // comes before the demo's. RTLD_NOW makes an unresolved function fail here and not at its
    // first call.
    void *layer = load(simulated_layer_path(), RTLD_NOW | RTLD_GLOBAL);
    if (!transcript.empty()) {
        char error[1024] = "";
        if (entry<int (*)(const char *, char *, size_t)>(layer, "kelmora_sim_replay")(transcript.c_str(), error,
                                                                                     sizeof error) == 0)
            throw Failure(exit_no_drive, error, "no_layer");
        report_unsent_ = entry<size_t (*)()>(layer, "kelmora_sim_replay_unsent");
        return;
    }
    void *demo = load(module_path(folder, KELMORA_DEMO_MODULE, KELMORA_INSTALLED_DEMO_MODULE),
                      RTLD_NOW | RTLD_LOCAL);
    entry<void (*)()>(demo, "kelmora_demo_add_drives")();
    open_tray_ = entry<int (*)(int)>(demo, "kelmora_demo_open_tray");
    load_disc_ = entry<int (*)(int, const char *)>(demo, "kelmora_demo_load_disc");
    unplug_ = entry<int (*)(int)>(demo, "kelmora_demo_unplug");
    fail_scan_read_ = entry<void (*)(int)>(demo, "kelmora_demo_fail_scan_read");
    clear_log_ = entry<void (*)()>(demo, "kelmora_demo_clear_log");
    write_log_ = entry<int (*)(const char *)>(demo, "kelmora_demo_write_log");
}

void Simulation::open_tray(int index) const {
    if (open_tray_(index) == 0) throw UsageError("--sim-open-tray: the demo has no drive " + std::to_string(index));
}

Simulation::~Simulation() {
    if (report_unsent_ == nullptr) return;
    // Output still buffered in stdout is written before the report runs.
    std::fflush(stdout);
    report_unsent_();
}

void Simulation::load_disc(const std::string &drive_and_kind) const {
    const size_t colon = drive_and_kind.find(':');
    if (colon == std::string::npos) throw UsageError("--sim-disc takes N:KIND, such as 0:CD-R");
    // The first colon splits the word: 0:CD-R gives index 0 and kind CD-R.
    const long index = parse_number(drive_and_kind.substr(0, colon), 0, 254, "--sim-disc");
    if (load_disc_(static_cast<int>(index), drive_and_kind.c_str() + colon + 1) == 0)
        throw UsageError("--sim-disc: no drive or no disc kind in " + quoted(drive_and_kind));
}

void Simulation::unplug(int index) const {
    if (unplug_(index) == 0) throw UsageError("--sim-unplug: the demo has no drive " + std::to_string(index));
}

void Simulation::fail_scan_read(int read) const { fail_scan_read_(read); }

void Simulation::clear_log() const {
    // The null test covers a replay, whose constructor returns before it looks this function up.
    if (clear_log_ != nullptr) clear_log_();
}

void Simulation::write_log(const std::string &path) const {
    if (write_log_(path.c_str()) == 0) throw UsageError("cannot write the simulation log " + path);
}

}  // namespace kelmora_tool
