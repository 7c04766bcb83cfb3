#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "kelmora_sim.h"

namespace kelmora_sim {

// Copies the buffer. Another direction or a null buffer gives an empty list, which models such as
// LgDrive::write_block refuse by its size.
Bytes Command::data_out() const {
    if (direction != Direction::out || data == nullptr) return {};
    return Bytes(data, data + length);
}

Answer good(Bytes data) {
    Answer a;
    a.data = std::move(data);
    return a;
}

Answer check_condition(const Sense &sense) {
    Answer a;
    a.kind = Answer::Kind::check_condition;
    a.sense = sense;
    return a;
}

// Builds fixed-format sense data. The unset bytes stay zero because the array is
// value-initialised; (0x05, 0x20, 0x00) gives key 5 in byte 2 and 0x20 in byte 12.
Answer check_condition(uint8_t key, uint8_t asc, uint8_t ascq) {
    Sense sense{};
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 6;  // additional sense length up to byte 13
    sense[12] = asc;
    sense[13] = ascq;
    return check_condition(sense);
}

// The request's final status is left to apply: STATUS_GOOD and STATUS_CONDMET end as SS_COMP,
// other values as SS_ERR.
Answer target_status(uint8_t status) {
    Answer a;
    a.kind = Answer::Kind::status;
    a.target_status = status;
    return a;
}

// The data still reaches the caller's buffer, although apply ends the request with SS_ERR.
Answer host_adapter_status(uint8_t status, Bytes data) {
    Answer a;
    a.kind = Answer::Kind::host_adapter;
    a.host_status = status;
    a.data = std::move(data);
    return a;
}

// Carries just a layer status, as refused does, but Layer::execute may deliver this one later
// through the worker.
Answer ended(uint8_t layer_status) {
    Answer a;
    a.kind = Answer::Kind::ended;
    a.layer_status = layer_status;
    return a;
}

// Layer::execute applies this kind at once on the caller's thread, even in asynchronous mode.
Answer refused(uint8_t layer_status) {
    Answer a;
    a.kind = Answer::Kind::refused;
    a.layer_status = layer_status;
    return a;
}

// Sense key 0x05 is an illegal request and 0x02 a drive that is not ready; the second value names
// the cause.
Answer invalid_opcode() { return check_condition(0x05, 0x20, 0x00); }
Answer invalid_field_in_cdb() { return check_condition(0x05, 0x24, 0x00); }
Answer medium_not_present() { return check_condition(0x02, 0x3A, 0x00); }

// Byte 4 counts the bytes that follow it, so the 96-byte answer holds 91 there.
Bytes inquiry_data(uint8_t device_type, const std::string &vendor, const std::string &product,
                   const std::string &revision) {
    Bytes data(96, 0);
    data[0] = device_type;
    data[1] = 0x80;  // removable medium
    data[2] = 0x05;
    data[3] = 0x32;
    data[4] = static_cast<uint8_t>(data.size() - 5);
    // Texts are blank-padded to their field width, as drives send them.
    auto put = [&](size_t at, const std::string &text, size_t width) {
        // The text is cut as well as padded, so a long vendor name cannot run into the product
        // field at byte 16.
        std::string field = text.substr(0, width);
        field.resize(width, ' ');
        std::copy(field.begin(), field.end(), data.begin() + static_cast<long>(at));
    };
    put(8, vendor, 8);
    put(16, product, 16);
    put(32, revision, 4);
    return data;
}

Drive::Drive(Address address, uint8_t device_type, Bytes inquiry)
    : address_(address), device_type_(device_type), inquiry_(std::move(inquiry)) {}

// Queues an answer for one command. Answers are used up in the order they were added, and the
// returned reference lets calls be chained.
Drive &Drive::answer(Answer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(a));
    return *this;
}

// Must not take mutex_ itself: answer locks it on each pass, and a std::mutex cannot be locked
// twice by one thread.
Drive &Drive::answer_n(size_t n, const Answer &a) {
    for (size_t i = 0; i < n; ++i) answer(a);
    return *this;
}

