// The recording layer: an ASPI layer under the real layer's name that hands
// every request to the real layer unchanged and writes each request with its
// outcome to a transcript.
//
// It reads three environment variables when it is loaded:
//   KELMORA_RECORD_FILE         the transcript to write (emptied first), "-" for
//                               standard output as it is when the layer starts; a link
//                               on its way is followed only where the system
//                               would follow it (not another user's in /tmp)
//   KELMORA_RECORD_LAYER        the real layer: its file, or a folder holding
//                               libfrogaspi.so or libwnaspi32.so (FROGASPI.DLL or
//                               WNASPI32.DLL; tried in that order, as the library
//                               tries the two names). It is loaded by its path: a
//                               search by name would find this layer, which
//                               carries the same name.
//   KELMORA_RECORD_MASK_SERIAL  "0" keeps the drive's serial number; otherwise
//                               it is masked in GET CONFIGURATION answers.
//
// A request that the real layer completes later (SS_PENDING) is followed to
// its end: the recorder puts an event of its own into SRB_PostProc, and when
// the real layer signals it, writes the outcome, puts the caller's event back
// and signals that.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelmora_aspi.h"
#include "layer_kit.h"
#include "output_path.h"
#include "system.h"
#include "transcript.h"

namespace kelmora_record {

// One SC_EXEC_SCSI_CMD from hand-over to completion.
struct Exchange {
    SRB_ExecSCSICmd *srb;
    void *caller_event;
    kelmora_transcript::Record record;
    kelmora_transcript::Bytes buffer_before;
};

}  // namespace kelmora_record

namespace {

using kelmora_record::Exchange;

using kelmora_transcript::Bytes;
using kelmora_transcript::Record;

// The GET CONFIGURATION answer: an 8-byte header whose first four bytes count
// the bytes after them, then feature descriptors of four bytes plus their
// additional length. Feature 0108h carries the drive's serial number; it is
// replaced by as many 'X', its trailing blanks and NULs kept.
void mask_serial_number(uint8_t *answer, size_t size) {
    if (size < 8) return;
    const uint64_t counted = 4 + (uint64_t{answer[0]} << 24 | uint64_t{answer[1]} << 16 | uint64_t{answer[2]} << 8 | answer[3]);
    const size_t end = static_cast<size_t>(std::min<uint64_t>(size, counted));
    for (size_t at = 8; at + 4 <= end; at += 4u + answer[at + 3]) {
        if (answer[at] != 0x01 || answer[at + 1] != 0x08) continue;
        const size_t first = at + 4;
        size_t last = std::min(end, first + answer[at + 3]);
        while (last > first && (answer[last - 1] == ' ' || answer[last - 1] == 0)) --last;
        std::fill(answer + first, answer + last, 'X');
    }
}

struct RealLayer {
    void *module = nullptr;
    std::string file_name;
    SendASPI32Command_t send = nullptr;
    GetASPI32SupportInfo_t support_info = nullptr;
    GetASPI32DLLVersion_t dll_version = nullptr;
    GetASPI32Buffer_t get_buffer = nullptr;
    FreeASPI32Buffer_t free_buffer = nullptr;
    TranslateASPI32Address_t translate_address = nullptr;
    int (*have_admin_privilege)() = nullptr;
    KelmoraLayerProblem_t layer_problem = nullptr;
    KelmoraUnopenedDrives_t unopened_drives = nullptr;
    KelmoraDriveNode_t drive_node = nullptr;
    KelmoraLayerTraits_t traits = nullptr;
};

class Recorder {
public:
    static Recorder &instance() {
        static Recorder recorder;
        return recorder;
    }

    const std::string &error() const { return error_; }
    bool file_failed() const { return file_failed_; }
    const RealLayer &real() const { return real_; }

    // A caller that did not ask kelmora_record_error learns here, when it
    // starts, why no drive answers.
    DWORD support_info() {
        if (!real_.support_info) {
            std::fprintf(stderr, "kelmora recorder: %s\n", error_.c_str());
            return SS_NO_ASPI << 8;
        }
        const DWORD word = real_.support_info();
        std::lock_guard<std::mutex> lock(mutex_);
        header_.support_info = word;
        return word;
    }

    DWORD dll_version() {
        const DWORD word = real_.dll_version ? real_.dll_version() : 0;
        std::lock_guard<std::mutex> lock(mutex_);
        header_.layer_version = word;
        return word;
    }

