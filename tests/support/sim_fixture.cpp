/*
 * Loads one simulated layer, lets the library scan it, and hands the test the drives found and the
 * log of commands sent. The fixture works on one shared Layer instance, so it is reset both before
 * and after a test. start comes before drive: until then count is 0 and no index is in range.
 */
#include "sim_fixture.h"

namespace kelmora_test {

std::string variant_path(Variant variant) {
    // The enumerator's value is the index, so the order must match Variant's: completes_late is 8
    // and picks the ninth path.
    static const char *const paths[] = {
        "/frogaspi/" KELMORA_SIM_FROGASPI,
        "/frogaspi_nero/" KELMORA_SIM_FROGASPI,
        "/neroaspi/" KELMORA_SIM_WNASPI32,
        "/unknown/" KELMORA_SIM_WNASPI32,
        "/no_send/" KELMORA_SIM_WNASPI32,
        "/no_support_info/" KELMORA_SIM_FROGASPI,
        "/no_dll_version/" KELMORA_SIM_FROGASPI,
        "/never_completes/" KELMORA_SIM_FROGASPI,
        "/completes_late/" KELMORA_SIM_FROGASPI,
        "/breaks_promise/" KELMORA_SIM_FROGASPI,
        "/foreign/" KELMORA_SIM_WNASPI32,
    };
    return KELMORA_SIM_VARIANT_DIR + std::string(paths[static_cast<int>(variant)]);
}

void load_variant(Variant variant) {
    std::string error;
    ASSERT_NE(kelmora_sim::load_variant(variant_path(variant), error), nullptr) << error;
}

void SimTest::SetUp() {
    layer.reset();
    kelmora_enable_debug_mode(0);
    kelmora_enable_silent_mode(1);
}

void SimTest::TearDown() {
    kelmora_enable_debug_mode(0);
    kelmora_enable_silent_mode(1);
    layer.reset();
}

void SimTest::start(Variant variant) {
    load_variant(variant);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    // The scan's requests reached the simulator, not another ASPI layer of
    // the same name (wine has one of its own).
    ASSERT_FALSE(layer.log().empty()) << "the simulated layer saw no request";
    layer.clear_log();
}

DRIVE_STRUCT *SimTest::drive(int index) const {
    // EXPECT_LT fails the test without ending it, so the caller still gets nullptr for an index
    // past the end.
    EXPECT_LT(index, count);
    return index < count ? drives[index] : nullptr;
}

std::vector<Bytes> SimTest::sent() const {
    std::vector<Bytes> cdbs;
    for (const auto &entry : layer.commands()) cdbs.push_back(entry.cdb());
    return cdbs;
}

}  // namespace kelmora_test
