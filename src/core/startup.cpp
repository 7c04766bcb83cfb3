#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/drive_state.h"
#include "core/executor.h"
#include "core/library_state.h"
#include "core/max_transfer.h"

namespace kelmora {

AspiEntryPoints aspi;
platform::Module aspi_module = nullptr;

void on_process_attach() { aspi_module = nullptr; }

void on_process_detach() {
    if (aspi_module != nullptr) platform::release_module(aspi_module);
    aspi_module = nullptr;
}

namespace {

// The layer held is one the program had loaded itself before a start-up, so
// a later start-up keeps it too, though the library's reference now also
// holds it loaded.
bool layer_chosen_by_program = false;

constexpr uint32_t version_word = 0x00050001;
constexpr int fallback_adapter_count = 15;
constexpr uint8_t cd_rom_device_type = 5;
constexpr uint32_t drive_timeout_seconds = 20;

// The record's pointer to its state sits unaligned in the packed record, where
// a leak checker does not look; this chain keeps every state reachable, as
// the caller's array keeps the records, until they are released.
kelmora_drive_state *newest_state = nullptr;

// Every drive array handed out and not yet released, for release_kelmora.
std::vector<DRIVE_STRUCT **> &drive_arrays() {
    static std::vector<DRIVE_STRUCT **> arrays;
    return arrays;
}

void unlink_state(kelmora_drive_state *state) {
    for (kelmora_drive_state **link = &newest_state; *link != nullptr; link = &(*link)->older)
        if (*link == state) {
            *link = state->older;
            return;
        }
}

// Records kept at a release because the layer still held their request;
// each goes once the layer has answered it.
std::vector<DRIVE_STRUCT *> &kept_records() {
    static std::vector<DRIVE_STRUCT *> records;
    return records;
}

// Layers kept loaded at a release or a new start-up because they held a
// request: a late completion runs the layer's code.
struct KeptLayer {
    platform::Module module;
};
std::vector<KeptLayer> &kept_layers() {
    static std::vector<KeptLayer> layers;
    return layers;
}

void free_record(DRIVE_STRUCT *drive) {
    unlink_state(drive->state);
    delete drive->state;
    std::free(drive);
}

// A record whose request the layer still holds stays: the layer may yet
// write its request block and signal its event.
void release_drive_array(DRIVE_STRUCT **array) {
    for (int i = 0; i < KELMORA_MAX_DRIVES; ++i) {
        DRIVE_STRUCT *drive = array[i];
        if (drive == nullptr) continue;
        if (drive->state->request.held && !let_go_if_answered(drive->state->request))
            kept_records().push_back(drive);
        else
            free_record(drive);
    }
    std::free(array);
}

void free_answered_records() {
    auto &records = kept_records();
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](DRIVE_STRUCT *drive) {
                                     if (!let_go_if_answered(drive->state->request)) return false;
                                     free_record(drive);
                                     return true;
                                 }),
                  records.end());
}

unsigned version_byte(uint32_t word, int i) { return (word >> (8 * i)) & 0xFF; }

template <typename T>
T resolve_as(const char *name) {
    return reinterpret_cast<T>(platform::resolve(aspi_module, name));
}

void resolve_entry_points() {
    aspi.get_support_info = resolve_as<GetASPI32SupportInfo_t>("GetASPI32SupportInfo");
    aspi.send_command = resolve_as<SendASPI32Command_t>("SendASPI32Command");
    aspi.get_buffer = resolve_as<GetASPI32Buffer_t>("GetASPI32Buffer");
    aspi.free_buffer = resolve_as<FreeASPI32Buffer_t>("FreeASPI32Buffer");
    aspi.translate_address = resolve_as<TranslateASPI32Address_t>("TranslateASPI32Address");
    aspi.get_dll_version = resolve_as<GetASPI32DLLVersion_t>("GetASPI32DLLVersion");
    aspi.have_admin_privilege = platform::resolve(aspi_module, "HaveAdminPrivilege");
    aspi.layer_problem = resolve_as<KelmoraLayerProblem_t>("KelmoraLayerProblem");
    aspi.unopened_drives = resolve_as<KelmoraUnopenedDrives_t>("KelmoraUnopenedDrives");
    aspi.drive_node = resolve_as<KelmoraDriveNode_t>("KelmoraDriveNode");
    // A layer says once how it completes; one that does not says nothing.
    const auto traits = resolve_as<KelmoraLayerTraits_t>("KelmoraLayerTraits");
    const DWORD promised = traits != nullptr ? traits() : 0;
    aspi.signals_only_pending = (promised & KELMORA_LAYER_SIGNALS_ONLY_PENDING) != 0;
    layer_completes_in_call = (promised & KELMORA_LAYER_COMPLETES_IN_CALL) != 0;
}