// Models are asked in the order they were added, and the first to give an answer wins.
Drive &Drive::add(std::shared_ptr<Model> model) {
    std::lock_guard<std::mutex> lock(mutex_);
    models_.push_back(std::move(model));
    return *this;
}

// With false, Layer::execute ends an INQUIRY as a selection timeout without taking an answer from
// the script.
Drive &Drive::inquiry_completes(bool completes) {
    inquiry_completes_ = completes;
    return *this;
}

// Layer::device_type still fills in the device type and SS_COMP in the block; just its return
// value becomes SS_BAD_INSTALL.
Drive &Drive::bad_installation(bool bad) {
    bad_installation_ = bad;
    return *this;
}

// SCSI commands then end as selection timeouts, while Layer::device_type still finds the drive.
Drive &Drive::unplug() {
    unplugged_ = true;
    return *this;
}

Drive &Drive::never_answer() {
    silent_ = true;
    return *this;
}

Drive &Drive::node(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    node_ = std::move(name);
    return *this;
}

std::string Drive::node() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return node_;
}

size_t Drive::scripted_left() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.size();
}

// A model that does not override this leaves the request to the next model.
std::optional<Answer> Model::request(const LogEntry &) { return std::nullopt; }

// Used for timeout requests. It leaves the script alone, so scripted answers remain for SCSI
// commands.
std::optional<Answer> Drive::request(const LogEntry &request) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &model : models_)
        if (auto a = model->request(request)) return a;
    return std::nullopt;
}

// The lock is held while a model runs, so commands change a model's state one at a time. A model
// must not call back into the Drive methods that lock mutex_.
Answer Drive::execute(const Command &command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A scripted answer is taken whatever the opcode is, and the models never see that command, so
    // their state stays as it was.
    if (!script_.empty()) {
        Answer a = std::move(script_.front());
        script_.pop_front();
        return a;
    }
    for (auto &model : models_)
        if (auto a = model->execute(command)) return std::move(*a);
    // Without a script or a willing model the drive still answers INQUIRY and TEST UNIT READY.
    switch (command.opcode()) {
    case 0x12: return good(inquiry_);
    case 0x00: return good();
    default: return invalid_opcode();
    }
}

// Completes asynchronous requests in order on a thread of its own.
struct Layer::Worker {
    // The block belongs to the caller, who must keep it and its buffers alive until the request
    // has completed.
    struct Job {
        SRB_ExecSCSICmd *srb;
        Answer answer;
    };

    Worker() : thread([this] { run(); }) {}
    // Jobs still queued are finished before join returns, because run leaves its loop only once
    // the queue is empty.
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Notifies after the lock is released, so the woken thread need not wait for it.
    void submit(SRB_ExecSCSICmd *srb, Answer answer) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back({srb, std::move(answer)});
        }
        wake.notify_all();
    }

    void run();

    // Guards jobs and stopping.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    // Declared last, so the mutex, the condition variable and the queue exist before run starts
    // using them.
    std::thread thread;
};

