// What a layer of a real system knows beyond ASPI, set on the simulated
// layer for the binding's tests: the Python side reaches the simulated
// layer's C++ control interface through these plain C functions.
#include <cstdint>
#include <string>

#include "kelmora_sim.h"
#include "layer_kit.h"

using kelmora_sim::Address;
using kelmora_sim::Layer;

KELMORA_LAYER_EXPORT void kelmora_test_set_problem(const char *text) { Layer::instance().set_problem(text); }

KELMORA_LAYER_EXPORT void kelmora_test_add_unopened(int ha, int target, int lun, const char *node,
                                                    const char *problem) {
    Layer::instance().add_unopened(
        {static_cast<uint8_t>(ha), static_cast<uint8_t>(target), static_cast<uint8_t>(lun)}, node, problem);
}

// Read by the library at its next start-up.
KELMORA_LAYER_EXPORT void kelmora_test_set_max_transfer(int ha, uint32_t bytes) {
    Layer::instance().set_max_transfer(static_cast<uint8_t>(ha), bytes);
}
