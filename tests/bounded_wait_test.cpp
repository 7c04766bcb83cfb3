// A layer that takes a command and never completes it, or completes it after
// the library has given up. This test runs against the library built with a
// 300 ms wait for a pending command and 100 ms for its abort, so that the
// caller is back within a fraction of a second.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "sim_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define BOUNDED_WAIT_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOUNDED_WAIT_TEST_UNDER_ASAN 1
#endif
#endif

#ifdef BOUNDED_WAIT_TEST_UNDER_ASAN
// Returned frames are kept apart, so that a late answer written into one is
// reported as a stack use after return.
extern "C" const char *__asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

namespace kelmora_test {
namespace {

using kelmora_sim::LogEntry;

class BoundedWait : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
        start(Variant::never_completes);
    }
    std::vector<LogEntry> requests_of(uint8_t kind) const {
        std::vector<LogEntry> out;
        for (const auto &e : layer.log())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
};

TEST_F(BoundedWait, ACommandThatNeverCompletesIsAbortedAndItsRecordTakesNoMore) {
    DRIVE_STRUCT *gone = drive();
    unsigned char buffer[64] = {};
    EXPECT_EQ(mode_sense(gone, 0x2A, 0, buffer, sizeof buffer), 0);

    ASSERT_EQ(layer.log().size(), 2u);
    const auto commands = requests_of(SC_EXEC_SCSI_CMD);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cdb(), (Bytes{0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0x40, 0}));
    const auto aborts = requests_of(SC_ABORT_SRB);
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].request_to_abort, &gone->srb);
    EXPECT_EQ(aborts[0].address.ha, 0);

    EXPECT_EQ(drive_outcome_class(gone), KELMORA_OUTCOME_NO_ANSWER);
    EXPECT_STREQ(drive_outcome_to_string(gone),
                 "no answer from the ASPI layer within 0.3 s; request aborted, the abort not confirmed; "
                 "the drive record takes no more commands until the layer ends it");
    const unsigned char no_sense[16] = {};
    EXPECT_EQ(std::memcmp(gone->sense_area, no_sense, sizeof no_sense), 0);

    // The layer may still write the request block: nothing more goes through it.
    layer.clear_log();
    EXPECT_EQ(test_unit_ready(gone), 1);
    EXPECT_EQ(read_10(gone, buffer, 0, 0), 0);
    EXPECT_TRUE(layer.log().empty());
    EXPECT_EQ(drive_outcome_class(gone), KELMORA_OUTCOME_NOT_SENT);
    EXPECT_STREQ(drive_outcome_to_string(gone),
                 "not sent: the layer has not yet ended an earlier request on this drive; init_kelmora "
                 "gives a new drive record");
    // The held request was left as the layer has it, not cleared for the refused ones.
    EXPECT_EQ(gone->srb.CDBByte[0], 0x5A);
    EXPECT_EQ(gone->srb.SRB_Status, SS_PENDING);
}

