// What the loaded layer knows beyond ASPI, handed on to the caller as the
// layer gives it: no command reaches a drive here.
#include <cstring>

#include "core/library_state.h"

using namespace kelmora;

extern "C" {

KELMORA_API int kelmora_layer_file(char *path, int size) {
    if (path == nullptr || size <= 0) return 0;
    path[0] = '\0';
    if (aspi_module == nullptr || !platform::module_file(aspi_module, path, static_cast<size_t>(size))) {
        path[0] = '\0';
        return 0;
    }
    return 1;
}

KELMORA_API const char *kelmora_layer_problem(void) {
    if (aspi.layer_problem == nullptr) return nullptr;
    const char *problem = aspi.layer_problem();
    return problem != nullptr && *problem != '\0' ? problem : nullptr;
}

KELMORA_API int kelmora_unopened_drives(KELMORA_UNOPENED_DRIVE *drives, int capacity) {
    if (aspi.unopened_drives == nullptr) return 0;
    if (drives == nullptr || capacity < 0) capacity = 0;
    const DWORD count = aspi.unopened_drives(drives, static_cast<DWORD>(capacity));
    // A layer's texts are cut where they would run past their fields.
    for (int i = 0; i < capacity && static_cast<DWORD>(i) < count; ++i) {
        drives[i].node[KELMORA_NODE_SIZE - 1] = '\0';
        drives[i].problem[KELMORA_PROBLEM_SIZE - 1] = '\0';
    }
    return count > KELMORA_MAX_DRIVES ? KELMORA_MAX_DRIVES : static_cast<int>(count);
}

KELMORA_API int kelmora_drive_node(DRIVE_STRUCT *drive, char *node, int size) {
    if (node == nullptr || size <= 0) return 0;
    node[0] = '\0';
    if (drive == nullptr || aspi.drive_node == nullptr) return 0;
    const DWORD length = aspi.drive_node(drive->ha_id, drive->target, drive->lun, node, static_cast<DWORD>(size));
    node[size - 1] = '\0';
    if (length == 0 || length >= static_cast<DWORD>(size)) {
        // No node, or one that does not fit: never a node cut short.
        node[0] = '\0';
        return 0;
    }
    return 1;
}

}
