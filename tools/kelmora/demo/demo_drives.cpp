// The drives that `kelmora --simulate` shows: one of each maker with a disc
// loaded, and a plain MMC drive with a CD-R. A maker's model goes in front of
// the generic MMC model, so that the maker's vendor commands reach it first.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kelmora_sim.h"
#include "layer_kit.h"
#include "models/benq_drive.h"
#include "models/lg_drive.h"
#include "models/mmc_drive.h"
#include "models/nec_drive.h"
#include "models/plextor_drive.h"

using namespace kelmora_sim;

namespace {

// In front of the Plextor model: once armed, the n-th read of a quality scan
// (0xEA 0x16) fails as a disc that cannot be read there.
class BadSample : public Model {
public:
    std::optional<Answer> execute(const Command &command) override {
        if (fail_at_ == 0 || command.opcode() != 0xEA || command[1] != 0x16) return std::nullopt;
        if (++reads_ != fail_at_) return std::nullopt;
        return check_condition(0x03, 0x11, 0x00);  // MEDIUM ERROR, unrecovered read error
    }
    void arm(uint32_t read) { fail_at_ = read; }

private:
    uint32_t fail_at_ = 0, reads_ = 0;
};

// In front of a Plextor model: once armed, the drive goes away at the n-th
// read of a quality scan, which ends in a selection time-out as all after it.
class Vanish : public Model {
public:
    explicit Vanish(Drive &drive) : drive_(drive) {}
    std::optional<Answer> execute(const Command &command) override {
        if (at_ == 0 || command.opcode() != 0xEA || command[1] != 0x16) return std::nullopt;
        if (++reads_ != at_) return std::nullopt;
        drive_.unplug();
        Answer gone;
        gone.kind = Answer::Kind::host_adapter;
        gone.host_status = HASTAT_SEL_TO;
        return gone;
    }
    void arm(uint32_t read) { at_ = read; }

private:
    Drive &drive_;
    uint32_t at_ = 0, reads_ = 0;
};

// In front of a rack drive's models: a scan read takes the time a drive
// spends reading the disc for it, a millisecond, so that drives read side by
// side as real ones do.
class Paced : public Model {
public:
    std::optional<Answer> execute(const Command &command) override {
        if (command.opcode() == 0xEA && command[1] == 0x16) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::nullopt;
    }
};

// The MMC side of each drive, in the order the library numbers the drives.
std::vector<MmcDrive *> units;
BadSample *bad_sample = nullptr;
std::vector<Drive *> devices;  // the same drives as the layer holds them
std::vector<Vanish *> vanishing;  // of the Plextor drives, by index; else null

}  // namespace

KELMORA_LAYER_EXPORT void kelmora_demo_add_drives() {
    Layer &layer = Layer::instance();
    layer.reset();
    units.clear();
    devices.clear();
    vanishing.clear();
    layer.set_support_info(2);  // two host adapters
    layer.set_dll_version(0x00000201);

    Drive &plextor = layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR   PX-SIM716", "1.09");
    bad_sample = &plextor.emplace<BadSample>();
    vanishing.push_back(&plextor.emplace<Vanish>(plextor));
    plextor.emplace<PlextorDrive>();
    units.push_back(&plextor.emplace<MmcDrive>(DiscKind::dvd_plus_r, "PX716SIM0001"));

    Drive &lg = layer.add_drive({0, 1, 0}, "LG", "DVD-RAM SIM4167", "DL13");
    lg.emplace<LgDrive>();
    units.push_back(&lg.emplace<MmcDrive>(DiscKind::dvd_plus_r_dl, "LG4167SIM002"));

    Drive &nec = layer.add_drive({0, 2, 0}, "NEC", "DVD_RW ND-S3550A", "1.05");
    nec.emplace<NecDrive>();
    units.push_back(&nec.emplace<MmcDrive>(DiscKind::dvd_plus_rw, "ND3550SIM003"));

    Drive &benq = layer.add_drive({1, 0, 0}, "BENQ", "DVD DD DW S1640", "BSLB");
    benq.emplace<BenqDrive>();
    units.push_back(&benq.emplace<MmcDrive>(DiscKind::dvd_r, "DW1640SIM004"));

    Drive &plain = layer.add_drive({1, 1, 0}, "SIMDRIVE", "DVD-RW SD-1610", "1.00");
    auto &mmc = plain.emplace<MmcDrive>(DiscKind::cd_r, "SD1610SIM005");
    units.push_back(&mmc);
    // Last set to 40x reading, as a CD player would leave it.
    Command cd_speed;
    cd_speed.address = plain.address();
    cd_speed.cdb_length = 12;
    cd_speed.cdb = {0xBB, 0x01, 0x1B, 0x90, 0xFF, 0xFF};
    mmc.execute(cd_speed);
    devices = {&plextor, &lg, &nec, &benq, &plain};
    vanishing.resize(devices.size(), nullptr);
}

