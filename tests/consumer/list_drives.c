/* A drive tool's smallest program, built outside the kelmora tree against an
 * installed kelmora: it lists the drives with their disc types. C only: the
 * header alone must be enough. */
#include <kelmora.h>
#include <stdio.h>

int main(void) {
    DRIVE_STRUCT **drives;
    int count;
    if (!init_kelmora(&drives, &count)) {
        fputs("list_drives: no ASPI layer\n", stderr);
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        const DRIVE_STRUCT *drive = drives[i];
        int disc_type = -1;
        if (!determine_disc_type(drives[i], &disc_type, NULL, NULL))
            printf("%d %u:%u:%u %s|%s|%s failed: %s\n", i, drive->ha_id, drive->target, drive->lun,
                   drive->vendor, drive->product, drive->revision,
                   drive_sense_area_to_string(drives[i]));
        else
            printf("%d %u:%u:%u %s|%s|%s disc type %d\n", i, drive->ha_id, drive->target, drive->lun,
                   drive->vendor, drive->product, drive->revision, disc_type);
    }
    return 0;
}
