#pragma once

#include <dirent.h>

namespace Pravio::Bench {

// How many threads this process runs, as /proc/self/task lists them (0 if it cannot be read).
inline long threadCount() {
    long count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(tasks);
    }
    return count;
}

}  // namespace Pravio::Bench
