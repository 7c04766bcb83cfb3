// The simulated ASPI layer and the demo drives behind it, for --simulate.
//
// With --replay the layer's drives answer from a transcript instead.
//
// Both are modules next to the executable, loaded only on request, so that the
// tool runs on a machine with a real ASPI layer without the simulator. The
// layer variant goes in first with RTLD_GLOBAL: init_kelmora's lookup of
// "FROGASPI.DLL" (libfrogaspi.so) then finds the module already loaded.
#pragma once

#include <cstdint>
#include <string>

namespace kelmora_tool {

class Simulation {
public:
    // Loads the layer and the demo drive set, or with a `transcript` the
    // drives that answer from it; fails with exit_no_drive when a module is
    // missing or the transcript cannot be read.
    explicit Simulation(const std::string &transcript = "");
    // A replay reports the transcript's requests that were never sent, unless
    // replay_mismatches() has.
    ~Simulation();

    struct ReplayMismatches {
        size_t answered_otherwise = 0;  // another request than recorded, or one after a drive's last
        size_t never_sent = 0;          // records no request reached
    };
    // With a transcript: what did not match, the records never sent reported
    // on standard error.
    ReplayMismatches replay_mismatches();

    // A sixth drive, a second Plextor, holding a disc of `kind` ("CD-R").
    void add_plextor(const std::string &kind) const;
    // As if the eject button of drive `index` had been pressed.
    void open_tray(int index) const;
    // "N:KIND": drive N holds a ready-made disc of that kind ("0:CD-R").
    void load_disc(const std::string &drive_and_kind) const;
    // As if drive `index` had been unplugged: its commands end in a selection time-out.
    void unplug(int index) const;
    // Drive `index` answers start-up's INQUIRY and then nothing: its commands
    // are held, never completed. Before start-up, so that the layer promises
    // no completion within the call.
    void never_answer(int index) const;
    // `count` Plextor drives with DVD+Rs in place of the demo drives.
    void rack(int count) const;
    // "D:N": Plextor drive D goes away at its N-th scan read.
    void vanish(const std::string &drive_and_read) const;
    // The n-th read of a quality scan on the Plextor drive fails.
    void fail_scan_read(int read) const;
    // The largest transfer in bytes that the drives' adapters report; before start-up.
    void set_max_transfer(long bytes) const;
    void clear_log() const;
    // One line per command the drives received; fails with exit_usage when
    // the file cannot be written.
    void write_log(const std::string &path) const;

private:
    size_t (*report_unsent_)() = nullptr;
    size_t (*count_mismatches_)() = nullptr;
    bool unsent_reported_ = false;
    int (*add_plextor_)(const char *kind) = nullptr;
    int (*open_tray_)(int index) = nullptr;
    int (*load_disc_)(int index, const char *kind) = nullptr;
    int (*unplug_)(int index) = nullptr;
    int (*never_answer_)(int index) = nullptr;
    void (*fail_scan_read_)(int read) = nullptr;
    void (*set_max_transfer_)(uint32_t bytes) = nullptr;
    void (*rack_)(int count) = nullptr;
    int (*vanish_)(int index, int read) = nullptr;
    void (*clear_log_)() = nullptr;
    int (*write_log_)(const char *path) = nullptr;
};

}  // namespace kelmora_tool
