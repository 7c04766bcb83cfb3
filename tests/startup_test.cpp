#include <cstring>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::Address;

class Startup : public SimTest {};

TEST_F(Startup, WithoutAnyLayerHandsOutAnEmptyArrayAndFails) {
    DRIVE_STRUCT **array = nullptr;
    int found = 7;
    kelmora_enable_silent_mode(0);
    auto console = capture_console([&] { EXPECT_FALSE(init_kelmora(&array, &found)); });
    EXPECT_EQ(found, 0);
    ASSERT_NE(array, nullptr);
    for (int i = 0; i < KELMORA_MAX_DRIVES; ++i) EXPECT_EQ(array[i], nullptr);
    EXPECT_EQ(console.out,
              "kelmora v1.0.5\n"
              "kelmora: Neither frogaspi.dll nor wnaspi32.dll could be opened.\n");
}

TEST_F(Startup, FindsCdDrivesInAdapterTargetUnitOrder) {
    layer.set_support_info(2);
    layer.add_drive({1, 0, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    layer.add_drive({0, 3, 0}, "_NEC    ", "DVD_RW ND-3540A ", "1.01");
    load_variant(Variant::frogaspi);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(drives[0]->ha_id, 0);
    EXPECT_EQ(drives[0]->target, 3);
    EXPECT_STREQ(drives[0]->vendor, "_NEC    ");
    EXPECT_STREQ(drives[0]->product, "DVD_RW ND-3540A ");
    EXPECT_EQ(drives[1]->ha_id, 1);
    EXPECT_STREQ(drives[1]->vendor, "PLEXTOR ");
    EXPECT_STREQ(drives[1]->revision, "1.11");
    EXPECT_EQ(drives[2], nullptr);
}

}  // namespace
}  // namespace kelmora_test
