#include <dirent.h>

#include "support/open_resources.h"

namespace testing_support {

// The descriptors listed in /proc/self/fd, less the one that lists them.
int OpenResourceCount() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(fds);
    return count - 1;
}

}  // namespace testing_support
