// An ASPI adapter's inquiry carries the largest transfer it takes in one
// command (HA_Unique bytes 4-7, little-endian, 0 where it does not say): a
// caller that splits its reads by it never has one refused as too large.
#include "core/max_transfer.h"

#include <cstdint>

#include "core/library_state.h"

namespace kelmora {

namespace {

constexpr int adapter_ids = 256;
uint32_t largest[adapter_ids];

// The request block outlives every start-up: a layer that answers SS_PENDING
// may still write it, so after that it is never handed out again.
SRB_HAInquiry inquiry;
bool inquiry_held = false;

uint32_t read_le32(const BYTE *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void learn_max_transfers(int adapters) {
    for (uint32_t &bytes : largest) bytes = 0;
    for (int ha = 0; ha < adapters && ha < adapter_ids && !inquiry_held; ++ha) {
        inquiry = SRB_HAInquiry{};
        inquiry.SRB_Cmd = SC_HA_INQUIRY;
        inquiry.SRB_HaId = static_cast<BYTE>(ha);
        const DWORD returned = aspi.send_command(&inquiry);
        inquiry_held = returned == SS_PENDING;
        if (returned == SS_COMP && inquiry.SRB_Status == SS_COMP) largest[ha] = read_le32(inquiry.HA_Unique + 4);
    }
}

}  // namespace kelmora

using namespace kelmora;

extern "C" KELMORA_API uint32_t kelmora_max_transfer(DRIVE_STRUCT *drive) {
    if (drive == nullptr || aspi.send_command == nullptr) return 0;
    return largest[drive->ha_id];
}
