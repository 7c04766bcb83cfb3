/*
 * Turns a device address into text and a hex digit into its value.
 */
#include "layer_kit.h"

namespace kelmora_kit {

std::string to_string(const Address &address) {
    // The uint8_t fields promote to int, so they print as decimal numbers.
    return std::to_string(address.ha) + ":" + std::to_string(address.target) + ":" + std::to_string(address.lun);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace kelmora_kit