TEST_F(BoundedWait, AnAbortTheLayerConfirmsIsToldApartAndANewRecordIsSentAgain) {
    DRIVE_STRUCT *first = drive();
    unsigned char buffer[64] = {};
    EXPECT_EQ(mode_sense(first, 0x2A, 0, buffer, sizeof buffer), 0);

    ASSERT_TRUE(init_kelmora(&drives, &count));
    ASSERT_EQ(count, 1);
    ASSERT_NE(drive(), first);
    layer.clear_log();
    layer.honour_aborts(true);
    EXPECT_EQ(test_unit_ready(drive()), 1);
    const auto commands = requests_of(SC_EXEC_SCSI_CMD);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].cdb(), (Bytes{0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(requests_of(SC_ABORT_SRB).size(), 1u);
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NO_ANSWER);
    EXPECT_STREQ(drive_outcome_to_string(drive()),
                 "no answer from the ASPI layer within 0.3 s; request aborted; the drive record takes no "
                 "more commands until the layer ends it");
    // The first record stays set aside.
    EXPECT_EQ(mode_sense(first, 0x2A, 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(drive_outcome_class(first), KELMORA_OUTCOME_NOT_SENT);
}

// The scan's INQUIRY is bounded too: an address whose INQUIRY the layer never
// finishes is aborted and left out, and the scan goes on. A request the layer
// keeps after the abort is left to it; the next address gets a new one.
TEST_F(BoundedWait, AScanInquiryThatNeverCompletesIsAbortedAndTheScanGoesOn) {
    layer.add_drive({0, 2, 0}, "LG", "DVD-RAM GSA-4167B", "DL13");
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "abort confirmed" : "abort refused");
        layer.clear_log();
        layer.hold_inquiries(true);
        layer.honour_aborts(confirmed);
        ASSERT_TRUE(init_kelmora(&drives, &count));
        EXPECT_EQ(count, 0);
        EXPECT_EQ(drives[0], nullptr);

        const auto inquiries = requests_of(SC_EXEC_SCSI_CMD);
        ASSERT_EQ(inquiries.size(), 2u);
        for (const auto &inquiry : inquiries) EXPECT_EQ(inquiry.cdb(), (Bytes{0x12, 0, 0, 0, 0xFF, 0}));
        EXPECT_EQ(inquiries[0].address.target, 1);
        EXPECT_EQ(inquiries[1].address.target, 2);
        const auto aborts = requests_of(SC_ABORT_SRB);
        ASSERT_EQ(aborts.size(), 2u);
        EXPECT_NE(aborts[0].request_to_abort, nullptr);
        EXPECT_EQ(aborts[0].request_to_abort == aborts[1].request_to_abort, confirmed);
    }

    layer.hold_inquiries(false);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    EXPECT_EQ(count, 2);
}

// release_kelmora lets go of every record but one whose request the layer
// still holds: the layer may yet write into it (AddressSanitizer reports a
// released one read here).
TEST_F(BoundedWait, ReleaseKeepsTheRecordWhoseRequestTheLayerStillHolds) {
    DRIVE_STRUCT *gone = drive();
    unsigned char buffer[64] = {};
    EXPECT_EQ(mode_sense(gone, 0x2A, 0, buffer, sizeof buffer), 0);
    release_kelmora();
    drives = nullptr;
    EXPECT_STREQ(gone->vendor, "PLEXTOR ");
    EXPECT_EQ(gone->srb.SRB_Status, SS_PENDING);
    EXPECT_EQ(drive_outcome_class(gone), KELMORA_OUTCOME_NO_ANSWER);
}

