// What the SG_IO layer says of its adapters: one line per adapter from its
// SC_HA_INQUIRY ("adapter 0 of 1: mask 0x01FF, residual 0x02, targets 16,
// largest 65536"), then one per drive the library found with the largest
// transfer kelmora_max_transfer gives for it ("drive 0:2:0: 65536").
//   sgio_adapter_inquiry LAYER
#include <dlfcn.h>

#include <cstdio>

#include "kelmora.h"
#include "kelmora_aspi.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    DRIVE_STRUCT **drives = nullptr;
    int count = 0;
    if (!init_kelmora(&drives, &count)) return 1;
    // The module the library loaded, asked directly.
    void *layer = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
    if (layer == nullptr) return 1;
    const auto send = reinterpret_cast<SendASPI32Command_t>(dlsym(layer, "SendASPI32Command"));
    for (unsigned ha = 0, adapters = 1; ha < adapters; ++ha) {
        SRB_HAInquiry inquiry{};
        inquiry.SRB_Cmd = SC_HA_INQUIRY;
        inquiry.SRB_HaId = static_cast<BYTE>(ha);
        if (send(&inquiry) != SS_COMP) return 1;
        adapters = inquiry.HA_Count;
        const BYTE *unique = inquiry.HA_Unique;
        std::printf("adapter %u of %u: mask 0x%04X, residual 0x%02X, targets %u, largest %lu\n", ha, adapters,
                    unsigned(unique[0] | unique[1] << 8), unique[2], unique[3],
                    static_cast<unsigned long>(unique[4] | unique[5] << 8 | unique[6] << 16 |
                                               static_cast<unsigned long>(unique[7]) << 24));
    }
    for (int i = 0; i < count; ++i)
        std::printf("drive %u:%u:%u: %lu\n", drives[i]->ha_id, drives[i]->target, drives[i]->lun,
                    static_cast<unsigned long>(kelmora_max_transfer(drives[i])));
    dlclose(layer);
    release_kelmora();
    return 0;
}
