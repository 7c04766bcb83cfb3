// The simulated ASPI layer: scriptable drives behind a Win32-style ASPI
// interface, controlled in-process by a test or a tool before init_kelmora.
//
//   auto &layer = kelmora_sim::Layer::instance();
//   auto &drive = layer.add_drive({0, 3, 0}, "PLEXTOR ", "DVDR   PX-716A  ", "1.11");
//   ... init_kelmora ...
//   drive.answer(kelmora_sim::good({0x00, 0x00, 0x00, 0x10}));
//   ... exports ...
//   EXPECT_EQ(layer.last_command().cdb(), (kelmora_sim::Bytes{0x46, 0x02, ...}));
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelmora_aspi.h"
#include "layer_kit.h"

namespace kelmora_sim {

using Bytes = std::vector<uint8_t>;
using Sense = std::array<uint8_t, 14>;

enum class Direction : uint8_t { none = 0, in = SRB_DIR_IN, out = SRB_DIR_OUT };

using kelmora_kit::Address;

// One SC_EXEC_SCSI_CMD as the drive sees it.
struct Command {
    Address address;
    Direction direction = Direction::none;
    uint8_t flags = 0;  // SRB_Flags: the direction bits and SRB_EVENT_NOTIFY
    uint8_t cdb_length = 0;
    std::array<uint8_t, 16> cdb{};
    uint8_t *data = nullptr;  // the request's buffer: where data in goes, what data out sends
    uint32_t length = 0;

    uint8_t operator[](size_t i) const { return cdb[i]; }
    uint8_t opcode() const { return cdb[0]; }
    Bytes data_out() const;
};

// How a drive completes one command.
struct Answer {
    enum class Kind { good, check_condition, status, host_adapter, ended, refused, recorded } kind = Kind::good;
    Bytes data;            // data in, copied into the buffer up to the transfer length
    Sense sense{};         // for check_condition
    uint8_t target_status = STATUS_GOOD;  // for status and recorded
    uint8_t host_status = HASTAT_OK;      // for host_adapter and recorded
    uint8_t layer_status = SS_ERR;        // SRB_Status for ended, refused and recorded
    // For recorded: every field as a real layer left it. The data go into the
    // buffer whatever the direction; SS_PENDING as `returned` completes the
    // request later and signals its event.
    Bytes sense_area;
    DWORD returned = SS_COMP;
    std::optional<uint32_t> residual;  // written into SRB_BufLen
};

Answer good(Bytes data = {});
Answer check_condition(const Sense &sense);
Answer check_condition(uint8_t key, uint8_t asc, uint8_t ascq);
Answer target_status(uint8_t status);  // e.g. STATUS_BUSY (8)
// SRB_HaStat with SS_ERR and a GOOD target status, e.g. HASTAT_SEL_TO; with
// HASTAT_DO_DU and data shorter than asked, a short answer.
Answer host_adapter_status(uint8_t status, Bytes data = {});
// The layer ends the request with this SRB_Status and no target or host
// status; after SS_PENDING when completion is asynchronous.
Answer ended(uint8_t layer_status);
// SendASPI32Command rejects the request at once with this status, whatever
// the completion mode.
Answer refused(uint8_t layer_status = SS_ERR);
// The usual rejections of real drives.
Answer invalid_opcode();         // ILLEGAL REQUEST, ASC 0x20
Answer invalid_field_in_cdb();   // ILLEGAL REQUEST, ASC 0x24
Answer medium_not_present();     // NOT READY, ASC 0x3A

struct LogEntry;

// A drive model answers the commands it knows and returns nullopt for the
// rest, which then go to the next model of the drive. Models of a drive are
// asked in the order they were added; an unclaimed command gets the basic
// behaviour (INQUIRY and TEST UNIT READY answered, anything else rejected
// as an invalid operation code).
class Model {
public:
    virtual ~Model() = default;
    virtual std::optional<Answer> execute(const Command &command) = 0;
    // A request of another kind for the drive's address (SC_GETSET_TIMEOUTS):
    // nullopt leaves it to the layer; else its `layer_status` and `returned` are the
    // request's outcome.
    virtual std::optional<Answer> request(const LogEntry &request);
};

// One device at an address.
class Drive {
public:
    Drive(Address address, uint8_t device_type, Bytes inquiry);

