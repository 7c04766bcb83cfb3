/* A caller written in C: the header as C sees it, and a GET_DATA_STRUCT that
 * has no destructor, so its block goes back through kelmora_free. */
#include "kelmora.h"

int c_caller_current_profile(DRIVE_STRUCT *drive, int feature) {
    GET_DATA_STRUCT holder = {0, 0, 0};
    if (get_feature_ex(drive, feature, &holder) != 1) return -1;
    kelmora_free(holder.data);
    return holder.current_profile;
}
