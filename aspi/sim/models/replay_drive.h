// Drives that answer from a transcript recorded on real drives.
//
//   auto replay = kelmora_sim::Replay::install(layer, kelmora_transcript::parse(text), "t.jsonl");
//   ... init_kelmora, exports ...
//   EXPECT_TRUE(replay->reports().empty());
//   EXPECT_TRUE(replay->unsent().empty());
//
// Each drive answers its own requests in the order they were recorded. A
// request that differs from the record in its place (kind, flags, CDB,
// transfer length, data out) is reported once on standard error with the
// expected and the actual request, and answered CHECK CONDITION, ILLEGAL
// REQUEST, invalid field in CDB; that record counts as used, so one changed
// command costs one report. So does a request after a drive's last record.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelmora_sim.h"
#include "transcript.h"

namespace kelmora_sim {

class Replay {
public:
    // Resets the layer, gives it the header's version and support words, and
    // puts a device of the header's type at each address, answered from the
    // transcript. `name` names the transcript in reports.
    static std::shared_ptr<Replay> install(Layer &layer, kelmora_transcript::Transcript transcript,
                                           std::string name);

    std::optional<Answer> answer(const kelmora_transcript::Record &request);

    // Every report written so far, as written.
    std::vector<std::string> reports() const;
    // The records no request reached.
    std::vector<kelmora_transcript::Record> unsent() const;

private:
    Replay(kelmora_transcript::Transcript transcript, std::string name);
    void report(const std::string &text);

    struct Queue {
        std::vector<size_t> records;  // indices into transcript_.records, in order
        size_t next = 0;
    };

    kelmora_transcript::Transcript transcript_;
    std::string name_;
    mutable std::mutex mutex_;
    std::map<Address, Queue> queues_;
    std::vector<std::string> reports_;
};

}  // namespace kelmora_sim
