#include "sim_fixture.h"

#include <dlfcn.h>

namespace kelmora_test {

namespace {

const char *variant_path(Variant variant) {
    static const char *const paths[] = {
        KELMORA_SIM_VARIANT_DIR "/frogaspi/libfrogaspi.so",
        KELMORA_SIM_VARIANT_DIR "/frogaspi_nero/libfrogaspi.so",
        KELMORA_SIM_VARIANT_DIR "/neroaspi/libwnaspi32.so",
        KELMORA_SIM_VARIANT_DIR "/unknown/libwnaspi32.so",
        KELMORA_SIM_VARIANT_DIR "/no_send/libwnaspi32.so",
        KELMORA_SIM_VARIANT_DIR "/no_support_info/libfrogaspi.so",
        KELMORA_SIM_VARIANT_DIR "/no_dll_version/libfrogaspi.so",
        KELMORA_SIM_VARIANT_DIR "/never_completes/libfrogaspi.so",
    };
    return paths[static_cast<int>(variant)];
}

}  // namespace

void load_variant(Variant variant) {
    ASSERT_NE(dlopen(variant_path(variant), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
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
    layer.clear_log();
}

DRIVE_STRUCT *SimTest::drive(int index) const {
    EXPECT_LT(index, count);
    return index < count ? drives[index] : nullptr;
}

std::vector<Bytes> SimTest::sent() const {
    std::vector<Bytes> cdbs;
    for (const auto &entry : layer.commands()) cdbs.push_back(entry.cdb());
    return cdbs;
}

}  // namespace kelmora_test
