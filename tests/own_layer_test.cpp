// Where the loader's path holds neither ASPI layer, the library loads its
// own from its own folder. This program links a copy of the library that
// lies beside a simulated layer named as the SG_IO layer is.
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using OwnLayer = SimTest;

TEST_F(OwnLayer, IsLoadedFromTheLibrarysFolderWhenTheLoaderFindsNoLayer) {
    ASSERT_EQ(kelmora_sim::loaded_variant(KELMORA_SIM_FROGASPI), nullptr);
    ASSERT_EQ(kelmora_sim::loaded_variant(KELMORA_SIM_WNASPI32), nullptr);
    layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    ASSERT_TRUE(init_kelmora(&drives, &count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(kelmora_sim::variants_loaded(), 1);
    layer.clear_log();
    EXPECT_EQ(test_unit_ready(drives[0]), 1);
    EXPECT_EQ(layer.commands().size(), 1u);

    release_kelmora();
    drives = nullptr;
    EXPECT_EQ(kelmora_sim::variants_loaded(), 0);
}

// The file of the layer start-up kept, from its variant's folder on.
std::string kept_layer() {
    char path[1024];
    if (!kelmora_layer_file(path, sizeof path)) return "";
    const std::string file(path);
    return file.substr(file.find_last_of('/', file.rfind('/') - 1) + 1);
}

// A layer that the program loaded before start-up is the one it wants (the
// tool's simulated or recording layer): without drives it is kept, and the
// own layer is never loaded, also by a second start-up, which finds the
// layer held by the first one's reference as well as the program's.
TEST_F(OwnLayer, ALayerTheProgramLoadedIsKeptWithoutDrives) {
    load_variant(Variant::unknown);
    for (int start_up = 1; start_up <= 2; ++start_up) {
        SCOPED_TRACE(start_up);
        layer.clear_log();
        ASSERT_TRUE(init_kelmora(&drives, &count));
        EXPECT_EQ(count, 0);
        EXPECT_EQ(kept_layer(), "unknown/" KELMORA_SIM_WNASPI32);
        EXPECT_EQ(kelmora_sim::variants_loaded(), 1);
        EXPECT_FALSE(layer.log().empty());
    }
}

}  // namespace
}  // namespace kelmora_test
