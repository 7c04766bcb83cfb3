// A layer that takes a command and never completes it. This test runs against
// the library built with a 300 ms wait for a pending command and 100 ms for
// its abort, so that the caller is back within a fraction of a second.
#include <cstring>

#include "sim_fixture.h"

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
                 "the drive record takes no more commands");
    const unsigned char no_sense[16] = {};
    EXPECT_EQ(std::memcmp(gone->sense_area, no_sense, sizeof no_sense), 0);

    // The layer may still write the request block: nothing more goes through it.
    layer.clear_log();
    EXPECT_EQ(test_unit_ready(gone), 1);
    EXPECT_EQ(read_10(gone, buffer, 0, 0), 0);
    EXPECT_TRUE(layer.log().empty());
    EXPECT_EQ(drive_outcome_class(gone), KELMORA_OUTCOME_NOT_SENT);
    EXPECT_STREQ(drive_outcome_to_string(gone),
                 "not sent: an earlier request on this drive never finished; init_kelmora gives a new "
                 "drive record");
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
                 "more commands");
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

}  // namespace
}  // namespace kelmora_test
