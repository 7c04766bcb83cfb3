/*
 * Turns a parsed transcript into simulated devices. Replay::install resets the layer and gives
 * each device a small model that shares one Replay. A command or time-out request reaching a model
 * is rewritten as a transcript record and passed to Replay::answer, which compares it with the
 * next record queued for that address. One mutex guards the queue positions and the reports, so
 * requests from several threads are answered one at a time.
 */
#include "replay_drive.h"

#include <algorithm>
#include <cstdio>

namespace kelmora_sim {

namespace {

using kelmora_transcript::Record;

Answer recorded_answer(const Record &r) {
    Answer a;
    a.kind = Answer::Kind::recorded;
    a.data = r.data_in;
    a.sense_area = r.sense;
    a.layer_status = r.status;
    a.host_status = r.ha_status;
    a.target_status = r.target_status;
    a.returned = r.returned;
    a.residual = r.residual;
    return a;
}

// Answers one device's requests from the shared replay.
class ReplayDrive : public Model {
public:
    explicit ReplayDrive(std::shared_ptr<Replay> replay) : replay_(std::move(replay)) {}

    std::optional<Answer> execute(const Command &c) override {
        return replay_->answer(
            kelmora_transcript::exec_request(c.address, c.flags, c.cdb.data(), c.cdb_length, c.data, c.length));
    }

    std::optional<Answer> request(const LogEntry &request) override {
        // Other kinds are declined before the replay is asked, so they use up no record.
        if (request.kind != SC_GETSET_TIMEOUTS) return std::nullopt;
        return replay_->answer(kelmora_transcript::timeouts_request(request.address, request.flags, request.timeout));
    }

private:
    std::shared_ptr<Replay> replay_;
};

}  // namespace

Replay::Replay(kelmora_transcript::Transcript transcript, std::string name)
    : transcript_(std::move(transcript)), name_(std::move(name)) {
    // Queues hold indices, not copies: records for drives A, B, A give A the queue 0, 2 and B the
    // queue 1.
    for (size_t i = 0; i < transcript_.records.size(); ++i)
        queues_[transcript_.records[i].address].records.push_back(i);
}

std::shared_ptr<Replay> Replay::install(Layer &layer, kelmora_transcript::Transcript transcript, std::string name) {
    // The constructor is private, which std::make_shared could not call.
    std::shared_ptr<Replay> replay(new Replay(std::move(transcript), std::move(name)));
    // The parameter has been moved from by now, so the header and devices are read from the
    // replay's own copy.
    const kelmora_transcript::Transcript &t = replay->transcript_;
    layer.reset();
    uint32_t adapters = 1;
    // Adapter ids start at 0, so devices on adapters 0 and 2 make 3. The count stands in only when
    // the header has no support word.
    for (const auto &d : t.devices) adapters = std::max<uint32_t>(adapters, d.address.ha + 1u);
    layer.set_support_info(t.header.support_info.value_or(adapters));
    layer.set_dll_version(t.header.layer_version.value_or(0));
    for (const auto &d : t.devices)
        layer.add_device(d.address, d.type, d.inquiry).emplace<ReplayDrive>(replay);
    return replay;
}

std::optional<Answer> Replay::answer(const Record &request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An address without records gets an empty queue here, and its request is then reported as
    // coming after the last one.
    Queue &queue = queues_[request.address];
    // Written out only for a report: a matching request costs no text.
    const auto actual = [&] { return "  actual:   " + kelmora_transcript::describe_request(request) + "\n"; };
    if (queue.next == queue.records.size()) {
        report("kelmora replay: " + name_ + ": drive " + kelmora_transcript::to_string(request.address) +
               " was sent a request after its last one in the transcript\n" + actual());
    } else {
        // The position advances before the comparison, so a mismatch doesn't shift the requests
        // that follow it.
        const Record &expected = transcript_.records[queue.records[queue.next++]];
        if (kelmora_transcript::same_request(expected, request)) return recorded_answer(expected);
        report("kelmora replay: " + name_ + " line " + std::to_string(expected.line) + ": drive " +
               kelmora_transcript::to_string(request.address) + " was sent another request than the transcript holds\n" +
               "  expected: " + kelmora_transcript::describe_request(expected) + "\n" + actual());
    }
    // A time-out request carries no sense data, so it fails by its status alone.
    if (request.kind == Record::Kind::timeouts) {
        Answer a;
        a.layer_status = SS_ERR;
        a.returned = SS_ERR;
        return a;
    }
    return invalid_field_in_cdb();
}

// Called with mutex_ already held; locking it again here would deadlock.
void Replay::report(const std::string &text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    reports_.push_back(text);
}

std::vector<std::string> Replay::reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

std::vector<Record> Replay::unsent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Record> out;
    for (const auto &[address, queue] : queues_)
        for (size_t i = queue.next; i < queue.records.size(); ++i) out.push_back(transcript_.records[queue.records[i]]);
    // The map is walked address by address, so sorting by line restores the transcript's order
    // across drives.
    std::sort(out.begin(), out.end(), [](const Record &a, const Record &b) { return a.line < b.line; });
    return out;
}

}  // namespace kelmora_sim