namespace {

// Copies no more than the buffer takes: a 96-byte INQUIRY answer to a 36-byte buffer is cut to 36
// bytes. SRB_BufLen is left unchanged.
void copy_data_in(SRB_ExecSCSICmd *srb, const Answer &answer) {
    if (srb->SRB_Flags & SRB_DIR_IN && srb->SRB_BufPointer != nullptr && !answer.data.empty())
        std::memcpy(srb->SRB_BufPointer, answer.data.data(),
                    std::min<size_t>(answer.data.size(), srb->SRB_BufLen));
}

// Writes an answer into the request block. SRB_Status comes last in each case, so the data, sense
// and other status fields are filled in before the request stops being pending.
void apply(SRB_ExecSCSICmd *srb, const Answer &answer) {
    switch (answer.kind) {
    case Answer::Kind::good:
        copy_data_in(srb, answer);
        srb->SRB_TargStat = STATUS_GOOD;
        srb->SRB_Status = SS_COMP;
        break;
    case Answer::Kind::check_condition:
        std::memcpy(srb->SenseArea, answer.sense.data(),
                    std::min<size_t>(answer.sense.size(), srb->SRB_SenseLen));
        srb->SRB_TargStat = STATUS_CHKCOND;
        srb->SRB_Status = SS_ERR;
        break;
    case Answer::Kind::status:
        srb->SRB_TargStat = answer.target_status;
        srb->SRB_Status =
            answer.target_status == STATUS_GOOD || answer.target_status == STATUS_CONDMET ? SS_COMP : SS_ERR;
        break;
    case Answer::Kind::host_adapter:
        copy_data_in(srb, answer);
        srb->SRB_HaStat = answer.host_status;
        srb->SRB_TargStat = STATUS_GOOD;
        srb->SRB_Status = SS_ERR;
        break;
    case Answer::Kind::ended:
    case Answer::Kind::refused:
        srb->SRB_Status = answer.layer_status;
        break;
    // Replays a stored outcome field by field: data is copied whatever the direction flags say,
    // and the sense bytes are limited by the size of SenseArea, not by SRB_SenseLen.
    case Answer::Kind::recorded:
        if (srb->SRB_BufPointer != nullptr && !answer.data.empty())
            std::memcpy(srb->SRB_BufPointer, answer.data.data(), std::min<size_t>(answer.data.size(), srb->SRB_BufLen));
        if (!answer.sense_area.empty())
            std::memcpy(srb->SenseArea, answer.sense_area.data(), std::min(answer.sense_area.size(), sizeof srb->SenseArea));
        srb->SRB_HaStat = answer.host_status;
        srb->SRB_TargStat = answer.target_status;
        // Must follow the data copy, which still needs SRB_BufLen as the buffer's size.
        if (answer.residual) srb->SRB_BufLen = *answer.residual;
        srb->SRB_Status = answer.layer_status;
        break;
    }
}

// The kind, flags and address of a request to a device.
template <typename Request>
LogEntry log_entry(const Request &srb) {
    LogEntry entry;
    entry.kind = srb.SRB_Cmd;
    entry.flags = srb.SRB_Flags;
    entry.address = {srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun};
    return entry;
}

}  // namespace

void Layer::Worker::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        // The wait ends with an empty queue only when stopping is set, so this is the way out
        // after the last job.
        if (jobs.empty()) return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        // The job has been moved out of the queue, so submit can add others while this one is
        // completed.
        lock.unlock();
        apply(job.srb, job.answer);
        // Signals after apply, since the waiter may read the block at once. It may also reuse the
        // block, so nothing touches it afterwards.
        if (job.srb->SRB_Flags & SRB_EVENT_NOTIFY && job.srb->SRB_PostProc != nullptr)
            kelmora_kit::signal_event(job.srb->SRB_PostProc);
        lock.lock();
    }
}

// Constructed on the first call, and once even if several threads make that call together.
Layer &Layer::instance() {
    static Layer layer;
    return layer;
}

// Constructor and destructor are defined here because worker_ needs the complete Worker type to
// destroy it.
Layer::Layer() = default;
Layer::~Layer() = default;

void Layer::reset() {
    worker_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    support_info_ = 1;
    dll_version_ = 0;
    completion_ = Completion::synchronous;
    max_transfer_.clear();
    drives_.clear();
    log_.clear();
    honour_aborts_ = false;
    hold_inquiries_ = false;
    held_.clear();
    late_completions_ = 0;
    problem_.clear();
    unopened_.clear();
}

void Layer::set_problem(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    problem_ = std::move(text);
}

void Layer::add_unopened(Address address, std::string node, std::string problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    unopened_.push_back({address, std::move(node), std::move(problem)});
}

const char *Layer::problem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_.c_str();
}

DWORD Layer::unopened_drives(KELMORA_UNOPENED_DRIVE *drives, DWORD capacity) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (DWORD i = 0; drives != nullptr && i < capacity && i < unopened_.size(); ++i)
        drives[i] = kelmora_kit::unopened_drive(unopened_[i].address, unopened_[i].node, unopened_[i].problem);
    return static_cast<DWORD>(unopened_.size());
}