    DWORD send(void *request) {
        if (!real_.send) return static_cast<SRB_Header *>(request)->SRB_Status = SS_NO_ASPI;
        return kelmora_kit::dispatch(
            request, [this](SRB_ExecSCSICmd &srb) { return exec(&srb); }, [this](SRB_GDEVBlock &srb) { return probe(&srb); },
            [this](SRB_GetSetTimeouts &srb) { return timeouts(&srb); }, [this](SRB_Header &other) { return real_.send(&other); });
    }

    // Writes what is held back for the header; null, or why the transcript
    // could not be written.
    const char *flush() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_ != nullptr && !header_written_) write_header();
        return write_error_.empty() ? nullptr : write_error_.c_str();
    }

    ~Recorder() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_ == nullptr) return;
        if (!header_written_) write_header();
        std::fclose(file_);
        file_ = nullptr;
    }

private:
    Recorder() {
        const char *path = std::getenv("KELMORA_RECORD_FILE");
        const char *layer = std::getenv("KELMORA_RECORD_LAYER");
        const char *mask = std::getenv("KELMORA_RECORD_MASK_SERIAL");
        mask_serial_ = mask == nullptr || std::strcmp(mask, "0") != 0;
        if (path == nullptr || *path == '\0') {
            error_ = "KELMORA_RECORD_FILE does not name the transcript to write";
        } else if (layer == nullptr || *layer == '\0') {
            error_ = "KELMORA_RECORD_LAYER does not name the real ASPI layer";
        } else if (load_real_layer(layer)) {
            open_transcript(path);
        }
        if (!error_.empty()) real_ = RealLayer();
        header_.layer = real_.file_name;
    }

    void open_transcript(const std::string &path) {
        path_ = path == "-" ? "to standard output" : path;
        if (path == "-") {
            file_ = kelmora_record::standard_output_copy();
            if (file_ != nullptr) return;
            error_ = std::string("cannot write the transcript to standard output: ") + std::strerror(errno);
            file_failed_ = true;
            return;
        }
        kelmora_kit::OutputPath place;
        std::string why = place.find(path);
        if (why.empty() && place.kind() == kelmora_kit::OutputPath::Kind::folder) why = std::strerror(EISDIR);
        if (why.empty()) file_ = place.open(why);
        if (file_ != nullptr) return;
        error_ = "cannot write the transcript " + path + ": " + why;
        file_failed_ = true;
    }

    bool load_real_layer(const std::string &given) {
        struct stat info {};
        std::vector<std::string> candidates{given};
        if (stat(given.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            candidates = {given + "/" + kelmora_record::layer_files[0], given + "/" + kelmora_record::layer_files[1]};
        for (const std::string &path : candidates) {
            if (stat(path.c_str(), &info) != 0) continue;
            std::string why;
            real_.module = kelmora_record::load_layer(path, why);
            if (real_.module == nullptr) {
                error_ = "cannot load the real ASPI layer: " + why;
                return false;
            }
            real_.file_name = path.substr(path.find_last_of("\\/") + 1);
            break;
        }
        if (real_.module == nullptr) {
            error_ = "no ASPI layer at " + given;
            return false;
        }
        auto entry = [this](auto &slot, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(kelmora_kit::layer_entry(real_.module, name));
        };
        entry(real_.send, "SendASPI32Command");
        entry(real_.support_info, "GetASPI32SupportInfo");
        entry(real_.dll_version, "GetASPI32DLLVersion");
        entry(real_.get_buffer, "GetASPI32Buffer");
        entry(real_.free_buffer, "FreeASPI32Buffer");
        entry(real_.translate_address, "TranslateASPI32Address");
        entry(real_.have_admin_privilege, "HaveAdminPrivilege");
        entry(real_.layer_problem, "KelmoraLayerProblem");
        entry(real_.unopened_drives, "KelmoraUnopenedDrives");
        entry(real_.drive_node, "KelmoraDriveNode");
        entry(real_.traits, "KelmoraLayerTraits");
        if (real_.send == nullptr || real_.support_info == nullptr) {
            error_ = "the real ASPI layer " + given + " lacks SendASPI32Command or GetASPI32SupportInfo";
            return false;
        }
        return true;
    }

public:
    void finish_followed(Exchange *exchange) {
        SRB_ExecSCSICmd *srb = exchange->srb;
        void *caller_event = exchange->caller_event;
        srb->SRB_PostProc = caller_event;
        complete(exchange);
        kelmora_kit::signal_event(caller_event);
    }

private:
    DWORD exec(SRB_ExecSCSICmd *srb) {
        auto *exchange = new Exchange{srb, srb->SRB_PostProc,
                                      kelmora_transcript::exec_request({srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun},
                                                                       srb->SRB_Flags, srb->CDBByte, srb->SRB_CDBLen,
                                                                       srb->SRB_BufPointer, srb->SRB_BufLen),
                                      Bytes()};
        exchange->record.returned = SS_PENDING;
        if (srb->SRB_BufPointer != nullptr)
            exchange->buffer_before.assign(srb->SRB_BufPointer, srb->SRB_BufPointer + srb->SRB_BufLen);
        void *event = srb->SRB_Flags & SRB_EVENT_NOTIFY && srb->SRB_PostProc != nullptr
                          ? kelmora_record::completion_event(exchange)
                          : nullptr;
        if (event != nullptr) srb->SRB_PostProc = event;
        const DWORD returned = real_.send(srb);
        // Pending: finish_followed ends the exchange, perhaps already has.
        if (event != nullptr && returned == SS_PENDING) {
            kelmora_record::follow(exchange, event);
            return returned;
        }
        if (event != nullptr) kelmora_record::release_event(event);
        srb->SRB_PostProc = exchange->caller_event;
        exchange->record.returned = returned;
        complete(exchange);
        return returned;
    }

    void complete(Exchange *exchange) {
        std::unique_ptr<Exchange> owned(exchange);
        SRB_ExecSCSICmd *srb = exchange->srb;
        Record &r = exchange->record;
        const Bytes &before = exchange->buffer_before;
        size_t changed = before.size();
        while (changed > 0 && srb->SRB_BufPointer[changed - 1] == before[changed - 1]) --changed;
        if (mask_serial_ && !r.cdb.empty() && r.cdb[0] == 0x46) mask_serial_number(srb->SRB_BufPointer, changed);
        r.data_in.assign(before.empty() ? nullptr : srb->SRB_BufPointer,
                         before.empty() ? nullptr : srb->SRB_BufPointer + changed);
        r.status = srb->SRB_Status;
        r.ha_status = srb->SRB_HaStat;
        r.target_status = srb->SRB_TargStat;
        const size_t sense_length = std::min<size_t>(srb->SRB_SenseLen, sizeof srb->SenseArea);
        if (std::any_of(srb->SenseArea, srb->SenseArea + sense_length, [](uint8_t b) { return b != 0; }))
            r.sense.assign(srb->SenseArea, srb->SenseArea + sense_length);
        const uint32_t length_after = srb->SRB_BufLen;  // a copy: the packed field is unaligned
        if (length_after != r.length) r.residual = length_after;
        write(r);
    }

    DWORD probe(SRB_GDEVBlock *srb) {
        const DWORD returned = real_.send(srb);
        if (srb->SRB_Status == SS_COMP) {
            std::lock_guard<std::mutex> lock(mutex_);
            const kelmora_transcript::Address address{srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun};
            const bool known = std::any_of(devices_.begin(), devices_.end(), [&](const auto &d) { return d.address == address; });
            if (!header_written_ && !known) devices_.push_back({address, srb->SRB_DeviceType, {}});
        }
        return returned;
    }

    DWORD timeouts(SRB_GetSetTimeouts *srb) {
        Record r =
            kelmora_transcript::timeouts_request({srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun}, srb->SRB_Flags, srb->SRB_Timeout);
        r.returned = real_.send(srb);
        r.status = srb->SRB_Status;
        write(r);
        return r.returned;
    }

    // The header lists the devices the start-up scan found, so the scan's own
    // requests (INQUIRY and time-outs) are held back until the first other
    // request, or the end, shows that it is over.
    void write(const Record &r) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_ == nullptr) return;
        if (!header_written_) {
            const bool inquiry = r.kind == Record::Kind::exec && !r.cdb.empty() && r.cdb[0] == 0x12;
            if (inquiry || r.kind == Record::Kind::timeouts) {
                for (auto &d : devices_)
                    if (inquiry && d.address == r.address && d.inquiry.empty() && r.status == SS_COMP) d.inquiry = r.data_in;
                held_.push_back(r);
                return;
            }
            write_header();
        }
        put(kelmora_transcript::record_line(r));
    }

    void write_header() {
        put(kelmora_transcript::header_line(header_));
        for (const auto &d : devices_) put(kelmora_transcript::device_line(d));
        for (const auto &r : held_) put(kelmora_transcript::record_line(r));
        held_.clear();
        header_written_ = true;
    }

    // Each line reaches the file at once, so a crash leaves every request before it.
    // The first write that fails is kept for flush() to report.
    void put(const std::string &line) {
        const bool failed =
            std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF || std::fflush(file_) != 0;
        if (failed && write_error_.empty())
            write_error_ = "writing the transcript " + path_ + " failed: " + std::strerror(errno);
    }

    RealLayer real_;
    std::string error_;
    bool file_failed_ = false;  // error_ is about the transcript's file
    std::string path_;          // the transcript, for messages
    std::string write_error_;
    bool mask_serial_ = true;
    std::mutex mutex_;
    std::FILE *file_ = nullptr;
    kelmora_transcript::Header header_;
    std::vector<kelmora_transcript::Device> devices_;
    std::vector<Record> held_;
    bool header_written_ = false;
};

}  // namespace