    // Queues one scripted answer; scripted answers come before any model.
    // Script after init_kelmora, or the scan's INQUIRY takes the first one.
    Drive &answer(Answer a);
    Drive &answer_n(size_t n, const Answer &a);
    // Adds a model behind the ones already added.
    Drive &add(std::shared_ptr<Model> model);
    template <typename M, typename... Args>
    M &emplace(Args &&...args) {
        auto m = std::make_shared<M>(std::forward<Args>(args)...);
        add(m);
        return *m;
    }
    // The first model of type M, or null.
    template <typename M>
    M *find() {
        for (auto &m : models_)
            if (auto *p = dynamic_cast<M *>(m.get())) return p;
        return nullptr;
    }

    // INQUIRY is not completed (SRB_Status SS_ERR) when false.
    Drive &inquiry_completes(bool completes);
    // SC_GET_DEV_TYPE returns SS_BAD_INSTALL (235) for this device.
    Drive &bad_installation(bool bad);
    // The device went away: every command from now on ends in a selection
    // time-out of the host adapter.
    Drive &unplug();
    // The drive stops answering: the layer holds each of its commands
    // pending for ever, its abort refused, as the never_completes variant
    // holds every drive's, and answers only its scan's INQUIRY unless
    // hold_inquiries. Set before init_kelmora: the layer then no longer
    // promises to complete requests within the call.
    Drive &never_answer();
    // The node a layer of a real system would name for the drive
    // (KelmoraDriveNode); by default none, as the simulator has no nodes.
    Drive &node(std::string name);

    Address address() const { return address_; }
    uint8_t device_type() const { return device_type_; }
    const Bytes &inquiry() const { return inquiry_; }
    bool completes_inquiry() const { return inquiry_completes_; }
    bool reports_bad_installation() const { return bad_installation_; }
    bool unplugged() const { return unplugged_; }
    bool silent() const { return silent_; }
    std::string node() const;
    size_t scripted_left() const;

    Answer execute(const Command &command);
    std::optional<Answer> request(const LogEntry &request);

private:
    Address address_;
    uint8_t device_type_;
    Bytes inquiry_;
    bool inquiry_completes_ = true;
    bool bad_installation_ = false;
    std::atomic<bool> unplugged_{false};
    std::atomic<bool> silent_{false};
    std::string node_;
    mutable std::mutex mutex_;
    std::deque<Answer> script_;
    std::vector<std::shared_ptr<Model>> models_;
};

// Standard INQUIRY data: peripheral type, vendor (8), product (16), revision (4).
Bytes inquiry_data(uint8_t device_type, const std::string &vendor, const std::string &product,
                   const std::string &revision);

// One request seen by the layer.
struct LogEntry {
    uint8_t kind = 0;  // SC_EXEC_SCSI_CMD, SC_GET_DEV_TYPE, SC_GETSET_TIMEOUTS, ...
    Address address;
    uint8_t flags = 0;
    uint8_t cdb_length = 0;
    std::array<uint8_t, 16> cdb_bytes{};
    uint32_t length = 0;
    Bytes data_out;
    const uint8_t *buffer = nullptr;  // SRB_BufPointer as the layer got it
    uint32_t timeout = 0;  // SC_GETSET_TIMEOUTS
    const void *request_to_abort = nullptr;  // SC_ABORT_SRB

    Direction direction() const { return static_cast<Direction>(flags & (SRB_DIR_IN | SRB_DIR_OUT)); }
    // The first cdb_length bytes.
    Bytes cdb() const { return Bytes(cdb_bytes.begin(), cdb_bytes.begin() + cdb_length); }
};

enum class Completion { synchronous, asynchronous };

// What the completes_late variant writes into every byte of a held request's
// buffer and sense area.
constexpr uint8_t late_answer_byte = 0xA5;

// Completes a held request as a layer that answers late does: every byte of
// its buffer and sense area late_answer_byte, GOOD, SS_COMP, its event
// signalled last.
void answer_late(SRB_ExecSCSICmd *srb);

// Loads a layer variant by its path, so that init_kelmora's lookup of
// "FROGASPI.DLL" or "WNASPI32.DLL" finds it already loaded; null with the
// reason in error on failure.
void *load_variant(const std::string &path, std::string &error);
void release_variant(void *module);
// The module of this file name that a lookup by name finds loaded; null when none is.
void *loaded_variant(const char *file_name);
void *variant_entry(void *module, const char *name);
// How many layer variants are loaded now: a variant counts itself in when
// the loader maps it and out when it unmaps it, as a layer opens its nodes
// and closes them.
int variants_loaded();
void note_variant_loaded(int change);
// For a layer that reads its settings from the environment when it starts.
void set_environment(const char *name, const char *value);

class Layer {
public:
    static Layer &instance();