DWORD Layer::drive_node(Address address, char *node, DWORD size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = drives_.find(address);
    if (found == drives_.end()) return 0;
    const std::string name = found->second->node();
    if (node != nullptr && size != 0) std::snprintf(node, size, "%s", name.c_str());
    return static_cast<DWORD>(name.size());
}

// While this is off, send_never_completing answers each abort with SS_ABORT_FAIL.
void Layer::honour_aborts(bool honour) {
    std::lock_guard<std::mutex> lock(mutex_);
    honour_aborts_ = honour;
}

void Layer::hold_inquiries(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_inquiries_ = hold;
}

void answer_late(SRB_ExecSCSICmd *srb) {
    if (srb->SRB_BufPointer != nullptr) std::memset(srb->SRB_BufPointer, late_answer_byte, srb->SRB_BufLen);
    std::memset(srb->SenseArea, late_answer_byte, srb->SRB_SenseLen);
    srb->SRB_TargStat = STATUS_GOOD;
    srb->SRB_Status = SS_COMP;
    if (srb->SRB_Flags & SRB_EVENT_NOTIFY && srb->SRB_PostProc != nullptr) kelmora_kit::signal_event(srb->SRB_PostProc);
}

void Layer::answer_held() {
    std::vector<SRB_ExecSCSICmd *> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.swap(held_);
    }
    for (SRB_ExecSCSICmd *srb : held) answer_late(srb);
}

int Layer::late_completions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return late_completions_;
}

void Layer::note_late_completion() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++late_completions_;
}

// The low byte is the adapter count that device_type checks against.
void Layer::set_support_info(uint32_t word) {
    std::lock_guard<std::mutex> lock(mutex_);
    support_info_ = word;
}

void Layer::set_dll_version(uint32_t word) {
    std::lock_guard<std::mutex> lock(mutex_);
    dll_version_ = word;
}

// The worker is kept when the mode goes back to synchronous, so requests already queued still
// complete.
void Layer::set_completion(Completion completion) {
    std::lock_guard<std::mutex> lock(mutex_);
    completion_ = completion;
    if (completion == Completion::asynchronous && !worker_) worker_ = std::make_unique<Worker>();
}

void Layer::set_max_transfer(uint8_t ha_id, uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_transfer_[ha_id] = bytes;
}

Drive &Layer::add_drive(Address address, const std::string &vendor, const std::string &product,
                        const std::string &revision) {
    return add_device(address, 5, inquiry_data(5, vendor, product, revision));
}

// A second device at the same address replaces the first and destroys it, so references to the old
// one become invalid.
Drive &Layer::add_device(Address address, uint8_t device_type, Bytes inquiry) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto &slot = drives_[address];
    slot = std::make_unique<Drive>(address, device_type, std::move(inquiry));
    return *slot;
}

// The layer keeps ownership. The pointer holds until reset or until add_device replaces the drive.
Drive *Layer::drive(Address address) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = drives_.find(address);
    return it == drives_.end() ? nullptr : it->second.get();
}

std::vector<LogEntry> Layer::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<LogEntry> Layer::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LogEntry> out;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(out),
                 [](const LogEntry &e) { return e.kind == SC_EXEC_SCSI_CMD; });
    return out;
}

void Layer::clear_log() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void Layer::record(const LogEntry &entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(entry);
}

DWORD Layer::support_info() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return support_info_;
}

DWORD Layer::dll_version() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dll_version_;
}

DWORD Layer::traits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool any_silent =
        std::any_of(drives_.begin(), drives_.end(), [](const auto &d) { return d.second->silent(); });
    return KELMORA_LAYER_SIGNALS_ONLY_PENDING |
           (completion_ == Completion::synchronous && !any_silent ? KELMORA_LAYER_COMPLETES_IN_CALL : 0);
}

