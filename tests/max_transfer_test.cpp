// kelmora_max_transfer: the largest transfer each host adapter's inquiry
// reported, asked once per adapter at start-up.
#include <algorithm>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

class MaxTransfer : public SimTest {
protected:
    // Three adapters, a drive on each: 0:1:0, 1:0:0, 2:0:0.
    void start_three_adapters() {
        // As in ASPI's support information, the low byte is the number of host adapters: 3, hence
        // adapters 0 to 2.
        layer.set_support_info(0x0103);
        layer.add_drive({0, 1, 0}, "PLEXTOR ", "DVDR   PX-716A  ", "1.11");
        layer.add_drive({1, 0, 0}, "_NEC    ", "DVD_RW ND-3550A ", "1.05");
        layer.add_drive({2, 0, 0}, "BENQ    ", "DVD DD DW1640   ", "BSLB");
        load_variant(Variant::frogaspi);
        ASSERT_TRUE(init_kelmora(&drives, &count));
        ASSERT_EQ(count, 3);
    }
};

TEST_F(MaxTransfer, IsWhatEachAdaptersInquiryReportedAtStartUp) {
    layer.set_max_transfer(0, 32768);
    layer.set_max_transfer(2, 0x00123456);
    start_three_adapters();

    const auto wire = layer.log();
    // Asserted, not expected, because the loop below indexes the first three entries.
    ASSERT_GE(wire.size(), 3u);
    for (uint8_t ha = 0; ha < 3; ++ha) {
        SCOPED_TRACE(int(ha));
        EXPECT_EQ(wire[ha].kind, SC_HA_INQUIRY) << "asked before the scan";
        EXPECT_EQ(wire[ha].address.ha, ha);
    }
    // Counted over the whole log, so an adapter asked a second time during the scan would show up
    // here.
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(), [](const auto &e) { return e.kind == SC_HA_INQUIRY; }), 3);

    // With one drive on each adapter, the index into drives equals the adapter number. Adapter 1
    // was given no figure and reads as 0, the same value a null drive gets.
    EXPECT_EQ(kelmora_max_transfer(drives[0]), 32768u);
    EXPECT_EQ(kelmora_max_transfer(drives[1]), 0u) << "the adapter did not say";
    EXPECT_EQ(kelmora_max_transfer(drives[2]), 0x00123456u);
    EXPECT_EQ(kelmora_max_transfer(nullptr), 0u);
}

// A figure of the start-up before does not outlive it.
TEST_F(MaxTransfer, IsAskedAgainAtTheNextStartUp) {
    layer.set_max_transfer(0, 32768);
    start_three_adapters();
    release_kelmora();
    // Adapter 0 goes from 32768 to no figure and adapter 1 from none to 131072, so both a stale
    // value and a missed new one would be noticed.
    layer.set_max_transfer(0, 0);
    layer.set_max_transfer(1, 131072);
    // Called directly, since start_three_adapters would add the drives a second time.
    ASSERT_TRUE(init_kelmora(&drives, &count));
    ASSERT_EQ(count, 3);
    EXPECT_EQ(kelmora_max_transfer(drives[0]), 0u);
    EXPECT_EQ(kelmora_max_transfer(drives[1]), 131072u);
}

}  // namespace
}  // namespace kelmora_test
