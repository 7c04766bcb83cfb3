#include "simulation.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "arguments.h"

namespace kelmora_tool {

std::string executable_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw Failure(exit_no_drive, "cannot find the folder of the kelmora executable");
    std::string folder(path, static_cast<size_t>(n));
    return folder.substr(0, folder.rfind('/') + 1);
}

namespace {

void *load(const std::string &path, int mode) {
    void *module = dlopen(path.c_str(), mode);
    if (module == nullptr)
        throw Failure(exit_no_drive, std::string("cannot load the simulated ASPI layer: ") + dlerror());
    return module;
}

template <typename F>
F entry(void *module, const char *name) {
    void *address = dlsym(module, name);
    if (address == nullptr)
        throw Failure(exit_no_drive, std::string("the simulated layer's modules lack ") + name);
    return reinterpret_cast<F>(address);
}

}  // namespace

Simulation::Simulation(const std::string &transcript) {
    const std::string folder = executable_folder();
    void *layer = load(folder + KELMORA_SIM_LAYER, RTLD_NOW | RTLD_GLOBAL);
    if (!transcript.empty()) {
        char error[1024] = "";
        if (entry<int (*)(const char *, char *, size_t)>(layer, "kelmora_sim_replay")(transcript.c_str(), error,
                                                                                     sizeof error) == 0)
            throw Failure(exit_usage, error);
        report_unsent_ = entry<size_t (*)()>(layer, "kelmora_sim_replay_unsent");
        return;
    }
    void *demo = load(folder + KELMORA_DEMO_MODULE, RTLD_NOW | RTLD_LOCAL);
    entry<void (*)()>(demo, "kelmora_demo_add_drives")();
    open_tray_ = entry<int (*)(int)>(demo, "kelmora_demo_open_tray");
    unplug_ = entry<int (*)(int)>(demo, "kelmora_demo_unplug");
    clear_log_ = entry<void (*)()>(demo, "kelmora_demo_clear_log");
    write_log_ = entry<int (*)(const char *)>(demo, "kelmora_demo_write_log");
}

void Simulation::open_tray(int index) const {
    if (open_tray_(index) == 0) throw UsageError("--sim-open-tray: the demo has no drive " + std::to_string(index));
}

Simulation::~Simulation() {
    if (report_unsent_ == nullptr) return;
    std::fflush(stdout);
    report_unsent_();
}

void Simulation::unplug(int index) const {
    if (unplug_(index) == 0) throw UsageError("--sim-unplug: the demo has no drive " + std::to_string(index));
}

void Simulation::clear_log() const {
    if (clear_log_ != nullptr) clear_log_();
}

void Simulation::write_log(const std::string &path) const {
    if (write_log_(path.c_str()) == 0) throw UsageError("cannot write the simulation log " + path);
}

}  // namespace kelmora_tool
