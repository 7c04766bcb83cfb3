// A layer that answers a request after the library gave up on it: the
// request is let go of once answered, at the drive's next command or at
// release_kelmora, and one still unanswered stays held. Built against the
// library with brief waits (1 ms for a command, 1 ms for its abort), with
// the never_completes variant, whose held requests the test answers when it
// chooses.
#include <malloc.h>

#include <cstring>
#include <vector>

#include "open_descriptors.h"
#include "sim_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define LATE_ANSWER_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LATE_ANSWER_TEST_UNDER_ASAN 1
#endif
#endif
#ifdef LATE_ANSWER_TEST_UNDER_ASAN
// The sanitizer owns the heap, and counts it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kelmora_test {
namespace {

size_t heap_in_use() {
#ifdef LATE_ANSWER_TEST_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;  // blocks from the arenas and mapped on their own
#endif
}

class LateAnswer : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
        std::string error;
        variant = kelmora_sim::load_variant(variant_path(Variant::never_completes), error);
        ASSERT_NE(variant, nullptr) << error;
    }
    void *variant = nullptr;
};

TEST_F(LateAnswer, ADriveTakesCommandsAgainOnceItsHeldRequestIsAnswered) {
    ASSERT_TRUE(init_kelmora(&drives, &count));
    ASSERT_EQ(count, 1);
    unsigned char buffer[64] = {};
    EXPECT_EQ(mode_sense(drive(), 0x2A, 0, buffer, sizeof buffer), 0);
    ASSERT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NO_ANSWER);

    // Unanswered, it stays held: nothing goes through the record.
    layer.clear_log();
    test_unit_ready(drive());
    EXPECT_TRUE(layer.commands().empty());
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NOT_SENT);

    layer.answer_held();
    EXPECT_EQ(mode_sense(drive(), 0x2A, 0, buffer, sizeof buffer), 0);
    ASSERT_EQ(layer.commands().size(), 1u);
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0x40, 0}));
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_NO_ANSWER);
}

// Each cycle leaves a drive command (beyond the drive's own data area) and,
// every other cycle, the scan's INQUIRY to the layer, which answers them
// before the release: nothing of them stays, and the layer is unloaded.
TEST_F(LateAnswer, AnsweredRequestsLeaveNoMemoryNorLayerBehindOverAThousandCycles) {
    kelmora_sim::release_variant(variant);
    layer.add_drive({0, 2, 0}, "LG", "DVD-RAM GSA-4167B", "DL13");
    std::vector<uint8_t> buffer(64 * 2048);
    size_t heap_after_first = 0;
    int descriptors_after_first = 0;
    for (int cycle = 1; cycle <= 1000; ++cycle) {
        std::string error;
        void *module = kelmora_sim::load_variant(variant_path(Variant::never_completes), error);
        ASSERT_NE(module, nullptr) << error;
        layer.hold_inquiries(cycle % 2 == 0);
        ASSERT_TRUE(init_kelmora(&drives, &count));
        kelmora_sim::release_variant(module);
        layer.hold_inquiries(false);
        if (cycle % 2 == 1) {
            ASSERT_EQ(count, 2) << "cycle " << cycle;
            EXPECT_EQ(read_10(drives[0], buffer.data(), 16, 64), 0);
        }
        layer.answer_held();
        layer.clear_log();
        release_kelmora();
        drives = nullptr;
        ASSERT_EQ(kelmora_sim::variants_loaded(), 0) << "cycle " << cycle;
        if (cycle == 2) {
            heap_after_first = heap_in_use();
            descriptors_after_first = open_descriptors();
        }
    }
    layer.clear_log();
    EXPECT_EQ(open_descriptors(), descriptors_after_first);
    // A request kept is a data area of 64 KiB or more; the loader's own
    // bookkeeping of a load and unload, counted under AddressSanitizer, is
    // some 65 bytes.
    EXPECT_LE(heap_in_use(), heap_after_first + 998 * 256) << "grew by " << heap_in_use() - heap_after_first;
}

// An answer that comes after the release: the record and the layer stay,
// and go with the next release.
TEST_F(LateAnswer, ARequestAnsweredAfterTheReleaseGoesWithTheNextOne) {
    ASSERT_TRUE(init_kelmora(&drives, &count));
    DRIVE_STRUCT *held = drive();
    unsigned char buffer[64] = {};
    EXPECT_EQ(mode_sense(held, 0x2A, 0, buffer, sizeof buffer), 0);
    kelmora_sim::release_variant(variant);
    release_kelmora();
    EXPECT_EQ(kelmora_sim::variants_loaded(), 1);
    EXPECT_STREQ(held->vendor, "PLEXTOR ");

    layer.answer_held();
    EXPECT_EQ(held->srb.SRB_Status, SS_COMP);
    // The kept layer is the one this start-up finds loaded.
    ASSERT_TRUE(init_kelmora(&drives, &count));
    EXPECT_EQ(count, 1);
    release_kelmora();
    drives = nullptr;
    EXPECT_EQ(kelmora_sim::variants_loaded(), 0);
}

}  // namespace
}  // namespace kelmora_test
