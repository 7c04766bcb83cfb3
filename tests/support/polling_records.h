// A polling caller's transcript, for measuring what a replay holds: two
// drives taking turns at TEST UNIT READY and an 8-byte GET EVENT STATUS
// NOTIFICATION.
#pragma once

#include <cstdint>
#include <string>

#include "transcript.h"

namespace kelmora_test {

// The header and device lines, then record_line(polling_record(n)) for n = 0, 1, ...
inline std::string polling_header() {
    namespace kt = kelmora_transcript;
    std::string text = kt::header_line({"libwnaspi32.so", {}, {}}) + "\n";
    for (uint8_t target : {0, 1}) text += kt::device_line({{0, target, 0}, 5, {}}) + "\n";
    return text;
}

inline kelmora_transcript::Record polling_record(uint32_t n) {
    namespace kt = kelmora_transcript;
    const uint8_t tur[6] = {0x00, 0, 0, 0, 0, 0};
    const uint8_t events[10] = {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 0x08, 0};
    const kelmora_kit::Address drive{0, static_cast<uint8_t>(n / 2 % 2), 0};
    kt::Record r = n % 2 == 0 ? kt::exec_request(drive, SRB_EVENT_NOTIFY, tur, sizeof tur, nullptr, 0)
                              : kt::exec_request(drive, SRB_DIR_IN | SRB_EVENT_NOTIFY, events, sizeof events, nullptr, 8);
    r.returned = SS_COMP;
    r.status = SS_COMP;
    if (r.length != 0) r.data_in = {0x00, 0x06, 0x04, 0x54, 0x00, 0x02, 0x00, 0x00};
    return r;
}

}  // namespace kelmora_test