    // Back to no devices, an empty log, one adapter, synchronous completion.
    void reset();

    void set_support_info(uint32_t word);  // GetASPI32SupportInfo's answer
    void set_dll_version(uint32_t word);   // GetASPI32DLLVersion's answer
    void set_completion(Completion completion);
    // The largest transfer SC_HA_INQUIRY reports for an adapter (HA_Unique
    // bytes 4-7); 0, saying nothing, until set.
    void set_max_transfer(uint8_t ha_id, uint32_t bytes);

    // A CD/DVD drive (device type 5) with the given INQUIRY texts.
    Drive &add_drive(Address address, const std::string &vendor, const std::string &product,
                     const std::string &revision);
    Drive &add_device(Address address, uint8_t device_type, Bytes inquiry);
    Drive *drive(Address address);

    std::vector<LogEntry> log() const;
    // SC_EXEC_SCSI_CMD requests only.
    std::vector<LogEntry> commands() const;
    // Throws in the caller's module: on 32-bit Windows an exception does
    // not cross from one DLL's runtime into another's.
    LogEntry last_command() const {
        auto all = commands();
        if (all.empty()) throw std::logic_error("no command was sent");
        return all.back();
    }
    void clear_log();

    // Whether the never_completes variant ends a held request when asked to
    // abort it (SS_ABORTED, event signalled); by default it refuses.
    void honour_aborts(bool honour);
    // Whether the never_completes variant, and a silent drive, also hold the
    // scan's INQUIRY.
    void hold_inquiries(bool hold);
    // Answers every request the never_completes variant holds, as
    // answer_late does, on the caller's thread.
    void answer_held();
    // How many held requests the completes_late variant has completed.
    int late_completions() const;
    void note_late_completion();

    // What a layer of a real system says beyond ASPI: the problem of the
    // last request the system refused, and a drive found and not opened.
    void set_problem(std::string text);
    void add_unopened(Address address, std::string node, std::string problem);

    // The ASPI entry points. An abort ends a held request only under
    // honour_aborts; else it is refused.
    DWORD send(void *srb);
    // SendASPI32Command of the never_completes variant: the scan is answered
    // as by send (its INQUIRY unless held), every other drive command is
    // logged and held, pending, without ever completing.
    DWORD send_never_completing(void *srb);
    DWORD support_info() const;
    DWORD dll_version() const;
    const char *problem() const;
    DWORD unopened_drives(KELMORA_UNOPENED_DRIVE *drives, DWORD capacity) const;
    DWORD drive_node(Address address, char *node, DWORD size) const;
    // KelmoraLayerTraits: the layer signals an event only after SS_PENDING
    // in either completion mode, and completes every request within the
    // call in the synchronous one while no drive is silent.
    DWORD traits() const;

    ~Layer();

private:
    Layer();
    DWORD execute(SRB_ExecSCSICmd *srb);
    DWORD device_type(SRB_GDEVBlock &srb);
    DWORD adapter_inquiry(SRB_HAInquiry &srb);
    DWORD timeouts(SRB_GetSetTimeouts &srb);
    void record(const LogEntry &entry);
    void record_command(const SRB_ExecSCSICmd &srb);
    DWORD abort(SRB_Abort &abort);
    bool holds(const SRB_ExecSCSICmd &srb);
    DWORD hold(SRB_ExecSCSICmd &srb);

    struct Worker;
    mutable std::mutex mutex_;
    uint32_t support_info_ = 1;
    uint32_t dll_version_ = 0;
    Completion completion_ = Completion::synchronous;
    std::map<uint8_t, uint32_t> max_transfer_;
    std::map<Address, std::unique_ptr<Drive>> drives_;
    std::vector<LogEntry> log_;
    std::unique_ptr<Worker> worker_;
    bool honour_aborts_ = false;
    bool hold_inquiries_ = false;
    std::vector<SRB_ExecSCSICmd *> held_;
    int late_completions_ = 0;
    std::string problem_;
    struct Unopened {
        Address address;
        std::string node, problem;
    };
    std::vector<Unopened> unopened_;
};

}  // namespace kelmora_sim
