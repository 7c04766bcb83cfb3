#include "sim_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kelmora_test {

namespace {

const char *variant_path(Variant variant) {
    static const char *const paths[] = {
        KELMORA_SIM_VARIANT_DIR "/frogaspi/libfrogaspi.so",
        KELMORA_SIM_VARIANT_DIR "/frogaspi_nero/libfrogaspi.so",
        KELMORA_SIM_VARIANT_DIR "/neroaspi/libwnaspi32.so",
        KELMORA_SIM_VARIANT_DIR "/unknown/libwnaspi32.so",
        KELMORA_SIM_VARIANT_DIR "/no_send/libwnaspi32.so",
    };
    return paths[static_cast<int>(variant)];
}

}  // namespace

void load_variant(Variant variant) {
    ASSERT_NE(dlopen(variant_path(variant), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
}

// The copy has the entry point's name changed in its last letter wherever the
// file holds it, so the loader's lookup by name no longer finds it; the
// other entry points, the soname and the layer behind them stay the same.
void load_variant_without(Variant variant, const std::string &entry_point) {
    const std::string path = variant_path(variant);
    std::ifstream in(path, std::ios::binary);
    std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(image.empty()) << path;
    std::string renamed = entry_point;
    renamed.back() = renamed.back() == '_' ? 'X' : '_';
    int replaced = 0;
    for (size_t at = image.find(entry_point); at != std::string::npos; at = image.find(entry_point, at)) {
        image.replace(at, renamed.size(), renamed);
        ++replaced;
    }
    ASSERT_GT(replaced, 0) << entry_point << " is not in " << path;

    char dir[] = "/tmp/kelmora_variant_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + path.substr(path.rfind('/'));
    std::ofstream(copy, std::ios::binary) << image;
    void *module = dlopen(copy.c_str(), RTLD_NOW | RTLD_GLOBAL);
    // The mapping outlives the file.
    unlink(copy.c_str());
    rmdir(dir);
    ASSERT_NE(module, nullptr) << dlerror();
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

}  // namespace kelmora_test
