#include "layer_kit.h"

#include <cstdio>

namespace kelmora_kit {

std::string to_string(const Address &address) {
    // The uint8_t fields promote to int, so they print as decimal numbers.
    return std::to_string(address.ha) + ":" + std::to_string(address.target) + ":" + std::to_string(address.lun);
}

KELMORA_UNOPENED_DRIVE unopened_drive(const Address &address, const std::string &node, const std::string &problem) {
    KELMORA_UNOPENED_DRIVE entry{};
    entry.ha_id = address.ha;
    entry.target = address.target;
    entry.lun = address.lun;
    std::snprintf(entry.node, sizeof entry.node, "%s", node.c_str());
    std::snprintf(entry.problem, sizeof entry.problem, "%s", problem.c_str());
    return entry;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace kelmora_kit
