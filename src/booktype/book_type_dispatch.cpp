// Book type without knowing the drive's maker: each maker's commands are
// tried in turn until a drive takes them. Another maker's drive rejects a
// vendor command it does not know, so the order here is the order in which
// the makers' commands reach the drive.
#include "kelmora.h"

extern "C" {

KELMORA_API int get_bitset_temporary(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                     int *plus_rw) {
    return lg_get_bitset(drive, plus_r, plus_r_dl, plus_rw) ||
                   nec_get_bitset_temporary(drive, plus_r, plus_r_dl, plus_rw)
               ? 1
               : 0;
}

// NEC drives answer here with the temporary setting where they keep one.
KELMORA_API int get_bitset_permanent(DRIVE_STRUCT *drive, int *plus_r, int *plus_r_dl,
                                     int *plus_rw) {
    return plextor_get_bitset(drive, plus_r, plus_r_dl, plus_rw) ||
                   nec_get_bitset(drive, plus_r, plus_r_dl, plus_rw) ||
                   benq_get_bitset(drive, plus_r, plus_r_dl, plus_rw)
               ? 1
               : 0;
}

KELMORA_API int set_bitset_temporary(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw) {
    return lg_set_bitset(drive, plus_r, plus_r_dl, plus_rw) ||
                   nec_set_bitset_temporary(drive, plus_r, plus_r_dl, plus_rw)
               ? 1
               : 0;
}

// NEC drives are set through their temporary setting here too; the
// permanent one is left to nec_set_bitset_permanent.
KELMORA_API int set_bitset_permanent(DRIVE_STRUCT *drive, int plus_r, int plus_r_dl, int plus_rw) {
    return plextor_set_bitset(drive, plus_r, plus_r_dl, plus_rw) ||
                   benq_set_bitset(drive, plus_r, plus_r_dl, plus_rw) ||
                   nec_set_bitset_temporary(drive, plus_r, plus_r_dl, plus_rw)
               ? 1
               : 0;
}
}
