// How many files this process has open, as /proc/self/fd lists them: the
// leak checks count them before and after start-up, commands and release.
#pragma once

#include <dirent.h>

namespace kelmora_test {

inline int open_descriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count - 1;  // the folder's own
}

}  // namespace kelmora_test