void name_layer() {
    const bool frog = aspi.have_admin_privilege != nullptr;
    const bool nero = !frog && platform::resolve(aspi_module, "NeroCdNTHaveAdminPrivilege") != nullptr;
    if (aspi.get_dll_version == nullptr) return;
    const uint32_t v = aspi.get_dll_version();
    if (silent_flag) return;
    if (frog)
        std::printf("Found FrogASPI v%d.%d.%d\n", version_byte(v, 0), version_byte(v, 1), version_byte(v, 2));
    else if (nero)
        std::printf("Found NeroASPI v%d.%d.%d.%d\n", version_byte(v, 0), version_byte(v, 1),
                    version_byte(v, 2), version_byte(v, 3));
    else
        std::printf("Found unknown ASPI v%d.%d.%d.%d\n", version_byte(v, 0), version_byte(v, 1),
                    version_byte(v, 2), version_byte(v, 3));
}

void copy_identification(char *field, size_t width, const uint8_t *answer) {
    size_t n = 0;
    while (n < width && answer[n] != 0) ++n;
    std::memcpy(field, answer, n);
    field[n] = '\0';
}

// The scan's INQUIRY request: its block, answer and completion event live on
// the heap, one for the whole scan, because a layer that never finishes an
// INQUIRY may still write them after the scan has given up on it.
struct ScanInquiry {
    SRB_ExecSCSICmd srb;
    uint8_t answer[255];
    Request request;
    ScanInquiry() { request.block = &srb; }
};

// INQUIRY requests that a layer held after their abort; each goes once the
// layer has answered it.
std::vector<ScanInquiry *> &abandoned_inquiries() {
    static std::vector<ScanInquiry *> inquiries;
    return inquiries;
}

// The layer still holds the INQUIRY after its abort: leave the request to the
// layer, and take a new one for the next address.
void abandon(ScanInquiry *&inquiry) {
    hold(inquiry->request);
    abandoned_inquiries().push_back(inquiry);
    inquiry = new (std::nothrow) ScanInquiry();
}

void free_answered_inquiries() {
    auto &inquiries = abandoned_inquiries();
    inquiries.erase(std::remove_if(inquiries.begin(), inquiries.end(),
                                   [](ScanInquiry *inquiry) {
                                       if (!let_go_if_answered(inquiry->request)) return false;
                                       delete inquiry;
                                       return true;
                                   }),
                    inquiries.end());
}

// Unloads a layer, or keeps it while any layer holds a request; the kept
// ones go with the first release at which none does.
void let_go_of_layer(platform::Module module) {
    if (module != nullptr) kept_layers().push_back({module});
    free_answered_records();
    free_answered_inquiries();
    if (requests_held > 0) return;
    for (const KeptLayer &kept : kept_layers()) platform::release_module(kept.module);
    kept_layers().clear();
}