DWORD Layer::send(void *request) {
    return kelmora_kit::dispatch(
        request,
        [this](SRB_ExecSCSICmd &srb) {
            record_command(srb);
            return holds(srb) ? hold(srb) : execute(&srb);
        },
        [this](SRB_GDEVBlock &srb) { return device_type(srb); }, [this](SRB_GetSetTimeouts &srb) { return timeouts(srb); },
        [this](SRB_Header &header) {
            switch (header.SRB_Cmd) {
            case SC_HA_INQUIRY: return adapter_inquiry(reinterpret_cast<SRB_HAInquiry &>(header));
            case SC_ABORT_SRB: return abort(reinterpret_cast<SRB_Abort &>(header));
            default: return kelmora_kit::invalid_command(header);
            }
        });
}

// As a real adapter answers: its count, 16 targets, and the largest
// transfer little-endian in HA_Unique bytes 4-7.
DWORD Layer::adapter_inquiry(SRB_HAInquiry &srb) {
    LogEntry entry;
    entry.kind = SC_HA_INQUIRY;
    entry.address.ha = srb.SRB_HaId;
    record(entry);
    const uint32_t adapters = support_info() & 0xFF;
    srb.HA_Count = static_cast<BYTE>(adapters);
    if (srb.SRB_HaId >= adapters) return srb.SRB_Status = SS_INVALID_HA;
    uint32_t largest = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = max_transfer_.find(srb.SRB_HaId);
        if (it != max_transfer_.end()) largest = it->second;
    }
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    srb.HA_Unique[3] = 16;
    for (int i = 0; i < 4; ++i) srb.HA_Unique[4 + i] = static_cast<BYTE>(largest >> (8 * i));
    return srb.SRB_Status = SS_COMP;
}

DWORD Layer::device_type(SRB_GDEVBlock &srb) {
    LogEntry entry = log_entry(srb);
    record(entry);
    // With a low byte of 1, adapter 0 passes and adapter 1 is refused. A count of zero switches
    // the check off.
    if (srb.SRB_HaId >= (support_info() & 0xFF) && (support_info() & 0xFF) != 0) {
        srb.SRB_Status = SS_INVALID_HA;
        return SS_INVALID_HA;
    }
    Drive *d = drive(entry.address);
    if (d == nullptr) {
        srb.SRB_Status = SS_NO_DEVICE;
        return SS_NO_DEVICE;
    }
    srb.SRB_Status = SS_COMP;
    srb.SRB_DeviceType = d->device_type();
    return d->reports_bad_installation() ? SS_BAD_INSTALL : SS_COMP;
}

// Completes with SS_COMP when no model answers, and also when there is no drive at the address.
DWORD Layer::timeouts(SRB_GetSetTimeouts &srb) {
    LogEntry entry = log_entry(srb);
    entry.timeout = srb.SRB_Timeout;
    record(entry);
    if (Drive *d = drive(entry.address))
        if (auto answer = d->request(entry)) {
            srb.SRB_Status = answer->layer_status;
            return answer->returned;
        }
    srb.SRB_Status = SS_COMP;
    return SS_COMP;
}

void Layer::record_command(const SRB_ExecSCSICmd &srb) {
    LogEntry entry = log_entry(srb);
    entry.cdb_length = srb.SRB_CDBLen;
    std::memcpy(entry.cdb_bytes.data(), srb.CDBByte, entry.cdb_bytes.size());
    entry.length = srb.SRB_BufLen;
    entry.buffer = srb.SRB_BufPointer;
    if (srb.SRB_Flags & SRB_DIR_OUT && srb.SRB_BufPointer != nullptr)
        entry.data_out.assign(srb.SRB_BufPointer, srb.SRB_BufPointer + srb.SRB_BufLen);
    record(entry);
}

DWORD Layer::abort(SRB_Abort &request) {
    LogEntry entry;
    entry.kind = SC_ABORT_SRB;
    entry.address = {request.SRB_HaId, 0, 0};
    entry.request_to_abort = request.SRB_ToAbort;
    record(entry);
    SRB_ExecSCSICmd *aborted = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto held = std::find(held_.begin(), held_.end(), request.SRB_ToAbort);
        if (honour_aborts_ && held != held_.end()) {
            aborted = *held;
            held_.erase(held);
        }
    }
    if (aborted == nullptr) return request.SRB_Status = SS_ABORT_FAIL;
    aborted->SRB_Status = SS_ABORTED;
    if (aborted->SRB_Flags & SRB_EVENT_NOTIFY && aborted->SRB_PostProc != nullptr)
        kelmora_kit::signal_event(aborted->SRB_PostProc);
    return request.SRB_Status = SS_COMP;
}

