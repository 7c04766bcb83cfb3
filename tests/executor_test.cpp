/*
 * Sends the library's commands to a simulated ASPI layer and checks three things: the request that
 * reached the layer, what the drive record keeps, and what the caller gets back. A typical test
 * starts the library, queues answers on the simulated drive, runs commands, then compares the
 * layer's log with the record's sense area and outcome. Queued answers are used up in order, one
 * per command, so script and calls must stay in step. The later tests cover commands without a
 * started layer, where the log has to stay empty.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::check_condition;
using kelmora_sim::Completion;
using kelmora_sim::good;
using kelmora_sim::target_status;

// Expected sense area after a command that brought no sense. It spans 16 bytes, two more than the
// 14 a request asks for, so stray writes behind the sense show up too.
const std::array<uint8_t, 16> no_sense{};

// Takes a copy because the next command on the same drive overwrites sense_area, and because
// std::array compares by value.
std::array<uint8_t, 16> sense_of(const DRIVE_STRUCT *d) {
    std::array<uint8_t, 16> s;
    std::memcpy(s.data(), d->sense_area, 16);
    return s;
}

class Executor : public SimTest {
protected:
    // Only adds the drive at adapter 0, target 1, LUN 0. Each test calls start() itself, since
    // some pick another layer variant, add a second drive first or never start at all.
    void SetUp() override {
        SimTest::SetUp();
        plextor = &layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    }
    // Not owned; the drive belongs to the layer. One test adds a second drive and goes on using
    // this pointer, so add_drive must leave earlier drives where they are.
    kelmora_sim::Drive *plextor = nullptr;
};

TEST_F(Executor, TestUnitReadySendsSixZeroBytesWithoutData) {
    start();
    EXPECT_EQ(test_unit_ready(drive()), 1);
    const auto sent = layer.last_command();
    EXPECT_EQ(sent.cdb(), (Bytes{0, 0, 0, 0, 0, 0}));
    // No direction bit is set, because the command carries no data.
    EXPECT_EQ(sent.flags, SRB_EVENT_NOTIFY);
    EXPECT_EQ(sent.length, 0u);
    EXPECT_EQ(sent.address, (kelmora_sim::Address{0, 1, 0}));
    EXPECT_EQ(sense_of(drive()), no_sense);
}

TEST_F(Executor, CheckConditionLeavesFourteenSenseBytesUntilTheNextCommand) {
    kelmora_sim::Sense sense;
    // Each byte gets its own value, 0xA0 up to 0xAD, so a shifted or shortened copy cannot compare
    // equal. Byte 2 is then replaced with a plain sense key of 2, NOT READY.
    for (size_t i = 0; i < sense.size(); ++i) sense[i] = static_cast<uint8_t>(0xA0 + i);
    sense[2] = 0x02;
    start();
    plextor->answer(check_condition(sense)).answer(good());

    EXPECT_EQ(test_unit_ready(drive()), 1);
    // Copied before the second command, which clears the area again.
    auto saved = sense_of(drive());
    EXPECT_TRUE(std::equal(sense.begin(), sense.end(), saved.begin()));
    EXPECT_EQ(saved[14], 0);
    EXPECT_EQ(saved[15], 0);
    // The request block still holds the last request between commands.
    EXPECT_EQ(drive()->srb.SRB_Cmd, SC_EXEC_SCSI_CMD);
    EXPECT_EQ(drive()->srb.SRB_TargStat, STATUS_CHKCOND);

    EXPECT_EQ(test_unit_ready(drive()), 1);
    // The GOOD answer brings no sense of its own, so zeros here prove that the executor clears the
    // old sense instead of merely not overwriting it.
    EXPECT_EQ(sense_of(drive()), no_sense);
    EXPECT_STREQ(drive_sense_area_to_string(drive()), "No additional sense information");
}

TEST_F(Executor, RequestBlockHoldsTheCommandAndNoLeftoversOfTheOneBefore) {
    start();
    // The first answer has to fail: it puts sense into the request block, and without that the
    // zero checks at the end would prove nothing about leftovers.
    plextor->answer(check_condition(0x02, 0x3A, 0x00)).answer(good(Bytes(64, 0x11)));
    unsigned char buffer[64];
    EXPECT_EQ(mode_sense(drive(), 0x2A, 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(drive()->srb.SenseArea[12], 0x3A);
    EXPECT_EQ(mode_sense(drive(), 0x2A, 0, buffer, sizeof buffer), 1);

    // The block is packed: its wider fields are read as copies.
    const SRB_ExecSCSICmd &srb = drive()->srb;
    EXPECT_EQ(srb.SRB_Cmd, SC_EXEC_SCSI_CMD);
    EXPECT_EQ(srb.SRB_Flags, SRB_DIR_IN | SRB_EVENT_NOTIFY);
    EXPECT_EQ(srb.SRB_HaId, 0);
    EXPECT_EQ(srb.SRB_Target, 1);
    EXPECT_EQ(srb.SRB_Lun, 0);
    // EXPECT_EQ binds its arguments to references, and a reference to a field of a packed struct
    // may be misaligned. The braces make a temporary to bind to instead.
    EXPECT_EQ(DWORD{srb.SRB_BufLen}, sizeof buffer);
    // The layer ends every request within the call: it writes the caller's
    // buffer itself.
    EXPECT_EQ(static_cast<BYTE *>(srb.SRB_BufPointer), buffer);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), Bytes(64, 0x11));
    EXPECT_EQ(srb.SRB_SenseLen, 14);
    EXPECT_EQ(srb.SRB_CDBLen, 10);
    EXPECT_NE(static_cast<void *>(srb.SRB_PostProc), nullptr);
    EXPECT_EQ(DWORD{srb.SRB_Hdr_Rsvd}, 0u);
    EXPECT_EQ(WORD{srb.SRB_Rsvd1}, 0);
    EXPECT_EQ(srb.SRB_HaStat, 0);
    // One block of zeros serves all the comparisons below, so it must be at least as long as the
    // largest field compared; memcmp would otherwise read past its end.
    const uint8_t zeros[20] = {};
    EXPECT_EQ(std::memcmp(srb.SRB_Rsvd2, zeros, sizeof srb.SRB_Rsvd2), 0);
    EXPECT_EQ(std::memcmp(srb.CDBByte + 13, zeros, 3), 0);
    // Cleared before the request, so the sense of the rejected command is gone.
    EXPECT_EQ(std::memcmp(srb.SenseArea, zeros, sizeof srb.SenseArea), 0);
    EXPECT_EQ(sense_of(drive()), no_sense);
}

// How a layer says it completes decides where it reads and writes a
// command's data: the caller's buffer where it ends every request within the
// call, an area of the library's where it may answer later.
TEST_F(Executor, OnlyALayerThatCompletesWithinTheCallGetsTheCallersBuffer) {
    struct Case {
        const char *name;
        Variant variant;
        Completion completion;
        bool callers_buffer;
    };
    // The foreign layer first: once loaded, the other is found before it.
    const Case cases[] = {
        {"no traits, synchronous", Variant::foreign, Completion::synchronous, false},
        {"traits, synchronous", Variant::frogaspi, Completion::synchronous, true},
        {"traits, asynchronous", Variant::frogaspi, Completion::asynchronous, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        layer.set_completion(c.completion);
        start(c.variant);
        plextor->answer(good(Bytes(2048, 0x11)));
        std::vector<uint8_t> buffer(2048);
        EXPECT_EQ(read_10(drive(), buffer.data(), 16, 1), 1);
        // Holds for every row: where the layer wrote to another area, the library must have copied
        // the data back before returning.
        EXPECT_EQ(buffer, Bytes(2048, 0x11));
        // Compares addresses, not contents; this is the only check that tells the two data paths
        // apart.
        EXPECT_EQ(layer.last_command().buffer == buffer.data(), c.callers_buffer);
        // Each round needs a start-up of its own, because the variant and the completion mode are
        // chosen before start(). The pointer is cleared since it refers to records of the start-up
        // that has just ended.
        release_kelmora();
        drives = nullptr;
        layer.set_completion(Completion::synchronous);
    }
}

// A layer that may answer late reads and writes an area the drive's request
// keeps: aligned to the page, grown to the largest transfer up to 1 MiB and
// reused, so that no command allocates or faults pages in; a larger
// transfer has one of its own.
TEST_F(Executor, AForeignLayerGetsAKeptPageAlignedAreaUpToOneMebibyte) {
    // Fills a read with the low byte of its block count, taken from CDB byte 8, so that data of
    // one read differ from those of its neighbour: 128 blocks give 0x80, 16 blocks give 0x10.
    struct Sectors : kelmora_sim::Model {
        std::optional<kelmora_sim::Answer> execute(const kelmora_sim::Command &command) override {
            if (command.opcode() != 0x28) return std::nullopt;
            return good(Bytes(command.length, static_cast<uint8_t>(command[8])));
        }
    };
    plextor->emplace<Sectors>();
    start(Variant::foreign);
    struct Read {
        uint16_t blocks;
        bool same_area_as_before;
    };
    // The order matters, as each row is judged against the area kept so far. 128 blocks outgrow
    // the area made for 1, then the repeat and the 16 blocks fit into it. 512 blocks are 1,048,576
    // bytes, exactly 1 MiB, and still become the kept area, which the next single block reuses.
    // 513 blocks are one sector too many and get a separate area. The flag of the first row is not
    // looked at.
    const Read reads[] = {{1, false}, {128, false}, {128, true}, {16, true}, {512, false}, {1, true}, {513, false}};
    const uint8_t *area_before = nullptr;
    for (const Read &r : reads) {
        SCOPED_TRACE(r.blocks);
        std::vector<uint8_t> buffer(r.blocks * 2048u);
        ASSERT_EQ(read_10(drive(), buffer.data(), 0, r.blocks), 1);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), static_cast<uint8_t>(r.blocks)),
                  static_cast<long>(buffer.size()));
        const uint8_t *area = layer.last_command().buffer;
        EXPECT_NE(area, buffer.data());
        // 4096 is the page size the area must be aligned to.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(area) % 4096, 0u);
        if (area_before != nullptr) {
            EXPECT_EQ(area == area_before, r.same_area_as_before);
        }
        // An area made for a single large transfer is not the kept one, so it must not become the
        // reference for a row added after it.
        if (r.blocks <= 512) area_before = area;
    }
}

// One scripted answer with what mode_sense must return for it, the class it must be given and the
// exact text. The completion mode says whether the answer comes within the call or after
// SS_PENDING.
struct OutcomeCase {
    const char *name;
    kelmora_sim::Answer answer;
    Completion completion;
    int result;
    int outcome;
    const char *text;
};

// The result is 1 only for the GOOD class, which also takes in CONDITION MET and an underrun with
// GOOD status, here 8 bytes for a request of 64. For a status from the layer the wording depends
// on when it came: "refused" if the call itself returned it, "ended" if the request had been
// pending.
const OutcomeCase outcome_cases[] = {
    {"refused at once", kelmora_sim::refused(SS_NO_DEVICE), Completion::synchronous, 0,
     KELMORA_OUTCOME_REFUSED, "request refused by the ASPI layer (status 0x82)"},
    {"refused after SS_PENDING", kelmora_sim::ended(SS_ABORTED), Completion::asynchronous, 0,
     KELMORA_OUTCOME_REFUSED, "request ended by the ASPI layer (status 0x02)"},
    {"ended at once", kelmora_sim::ended(SS_INVALID_HA), Completion::synchronous, 0,
     KELMORA_OUTCOME_REFUSED, "request refused by the ASPI layer (status 0x81)"},
    {"SS_ERR naming no reason", kelmora_sim::refused(SS_ERR), Completion::synchronous, 0,
     KELMORA_OUTCOME_REFUSED, "request failed in the ASPI layer without a reason (status 0x04)"},
    {"BUSY", target_status(STATUS_BUSY), Completion::synchronous, 0, KELMORA_OUTCOME_TARGET_STATUS,
     "target busy"},
    {"BUSY after SS_PENDING", target_status(STATUS_BUSY), Completion::asynchronous, 0,
     KELMORA_OUTCOME_TARGET_STATUS, "target busy"},
    {"RESERVATION CONFLICT", target_status(STATUS_RESCONF), Completion::synchronous, 0,
     KELMORA_OUTCOME_TARGET_STATUS, "reservation conflict"},
    {"unnamed target status", target_status(0x10), Completion::synchronous, 0,
     KELMORA_OUTCOME_TARGET_STATUS, "target status 0x10"},
    {"selection time-out", kelmora_sim::host_adapter_status(HASTAT_SEL_TO), Completion::synchronous, 0,
     KELMORA_OUTCOME_HOST_ADAPTER, "selection time-out (host adapter status 0x11)"},
    {"bus reset after SS_PENDING", kelmora_sim::host_adapter_status(HASTAT_BUS_RESET),
     Completion::asynchronous, 0, KELMORA_OUTCOME_HOST_ADAPTER, "bus reset (host adapter status 0x0E)"},
    {"unnamed host adapter status", kelmora_sim::host_adapter_status(0x20), Completion::synchronous, 0,
     KELMORA_OUTCOME_HOST_ADAPTER, "host adapter error (host adapter status 0x20)"},
    {"underrun with GOOD", kelmora_sim::host_adapter_status(HASTAT_DO_DU, Bytes(8, 0x5A)),
     Completion::synchronous, 1, KELMORA_OUTCOME_GOOD,
     "command completed with a short answer (host adapter status 0x12)"},
    {"CONDITION MET", target_status(STATUS_CONDMET), Completion::synchronous, 1, KELMORA_OUTCOME_GOOD,
     "command completed"},
    {"GOOD after SS_PENDING", good(Bytes(8, 0x5A)), Completion::asynchronous, 1, KELMORA_OUTCOME_GOOD,
     "command completed"},
    {"CHECK CONDITION", check_condition(0x02, 0x3A, 0x01), Completion::synchronous, 0,
     KELMORA_OUTCOME_CHECK_CONDITION, "Medium not present - tray closed"},
    {"CHECK CONDITION, becoming ready", check_condition(0x02, 0x04, 0x01), Completion::asynchronous, 0,
     KELMORA_OUTCOME_CHECK_CONDITION, "Logical unit not ready, in progress of becoming ready"},
    {"CHECK CONDITION whose sense has no text", check_condition(0x02, 0x3A, 0x05), Completion::synchronous, 0,
     KELMORA_OUTCOME_CHECK_CONDITION, "CHECK CONDITION, sense key 2, ASC 0x3A, ASCQ 0x05"},
};

// The names machine-readable output uses; a value of no class has none.
TEST(OutcomeNames, EveryClassHasItsOwnName) {
    // The last two rows lie just outside the range on both sides. They rely on
    // KELMORA_OUTCOME_NOT_SENT being the highest class, so a class added after it needs its own
    // row and a new upper bound.
    const struct {
        int outcome_class;
        const char *name;
    } names[] = {
        {KELMORA_OUTCOME_NONE, "none"},
        {KELMORA_OUTCOME_GOOD, "good"},
        {KELMORA_OUTCOME_CHECK_CONDITION, "check_condition"},
        {KELMORA_OUTCOME_TARGET_STATUS, "target_status"},
        {KELMORA_OUTCOME_HOST_ADAPTER, "host_adapter"},
        {KELMORA_OUTCOME_REFUSED, "refused"},
        {KELMORA_OUTCOME_NO_ANSWER, "no_answer"},
        {KELMORA_OUTCOME_NOT_SENT, "not_sent"},
        {KELMORA_OUTCOME_NOT_SENT + 1, "unknown"},
        {-1, "unknown"},
    };
    for (const auto &n : names) EXPECT_STREQ(kelmora_outcome_name(n.outcome_class), n.name) << n.outcome_class;
}

TEST_F(Executor, EveryOutcomeIsJudgedOnceWithItsResultSenseAndText) {
    start();
    for (const auto &c : outcome_cases) {
        SCOPED_TRACE(c.name);
        layer.set_completion(c.completion);
        // Emptied each round so that the count below covers this command alone.
        layer.clear_log();
        plextor->answer(c.answer);
        unsigned char buffer[64];
        // A filler that no answer contains, so that 0x5A found later must come from this round's
        // answer and not from an earlier one.
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(mode_sense(drive(), 0x2A, 0, buffer, sizeof buffer), c.result);
        const char *text = nullptr;
        // Fetched under capture to show that asking for the text prints nothing. The text is
        // compared after the capture, so the returned pointer must still be valid then.
        auto console = capture_console([&] { text = drive_outcome_to_string(drive()); });
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(drive_outcome_class(drive()), c.outcome);

        const bool checked = c.outcome == KELMORA_OUTCOME_CHECK_CONDITION;
        // Bytes 2 and 12 hold the sense key and the ASC. Every class but CHECK CONDITION must
        // leave them zero, even though the rows run on one drive one after another.
        EXPECT_EQ(drive()->sense_area[2], checked ? c.answer.sense[2] : 0);
        EXPECT_EQ(drive()->sense_area[12], checked ? c.answer.sense[12] : 0);
        if (!checked) {
            EXPECT_EQ(sense_of(drive()), no_sense);
        }
        if (c.outcome == KELMORA_OUTCOME_GOOD && !c.answer.data.empty()) {
            // Byte 7 is the last of the 8 bytes answered, so the whole short answer arrived.
            EXPECT_EQ(buffer[7], 0x5A);
        }
        // Exactly one command: BUSY and the other failures are not retried, and asking for text
        // and class sends nothing.
        ASSERT_EQ(layer.commands().size(), 1u);
        // Byte 2 is the mode page 0x2A; bytes 7 and 8 are the allocation length, 0x0040 for the
        // 64-byte buffer.
        EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0x40, 0}));
    }
}

TEST_F(Executor, TestUnitReadyReturnsOneAndOnlyTheOutcomeTellsOfAGoneDrive) {
    start();
    // A freshly started drive has no outcome until a command is sent through its record.
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NONE);
    EXPECT_STREQ(drive_outcome_to_string(drive()), "no command sent yet");
    plextor->answer(kelmora_sim::host_adapter_status(HASTAT_SEL_TO)).answer(good());
    // The return value is 1 although the drive did not answer, so a caller who needs to know must
    // ask for the outcome class.
    EXPECT_EQ(test_unit_ready(drive()), 1);
    EXPECT_EQ(sense_of(drive()), no_sense);
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_HOST_ADAPTER);
    EXPECT_EQ(test_unit_ready(drive()), 1);
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_GOOD);
    EXPECT_STREQ(drive_outcome_to_string(drive()), "command completed");
}

TEST_F(Executor, TraceOfATransportFailureNamesTheOutcome) {
    start();
    plextor->answer(kelmora_sim::host_adapter_status(HASTAT_SEL_TO));
    // Switched on after start(), so the captured trace holds this one command only.
    kelmora_enable_debug_mode(1);
    auto console = capture_console([&] { test_unit_ready(drive()); });
    // Traced as failed although test_unit_ready returns 1: the trace follows the outcome. The
    // sense line is all zeros because a selection time-out brings none.
    EXPECT_EQ(console.err,
              "    command failed   : (06) 00 00 00 00  00 00 00 00  00 00 00 00\n"
              "    Sense Area       :      00 00 00 00  00 00 00 00  00 00 00 00  00 00\n"
              "                     :      selection time-out (host adapter status 0x11)\n");
    EXPECT_EQ(console.out, "");
}

TEST_F(Executor, TraceOfASuccessIsOneLineOnStandardError) {
    start();
    // The call returns the level it was given, here 5 and further down 0.
    EXPECT_EQ(kelmora_enable_debug_mode(5), 5);
    auto console = capture_console([&] { test_unit_ready(drive()); });
    // The success line has its own layout: the CDB length is not padded to two digits and the
    // bytes are not grouped in fours, unlike in the failure trace.
    EXPECT_EQ(console.err, "    command succeeded: (6) 00 00 00 00 00 00 00 00 00 00 00 00\n");
    EXPECT_EQ(console.out, "");

    EXPECT_EQ(kelmora_enable_debug_mode(0), 0);
    console = capture_console([&] { test_unit_ready(drive()); });
    EXPECT_EQ(console.err, "");
}

TEST_F(Executor, TraceOfAFailureShowsCommandSenseAndText) {
    kelmora_sim::Sense sense{0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x01};
    start();
    plextor->answer(check_condition(sense));
    kelmora_enable_debug_mode(1);
    auto console = capture_console([&] { test_unit_ready(drive()); });
    EXPECT_EQ(console.err,
              "    command failed   : (06) 00 00 00 00  00 00 00 00  00 00 00 00\n"
              "    Sense Area       :      70 00 02 00  00 00 00 0A  00 00 00 00  3A 01\n"
              "                     :      Medium not present - tray closed\n");
    EXPECT_EQ(console.out, "");
}

TEST_F(Executor, NotReadyPrefixGoesToStandardOutputInTheTrace) {
    start();
    plextor->answer(check_condition(0x02, 0x04, 0x01));
    kelmora_enable_debug_mode(1);
    auto console = capture_console([&] { test_unit_ready(drive()); });
    // The sentence is split over two streams: the prefix lands on standard output and the rest on
    // standard error, where the text therefore begins with an extra blank.
    EXPECT_EQ(console.out, "Logical unit not ready: ");
    EXPECT_NE(console.err.find("                     :       in progress of becoming ready\n"),
              std::string::npos);
}

TEST_F(Executor, TraceIsWrittenWhateverTheSilentSwitchSays) {
    start();
    kelmora_enable_silent_mode(1);
    kelmora_enable_debug_mode(1);
    auto console = capture_console([&] { test_unit_ready(drive()); });
    EXPECT_FALSE(console.err.empty());
}

TEST_F(Executor, WaitsForAsynchronousCompletion) {
    start();
    plextor->answer(good()).answer(check_condition(0x02, 0x3A, 0x00));
    // The second answer carries sense that arrives only with completion. An executor that returned
    // at SS_PENDING would leave zeros where the last two checks expect 0x02 and 0x3A.
    layer.set_completion(Completion::asynchronous);
    test_unit_ready(drive());
    EXPECT_EQ(sense_of(drive()), no_sense);
    test_unit_ready(drive());
    EXPECT_EQ(drive()->sense_area[2], 0x02);
    EXPECT_EQ(drive()->sense_area[12], 0x3A);
}

TEST_F(Executor, TwoDrivesOnTwoThreadsKeepTheirOwnSense) {
    // Added before start() so that start-up finds both drives; the one at target 1 becomes
    // drive(0), the one at target 2 drive(1).
    auto &nec = layer.add_drive({0, 2, 0}, "_NEC", "DVD_RW ND-3540A", "1.01");
    constexpr int rounds = 200;
    start();
    ASSERT_EQ(count, 2);
    // The two drives differ in both sense key and ASC, so sense that ends up in the wrong record
    // counts as a mismatch. Each queue holds exactly one answer per round.
    plextor->answer_n(rounds, check_condition(0x02, 0x3A, 0x02));
    nec.answer_n(rounds, check_condition(0x06, 0x28, 0x00));
    layer.set_completion(Completion::asynchronous);

    // Each thread has its own drive and its own counter, and the counters are read only after
    // join(), so no lock is needed. Counting also yields one failure per drive instead of one per
    // round.
    auto run = [](DRIVE_STRUCT *d, uint8_t key, uint8_t asc, int *mismatches) {
        for (int i = 0; i < rounds; ++i) {
            test_unit_ready(d);
            if (d->sense_area[2] != key || d->sense_area[12] != asc) ++*mismatches;
        }
    };
    int plextor_mismatches = 0, nec_mismatches = 0;
    std::thread a(run, drive(0), 0x02, 0x3A, &plextor_mismatches);
    std::thread b(run, drive(1), 0x06, 0x28, &nec_mismatches);
    a.join();
    b.join();
    EXPECT_EQ(plextor_mismatches, 0);
    EXPECT_EQ(nec_mismatches, 0);
    // Two times 200, so 400 commands. The log is not cleared here, so this relies on start()
    // leaving no commands in it.
    EXPECT_EQ(layer.commands().size(), 2u * rounds);
}

TEST_F(Executor, CommandAfterAFailedStartUpSendsNothing) {
    // The layer has SendASPI32Command but not GetASPI32SupportInfo, so start-up refuses it.
    load_variant(Variant::no_support_info);
    ASSERT_FALSE(init_kelmora(&drives, &count));
    EXPECT_EQ(count, 0);
    layer.clear_log();

    // A failed start-up hands out no records, so one is made by hand. Target 1 is where the
    // simulated drive sits, so a command sent by mistake would reach it and be logged.
    DRIVE_STRUCT record{};
    record.target = 1;
    unsigned char buffer[2048];
    // The read reports failure with 0, while test_unit_ready below returns 1 even when nothing was
    // sent.
    EXPECT_EQ(read_10(&record, buffer, 0, 1), 0);
    EXPECT_EQ(test_unit_ready(&record), 1);
    EXPECT_TRUE(layer.log().empty());
}

TEST_F(Executor, RecordOfAnEarlierStartUpAfterAFailedOneSendsNothingAndSaysSo) {
    start(Variant::unknown);
    // Saved because the next init_kelmora call is given the address of drives. The test needs the
    // old record to stay readable after that call fails.
    DRIVE_STRUCT *earlier = drive();
    plextor->answer(good());
    ASSERT_EQ(test_unit_ready(earlier), 1);
    // Sets a known GOOD outcome first, so NOT_SENT at the end must have been written by the
    // command that was held back.
    ASSERT_EQ(drive_outcome_class(earlier), KELMORA_OUTCOME_GOOD);
    // FROGASPI.DLL is looked up first and lacks GetASPI32SupportInfo.
    load_variant(Variant::no_support_info);
    ASSERT_FALSE(init_kelmora(&drives, &count));
    layer.clear_log();

    unsigned char buffer[64];
    EXPECT_EQ(mode_sense(earlier, 0x2A, 0, buffer, sizeof buffer), 0);
    EXPECT_TRUE(layer.log().empty());
    EXPECT_EQ(drive_outcome_class(earlier), KELMORA_OUTCOME_NOT_SENT);
    EXPECT_STREQ(drive_outcome_to_string(earlier), "not sent: no ASPI layer was started");
}

TEST_F(Executor, CommandBeforeStartUpSendsNothing) {
    DRIVE_STRUCT record{};
    // Planted sense, to show that a command clears the area even when there is no layer to send it
    // to.
    record.sense_area[2] = 0x05;
    EXPECT_EQ(test_unit_ready(&record), 1);
    EXPECT_EQ(sense_of(&record), no_sense);
    EXPECT_TRUE(layer.log().empty());
}

}  // namespace
}  // namespace kelmora_test