void kelmora_record::start_recording() { Recorder::instance(); }

void kelmora_record::finish_followed(Exchange *exchange) { Recorder::instance().finish_followed(exchange); }

KELMORA_LAYER_EXPORT DWORD SendASPI32Command(void *srb) { return Recorder::instance().send(srb); }

KELMORA_LAYER_EXPORT DWORD GetASPI32SupportInfo() { return Recorder::instance().support_info(); }

KELMORA_LAYER_EXPORT DWORD GetASPI32DLLVersion() { return Recorder::instance().dll_version(); }

KELMORA_LAYER_EXPORT int GetASPI32Buffer(void *buffer) {
    const auto &real = Recorder::instance().real();
    return real.get_buffer ? real.get_buffer(buffer) : 0;
}

KELMORA_LAYER_EXPORT int FreeASPI32Buffer(void *buffer) {
    const auto &real = Recorder::instance().real();
    return real.free_buffer ? real.free_buffer(buffer) : 0;
}

KELMORA_LAYER_EXPORT int TranslateASPI32Address(DWORD *path, DWORD *devnode) {
    const auto &real = Recorder::instance().real();
    return real.translate_address ? real.translate_address(path, devnode) : 0;
}

// The real layer's: a request the real layer completes within the call is
// recorded within it, and the caller's event is signalled only when the
// real layer signals the recorder's.
KELMORA_LAYER_EXPORT DWORD KelmoraLayerTraits() {
    const auto &real = Recorder::instance().real();
    return real.traits ? real.traits() : 0;
}