bool Layer::holds(const SRB_ExecSCSICmd &srb) {
    const Drive *d = drive({srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun});
    if (d == nullptr || !d->silent()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return srb.CDBByte[0] != 0x12 || hold_inquiries_;
}

DWORD Layer::hold(SRB_ExecSCSICmd &srb) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(&srb);
    return srb.SRB_Status = SS_PENDING;
}

DWORD Layer::send_never_completing(void *request) {
    auto *header = static_cast<SRB_Header *>(request);
    if (header->SRB_Cmd == SC_ABORT_SRB) return abort(*static_cast<SRB_Abort *>(request));
    auto *srb = static_cast<SRB_ExecSCSICmd *>(request);
    bool hold_inquiry = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_inquiry = hold_inquiries_;
    }
    // The scan's INQUIRY is answered, unless held, so that the drives are listed.
    if (header->SRB_Cmd != SC_EXEC_SCSI_CMD || (srb->CDBByte[0] == 0x12 && !hold_inquiry))
        return send(request);
    record_command(*srb);
    return hold(*srb);
}

DWORD Layer::execute(SRB_ExecSCSICmd *srb) {
    Drive *d = drive({srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun});
    if (d == nullptr) return srb->SRB_Status = SS_NO_DEVICE;
    Command command;
    command.address = d->address();
    command.direction = static_cast<Direction>(srb->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT));
    command.flags = srb->SRB_Flags;
    command.cdb_length = srb->SRB_CDBLen;
    std::memcpy(command.cdb.data(), srb->CDBByte, command.cdb.size());
    command.data = srb->SRB_BufPointer;
    command.length = srb->SRB_BufLen;

    // Checked before the drive is asked, so these failures use up no scripted answer.
    if (d->unplugged() || (command.opcode() == 0x12 && !d->completes_inquiry())) {
        srb->SRB_HaStat = HASTAT_SEL_TO;
        return srb->SRB_Status = SS_ERR;
    }
    Answer answer = d->execute(command);
    if (answer.kind == Answer::Kind::refused) {
        apply(srb, answer);
        return srb->SRB_Status;
    }
    const bool recorded = answer.kind == Answer::Kind::recorded;
    // An answer is deferred only if the request has an event to signal; without one it completes
    // before this call returns, even in asynchronous mode. A recorded answer that returned
    // SS_PENDING is deferred in synchronous mode too, which may need a worker made here.
    bool later;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        later = (completion_ == Completion::asynchronous || (recorded && answer.returned == SS_PENDING)) &&
                srb->SRB_Flags & SRB_EVENT_NOTIFY && srb->SRB_PostProc != nullptr;
        if (later && !worker_) worker_ = std::make_unique<Worker>();
    }
    if (later) {
        // Set before submit: the worker may finish at once, and a later write would overwrite the
        // final status.
        srb->SRB_Status = SS_PENDING;
        worker_->submit(srb, std::move(answer));
        return SS_PENDING;
    }
    apply(srb, answer);
    // A recorded answer keeps its own return value, which may differ from the status in the block.
    return recorded ? answer.returned : srb->SRB_Status;
}

namespace {
// Constant-initialised and trivially destroyed: a variant unmapped while the
// process exits still counts itself out safely.
std::atomic<int> variant_count{0};
}  // namespace

int variants_loaded() { return variant_count.load(); }

void note_variant_loaded(int change) { variant_count += change; }

// The handle returned here is the one that variant_entry and release_variant take.
void *load_variant(const std::string &path, std::string &error) {
    return kelmora_kit::load_layer(path, kelmora_kit::Symbols::shared, error);
}

void release_variant(void *module) { kelmora_kit::release_layer(module); }

void *variant_entry(void *module, const char *name) { return kelmora_kit::layer_entry(module, name); }

}  // namespace kelmora_sim
