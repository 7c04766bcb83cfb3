/* A C program of the build tree, with nothing but the library: start-up
 * finds the SG_IO layer beside the library by itself and keeps it, whatever
 * drives this machine has. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kelmora.h"

int main(void) {
    DRIVE_STRUCT **drives = NULL;
    int count = 0;
    char used[PATH_MAX], expected[PATH_MAX], layer[PATH_MAX];
    if (!init_kelmora(&drives, &count)) {
        fputs("sgio_beside_library: start-up found no ASPI layer\n", stderr);
        return 1;
    }
    if (!kelmora_layer_file(layer, sizeof layer) || realpath(layer, used) == NULL ||
        realpath(KELMORA_LIBRARY_DIR "/libwnaspi32.so", expected) == NULL || strcmp(used, expected) != 0) {
        fprintf(stderr, "sgio_beside_library: start-up kept \"%s\", not the SG_IO layer beside the library\n", layer);
        return 1;
    }
    printf("sgio_beside_library: %s, %d drive%s\n", layer, count, count == 1 ? "" : "s");
    release_kelmora();
    return 0;
}
