// Two start-ups through the SG_IO layer around a node whose open answers
// only after the first start-up stopped waiting for it: prints each
// start-up's drives by address, "0:2:0 0:3:0", one line each. Between them
// the layer is released and the hang file removed, so that the open answers
// while the layer is unloaded, and the program waits until it has.
//   sgio_late_open HANG_FILE
#include <unistd.h>

#include <cstdio>

#include "kelmora.h"

namespace {

void start_up() {
    DRIVE_STRUCT **drives = nullptr;
    int count = 0;
    init_kelmora(&drives, &count);
    for (int i = 0; i < count; ++i)
        std::printf("%s%u:%u:%u", i == 0 ? "" : " ", drives[i]->ha_id, drives[i]->target, drives[i]->lun);
    std::printf("\n");
    std::fflush(stdout);
    release_kelmora();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    start_up();
    if (unlink(argv[1]) != 0) return 2;
    usleep(500000);  // the stand-in looks for the file every 10 ms
    start_up();
    return 0;
}