// Probes one address; returns a new record for a CD/DVD drive that answers INQUIRY.
DRIVE_STRUCT *probe(uint8_t ha, uint8_t target, uint8_t lun, ScanInquiry *&inquiry) {
    const bool have_event = inquiry != nullptr && inquiry->request.event.created();
    if (!have_event) std::printf("failed to create event!\n");

    SRB_GDEVBlock device{};
    device.SRB_Cmd = SC_GET_DEV_TYPE;
    device.SRB_HaId = ha;
    device.SRB_Target = target;
    device.SRB_Lun = lun;
    // Answered within the call: the block has no room for an event.
    device.SRB_Flags = 0;
    if (aspi.send_command(&device) == SS_BAD_INSTALL) std::printf("ASPI error: 'Bad Installation'\n");
    if (device.SRB_Status != SS_COMP || device.SRB_DeviceType != cd_rom_device_type) return nullptr;
    // Without an event there is nothing to wait on for the INQUIRY.
    if (!have_event) return nullptr;

    uint8_t *answer = inquiry->answer;
    std::memset(answer, 0, sizeof inquiry->answer);
    std::memset(&inquiry->srb, 0, sizeof inquiry->srb);
    const Cdb standard_inquiry{0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
    const Sent sent =
        send_and_wait(inquiry->request, {ha, target, lun}, {Direction::in, answer, sizeof inquiry->answer, standard_inquiry});
    if (sent.wait == Wait::held) abandon(inquiry);
    if (sent.wait != Wait::finished) return nullptr;
    // Start-up's own verdict, not the executor's judgement: an address whose
    // INQUIRY the layer completed (SS_COMP) is a drive; the host adapter and
    // target statuses are not asked.
    if (inquiry->srb.SRB_Status != SS_COMP) return nullptr;

    auto *drive = static_cast<DRIVE_STRUCT *>(std::calloc(1, sizeof(DRIVE_STRUCT)));
    auto *state = new (std::nothrow) kelmora_drive_state();
    if (drive == nullptr || state == nullptr) {
        std::free(drive);
        delete state;
        return nullptr;
    }
    drive->state = state;
    state->request.block = &drive->srb;
    drive->state->older = newest_state;
    newest_state = drive->state;
    copy_identification(drive->vendor, 8, answer + 8);
    copy_identification(drive->product, 16, answer + 16);
    copy_identification(drive->revision, 4, answer + 32);
    drive->ha_id = ha;
    drive->target = target;
    drive->lun = lun;

    SRB_GetSetTimeouts timeouts{};
    timeouts.SRB_Cmd = SC_GETSET_TIMEOUTS;
    timeouts.SRB_HaId = drive->ha_id;
    timeouts.SRB_Target = drive->target;
    timeouts.SRB_Lun = drive->lun;
    timeouts.SRB_Flags = SRB_DIR_OUT;
    timeouts.SRB_Timeout = drive_timeout_seconds;
    aspi.send_command(&timeouts);
    return drive;
}

// Scans every adapter, target and unit of the layer in aspi_module; false
// when the layer lacks an entry point the scan needs.
bool scan_layer(DRIVE_STRUCT **array, int &found) {
    aspi = AspiEntryPoints{};
    resolve_entry_points();
    name_layer();
    if (aspi.get_support_info == nullptr || aspi.send_command == nullptr) {
        if (!silent_flag) std::printf("Cannot find critical ASPI Functions!\n");
        // The executor sends only through a layer that start-up accepted.
        aspi.send_command = nullptr;
        return false;
    }

    int adapters = static_cast<int>(aspi.get_support_info() & 0xFF);
    if (adapters == 0) {
        if (!silent_flag) std::printf("Broken result received by GetASPI32SupportInfo()\n");
        adapters = fallback_adapter_count;
    }
    learn_max_transfers(adapters);

    auto *inquiry = new (std::nothrow) ScanInquiry();
    for (int ha = 0; ha < adapters; ++ha)
        for (int target = 0; target < 16; ++target)
            for (int lun = 0; lun < 16; ++lun) {
                if (found == KELMORA_MAX_DRIVES) continue;
                DRIVE_STRUCT *drive = probe(static_cast<uint8_t>(ha), static_cast<uint8_t>(target),
                                            static_cast<uint8_t>(lun), inquiry);
                if (drive != nullptr) array[found++] = drive;
            }
    delete inquiry;
    return true;
}

// Whether the layer has something to say about drives: one found, or one it
// could not open (a node without permission), which is the user's answer.
bool layer_found_drives(int found) {
    return found > 0 || (aspi.unopened_drives != nullptr && aspi.unopened_drives(nullptr, 0) > 0);
}

}  // namespace

}  // namespace kelmora