// The completes_late variant answers every held command 0.7 s after it was
// sent, 0.3 s after the library has given up on it and its refused abort,
// writing the request's whole buffer.
class LateCompletion : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
        start(late_variant);
    }
    Variant late_variant = Variant::completes_late;
    std::vector<LogEntry> requests_of(uint8_t kind) const {
        std::vector<LogEntry> out;
        for (const auto &e : layer.log())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // Waits for the layer's next late completion, a few seconds at most.
    bool late_completion_came() {
        const int before = completions_seen;
        for (int i = 0; i < 500 && layer.late_completions() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        completions_seen = layer.late_completions();
        return completions_seen > before;
    }
    int completions_seen = 0;
};

constexpr uint8_t reused = 0x11;

// A frame that lies where the frames of the export just returned from were,
// filled and held while the layer completes late; the bytes of it the layer
// changed.
__attribute__((noinline)) size_t bytes_changed_in_a_later_frame(const std::function<bool()> &wait) {
    volatile uint8_t frame[64 * 1024];
    for (auto &byte : frame) byte = reused;
    EXPECT_TRUE(wait()) << "the layer never completed the request";
    size_t changed = 0;
    for (const auto &byte : frame) changed += byte != reused;
    return changed;
}

TEST_F(LateCompletion, ALateAnswerWritesNeitherTheCallersBufferNorAFrameOfTheLibrary) {
    struct Case {
        const char *name;
        uint32_t caller_buffer_length;
        std::function<int(DRIVE_STRUCT *, std::vector<uint8_t> &)> command;
        Bytes cdb;
    };
    const std::vector<Case> cases = {
        {"READ(10) of one block into the caller's buffer", 2048,
         [](DRIVE_STRUCT *d, std::vector<uint8_t> &b) { return read_10(d, b.data(), 16, 1); },
         {0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}},
        {"READ(10) of 64 blocks, beyond the drive's own data area", 64 * 2048,
         [](DRIVE_STRUCT *d, std::vector<uint8_t> &b) { return read_10(d, b.data(), 16, 64); },
         {0x28, 0, 0, 0, 0, 0x10, 0, 0, 64, 0}},
        {"GET CONFIGURATION into get_feature's own area", 0,
         [](DRIVE_STRUCT *d, std::vector<uint8_t> &) { return get_feature(d, 0x0108, nullptr, 0, nullptr); },
         {0x46, 0x02, 0x01, 0x08, 0, 0, 0, 0x08, 0x00, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(init_kelmora(&drives, &count));
        ASSERT_EQ(count, 1);
        layer.clear_log();
        std::vector<uint8_t> buffer(c.caller_buffer_length);
        EXPECT_EQ(c.command(drive(), buffer), 0);
        EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NO_ANSWER);
        ASSERT_EQ(layer.commands().size(), 1u);
        EXPECT_EQ(layer.last_command().cdb(), c.cdb);
        EXPECT_EQ(layer.last_command().length, c.caller_buffer_length == 0 ? 2048 : c.caller_buffer_length);

        // The caller reuses its buffer, and the stack goes on.
        std::fill(buffer.begin(), buffer.end(), reused);
        EXPECT_EQ(bytes_changed_in_a_later_frame([this] { return late_completion_came(); }), 0u);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), reused), static_cast<long>(buffer.size()));
        // The layer wrote the request block, which stays with the record.
        EXPECT_EQ(drive()->srb.SRB_Status, SS_COMP);
        EXPECT_EQ(drive()->srb.SenseArea[0], kelmora_sim::late_answer_byte);
        EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NO_ANSWER);
    }
}

// release_kelmora keeps a layer loaded while it holds a request: its
// completion thread runs the layer's code after the release (unloaded, the
// process dies of SIGSEGV here).
TEST_F(LateCompletion, ReleaseKeepsALayerLoadedThatStillHoldsARequest) {
    unsigned char buffer[64] = {};
    EXPECT_EQ(mode_sense(drive(), 0x2A, 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NO_ANSWER);
    // Only the library's reference keeps the layer loaded from here on.
    kelmora_sim::release_variant(kelmora_sim::loaded_variant(KELMORA_SIM_FROGASPI));
    release_kelmora();
    drives = nullptr;
    EXPECT_NE(kelmora_sim::loaded_variant(KELMORA_SIM_FROGASPI), nullptr);
    EXPECT_TRUE(late_completion_came());
}

// A layer that says it ends every request within the call, and then answers
// one 0.7 s later: the caller's buffer is in its hands, so the library waits
// for it past the bound and its abort, and from then on, until the next
// start-up, hands that layer an area of its own.
class BrokenPromise : public LateCompletion {
protected:
    BrokenPromise() { late_variant = Variant::breaks_promise; }
};

TEST_F(BrokenPromise, TheLayerIsWaitedForAndGetsNoCallersBufferAgain) {
    std::vector<uint8_t> buffer(2048, reused);
    EXPECT_EQ(read_10(drive(), buffer.data(), 16, 1), 1);
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_GOOD);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kelmora_sim::late_answer_byte), 2048);
    ASSERT_EQ(layer.commands().size(), 1u);
    EXPECT_EQ(layer.last_command().buffer, buffer.data());
    EXPECT_EQ(requests_of(SC_ABORT_SRB).size(), 1u);
    EXPECT_TRUE(late_completion_came());

    layer.clear_log();
    std::fill(buffer.begin(), buffer.end(), reused);
    EXPECT_EQ(read_10(drive(), buffer.data(), 16, 1), 0);
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NO_ANSWER);
    ASSERT_EQ(layer.commands().size(), 1u);
    EXPECT_NE(layer.last_command().buffer, buffer.data());
    EXPECT_TRUE(late_completion_came());
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), reused), 2048);
}

}  // namespace
}  // namespace kelmora_test