#ifdef RECORD_AS_FROGASPI
KELMORA_LAYER_EXPORT int HaveAdminPrivilege() {
    const auto &real = Recorder::instance().real();
    return real.have_admin_privilege ? real.have_admin_privilege() : 0;
}
#endif

// What the layer stood in front of knows beyond ASPI (a node without
// permission, its drives' nodes), which the library hands on to the tool.
KELMORA_LAYER_EXPORT const char *KelmoraLayerProblem() {
    const auto &real = Recorder::instance().real();
    return real.layer_problem ? real.layer_problem() : nullptr;
}

KELMORA_LAYER_EXPORT DWORD KelmoraUnopenedDrives(KELMORA_UNOPENED_DRIVE *drives, DWORD capacity) {
    const auto &real = Recorder::instance().real();
    return real.unopened_drives ? real.unopened_drives(drives, capacity) : 0;
}

KELMORA_LAYER_EXPORT DWORD KelmoraDriveNode(BYTE ha_id, BYTE target, BYTE lun, char *node, DWORD size) {
    const auto &real = Recorder::instance().real();
    return real.drive_node ? real.drive_node(ha_id, target, lun, node, size) : 0;
}

// Null while recording; else why nothing is recorded.
KELMORA_LAYER_EXPORT const char *kelmora_record_error() {
    const std::string &error = Recorder::instance().error();
    return error.empty() ? nullptr : error.c_str();
}

// Whether that error is the transcript's file, which could not be written.
KELMORA_LAYER_EXPORT int kelmora_record_file_failed() { return Recorder::instance().file_failed() ? 1 : 0; }

// For a caller whose work is done: writes the transcript's lines held back
// until then; null, or why a line could not be written ("writing the
// transcript t.jsonl failed: No space left on device").
KELMORA_LAYER_EXPORT const char *kelmora_record_flush() { return Recorder::instance().flush(); }