// A rack of `count` Plextor drives with DVD+Rs instead of the demo drives,
// eight to an adapter, each scan read taking a millisecond; the first fails
// a scan read as the demo's does.
KELMORA_LAYER_EXPORT void kelmora_demo_add_rack(int count) {
    Layer &layer = Layer::instance();
    layer.reset();
    units.clear();
    devices.clear();
    vanishing.clear();
    layer.set_support_info(static_cast<uint32_t>((count + 7) / 8));
    layer.set_dll_version(0x00000201);
    for (int i = 0; i < count; ++i) {
        const Address address{static_cast<uint8_t>(i / 8), static_cast<uint8_t>(i % 8), 0};
        char serial[24];
        std::snprintf(serial, sizeof serial, "PXRACK%06d", i + 1);
        Drive &drive = layer.add_drive(address, "PLEXTOR", "DVDR   PX-SIM716", "1.09");
        drive.emplace<Paced>();
        if (i == 0) bad_sample = &drive.emplace<BadSample>();
        vanishing.push_back(&drive.emplace<Vanish>(drive));
        drive.emplace<PlextorDrive>();
        units.push_back(&drive.emplace<MmcDrive>(DiscKind::dvd_plus_r, serial));
        devices.push_back(&drive);
    }
}

// Plextor drive `index` goes away at its n-th scan read (from 1); 0 for no
// such Plextor drive.
KELMORA_LAYER_EXPORT int kelmora_demo_vanish(int index, int read) {
    if (index < 0 || static_cast<size_t>(index) >= vanishing.size() || vanishing[static_cast<size_t>(index)] == nullptr)
        return 0;
    vanishing[static_cast<size_t>(index)]->arm(static_cast<uint32_t>(read));
    return 1;
}

// A second Plextor drive after the others, holding a ready-made disc of the
// kind named, so that one run scans two discs; 0 for no such kind.
KELMORA_LAYER_EXPORT int kelmora_demo_add_plextor(const char *kind) {
    const std::optional<DiscKind> disc = disc_kind_named(kind);
    if (!disc) return 0;
    Drive &plextor = Layer::instance().add_drive({1, 2, 0}, "PLEXTOR", "DVDR   PX-SIM760", "1.07");
    vanishing.push_back(&plextor.emplace<Vanish>(plextor));
    plextor.emplace<PlextorDrive>();
    units.push_back(&plextor.emplace<MmcDrive>(*disc, "PX760SIM0006"));
    devices.push_back(&plextor);
    return 1;
}

// As if the eject button of drive `index` had been pressed; 0 for no such drive.
KELMORA_LAYER_EXPORT int kelmora_demo_open_tray(int index) {
    if (index < 0 || static_cast<size_t>(index) >= units.size()) return 0;
    units[static_cast<size_t>(index)]->eject();
    return 1;
}

// Drive `index` holds a ready-made disc of the kind named ("CD-R"), or for
// "DVD+RW DL" a DVD+RW that reports that disc's profile, 0x2A, which the
// library has no disc type for; 0 for no such drive or kind.
KELMORA_LAYER_EXPORT int kelmora_demo_load_disc(int index, const char *kind) {
    const bool plus_rw_dl = std::string(kind) == "DVD+RW DL";
    const std::optional<DiscKind> disc = plus_rw_dl ? DiscKind::dvd_plus_rw : disc_kind_named(kind);
    if (!disc || index < 0 || static_cast<size_t>(index) >= units.size()) return 0;
    MmcDrive &unit = *units[static_cast<size_t>(index)];
    unit.load(*disc);
    if (plus_rw_dl) unit.disc().profile = 0x2A;
    return 1;
}

// As if drive `index` had been unplugged; 0 for no such drive.
KELMORA_LAYER_EXPORT int kelmora_demo_unplug(int index) {
    if (index < 0 || static_cast<size_t>(index) >= units.size()) return 0;
    devices[static_cast<size_t>(index)]->unplug();
    return 1;
}

// Drive `index` answers start-up's INQUIRY and then nothing: the layer holds
// its commands for ever; 0 for no such drive. Before init_kelmora.
KELMORA_LAYER_EXPORT int kelmora_demo_never_answer(int index) {
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) return 0;
    devices[static_cast<size_t>(index)]->never_answer();
    return 1;
}

// The n-th scan read (from 1) of the Plextor drive fails.
KELMORA_LAYER_EXPORT void kelmora_demo_fail_scan_read(int read) { bad_sample->arm(static_cast<uint32_t>(read)); }

// The largest transfer, in bytes, that each adapter of the drives reports
// at start-up (SC_HA_INQUIRY); before init_kelmora.
KELMORA_LAYER_EXPORT void kelmora_demo_set_max_transfer(uint32_t bytes) {
    for (Drive *drive : devices) Layer::instance().set_max_transfer(drive->address().ha, bytes);
}

KELMORA_LAYER_EXPORT void kelmora_demo_clear_log() { Layer::instance().clear_log(); }

// One line per command: "adapter:target:lun direction length: CDB bytes",
// then "| data-out bytes" when the command carried any.
KELMORA_LAYER_EXPORT int kelmora_demo_write_log(const char *path) {
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr) return 0;
    for (const LogEntry &entry : Layer::instance().commands()) {
        const Direction direction = entry.direction();
        std::fprintf(file, "%u:%u:%u %s %u:", entry.address.ha, entry.address.target, entry.address.lun,
                     direction == Direction::in ? "in" : direction == Direction::out ? "out" : "none",
                     entry.length);
        for (uint8_t byte : entry.cdb()) std::fprintf(file, " %02X", byte);
        if (!entry.data_out.empty()) {
            std::fputs(" |", file);
            for (uint8_t byte : entry.data_out) std::fprintf(file, " %02X", byte);
        }
        std::fputc('\n', file);
    }
    return std::fclose(file) == 0 ? 1 : 0;
}
