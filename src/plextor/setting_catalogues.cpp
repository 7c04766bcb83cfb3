// Catalogues of the Plextor option values for a user interface: for each
// kind, the setting bytes in display order and a short text for each. Pure
// constant data; no drive is involved.
#include <cstdint>

#include "kelmora.h"

namespace {

// Texts that several kinds share are one string each, so that every kind
// hands out the same pointer for them.
const char off[] = "off";
const char cd_4x_clv[] = "4x CLV";
const char cd_8x_clv[] = "8x CLV";
const char cd_48x_52x_cav[] = "48x/52x CAV";

const uint8_t gigarec_values[] = {0x83, 0x82, 0x81, 0x84, 0x00, 0x04, 0x01, 0x02, 0x03};
const char *const gigarec_texts[] = {"0.6x", "0.7x", "0.8x", "0.9x", off,
                                     "1.1x", "1.2x", "1.3x", "1.4x"};

// Bit 7 marks a negative step; bits 0 to 6 hold its size.
const uint8_t signed_step_values[] = {0x84, 0x83, 0x82, 0x81, 0x00, 0x01, 0x02, 0x03, 0x04};
const char *const signed_step_texts[] = {"-4", "-3", "-2", "-1", off, "+1", "+2", "+3", "+4"};

// Both level kinds use this table, indexed by value.
const char *const level_texts[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};

const uint8_t cd_speed_pcav_values[] = {8, 7, 6, 5, 4, 3, 2, 1, 0};
const char *const cd_speed_pcav_texts[] = {cd_48x_52x_cav, "40x P-CAV", "32x P-CAV",
                                           "24x P-CAV",    "20x CLV",   "16x CLV",
                                           "10x CLV",      cd_8x_clv,   cd_4x_clv};

const uint8_t cd_speed_cav_values[] = {5, 4, 3, 2, 1, 0};
const char *const cd_speed_cav_texts[] = {cd_48x_52x_cav, "40x CAV", "32x CAV",
                                          "24x CAV",      cd_8x_clv, cd_4x_clv};

const uint8_t dvd_speed_values[] = {4, 3, 2, 1, 0};
const char *const dvd_speed_texts[] = {"16x CAV", "12x CAV", "8x CAV", "5x CAV", "2x CLV"};

struct Catalogue {
    int count;
    // Setting value per position, with texts[position] its text; null for
    // the level kinds, whose value is the position and whose texts are
    // indexed by value.
    const uint8_t *values;
    const char *const *texts;
    int text_count;
};

template <size_t n>
constexpr Catalogue table(const uint8_t (&values)[n], const char *const (&texts)[n]) {
    return {static_cast<int>(n), values, texts, static_cast<int>(n)};
}

constexpr int level_text_count = sizeof level_texts / sizeof level_texts[0];

const Catalogue *catalogue(int kind) {
    static const Catalogue catalogues[] = {
        table(gigarec_values, gigarec_texts),
        table(signed_step_values, signed_step_texts),
        {7, nullptr, level_texts, level_text_count},
        {9, nullptr, level_texts, level_text_count},
        table(cd_speed_pcav_values, cd_speed_pcav_texts),
        table(cd_speed_cav_values, cd_speed_cav_texts),
        table(dvd_speed_values, dvd_speed_texts),
    };
    if (kind < SETTING_GIGAREC_RATIO || kind > SETTING_DVD_SPEED) return nullptr;
    return &catalogues[kind - SETTING_GIGAREC_RATIO];
}

}  // namespace

extern "C" {

KELMORA_API int get_number_of_settings(int kind) {
    const Catalogue *c = catalogue(kind);
    return c != nullptr ? c->count : -1;
}

KELMORA_API int index_to_setting(int kind, int position) {
    const int count = get_number_of_settings(kind);
    if (position < 0 || position >= count) return -1;
    const Catalogue *c = catalogue(kind);
    return c->values != nullptr ? c->values[position] : position;
}

KELMORA_API const char *setting_to_string(int kind, int value) {
    const Catalogue *c = catalogue(kind);
    if (c == nullptr || value < 0) return nullptr;
    if (c->values == nullptr) return value < c->text_count ? c->texts[value] : nullptr;
    for (int i = 0; i < c->count; ++i)
        if (c->values[i] == value) return c->texts[i];
    return nullptr;
}

KELMORA_API const char *index_to_string(int kind, int position) {
    return setting_to_string(kind, index_to_setting(kind, position));
}

}  // extern "C"