using namespace kelmora;

extern "C" {

KELMORA_API int kelmora_get_version_info(uint32_t, uint32_t) { return static_cast<int>(version_word); }

KELMORA_API bool init_kelmora(DRIVE_STRUCT ***drives, int *count) {
    if (count != nullptr) *count = 0;
    if (!silent_flag) {
        const auto v = static_cast<uint32_t>(kelmora_get_version_info(0, 0));
        std::printf("kelmora v%d.%d.%d\n", version_byte(v, 0), version_byte(v, 1), version_byte(v, 2));
    }
    if (drives == nullptr) return false;
    // One slot more than drives, so that a null always follows the last drive.
    auto **array = static_cast<DRIVE_STRUCT **>(std::calloc(KELMORA_MAX_DRIVES + 1, sizeof(DRIVE_STRUCT *)));
    *drives = array;
    if (array == nullptr) return false;
    drive_arrays().push_back(array);

    // The layer of an earlier start-up is let go of once this one holds its
    // own reference: the same layer stays loaded, its nodes open, and one
    // release_kelmora unloads it whatever number of start-ups came before.
    const platform::Module earlier_module = aspi_module;
    aspi_module = nullptr;
    const bool earlier_chosen = layer_chosen_by_program;
    layer_chosen_by_program = false;
    // A layer that finds no drive (wine's own WNASPI32.DLL, an old ASPI layer
    // that sees none) is not the end: the next one in the lookup order is
    // tried, the library's own last, and the last one that loaded stays.
    // A fixed array, not std::vector, whose template code the library would export.
    platform::Module passed_over[3] = {};
    int passed = 0;
    int found = 0;
    bool scanned = false;
    // A layer that the program loaded itself before start-up (the tool's
    // simulated or recording layer) is the one it wants: the library's own
    // is not tried after it, drives or none.
    bool chosen = false;
    for (int candidate = 0; candidate < 3 && !(scanned && layer_found_drives(found)); ++candidate) {
        if (candidate == 2 && chosen) break;
        const char *name = candidate == 0 ? "FROGASPI.DLL" : "WNASPI32.DLL";
        bool loaded_before = false;
        const platform::Module module =
            candidate < 2 ? platform::load_module(name, loaded_before) : platform::load_own_layer();
        if (module == nullptr) continue;
        // The same layer under another name: it has had its scan.
        if (module == aspi_module || std::find(passed_over, passed_over + passed, module) != passed_over + passed) {
            platform::release_module(module);
            continue;
        }
        if (aspi_module != nullptr) passed_over[passed++] = aspi_module;
        aspi_module = module;
        chosen = chosen || (loaded_before && (module != earlier_module || earlier_chosen));
        scanned = scan_layer(array, found);
        // A layer without the entry points a scan needs ends start-up.
        if (!scanned) break;
    }
    for (int i = 0; i < passed; ++i) let_go_of_layer(passed_over[i]);
    let_go_of_layer(earlier_module);
    if (aspi_module == nullptr) {
        if (!silent_flag) std::printf("kelmora: Neither frogaspi.dll nor wnaspi32.dll could be opened.\n");
        return false;
    }
    layer_chosen_by_program = chosen;
    if (!scanned) return false;
    if (count != nullptr) *count = found;
    return true;
}

KELMORA_API void release_kelmora(void) {
    for (DRIVE_STRUCT **array : drive_arrays()) release_drive_array(array);
    drive_arrays().clear();
    // No command goes to a layer that is no longer loaded.
    aspi = AspiEntryPoints{};
    layer_completes_in_call = false;
    let_go_of_layer(aspi_module);
    aspi_module = nullptr;
    layer_chosen_by_program = false;
}

KELMORA_API void kelmora_free(void *block) {
    auto &arrays = drive_arrays();
    for (auto it = arrays.begin(); it != arrays.end(); ++it) {
        if (*it != block) continue;
        release_drive_array(*it);
        arrays.erase(it);
        return;
    }
    std::free(block);
}

}
