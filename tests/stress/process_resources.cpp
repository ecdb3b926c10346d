#include "stress/process_resources.h"

#include <dirent.h>

#include "support/wait_for.h"

namespace stress {
namespace {

// Entries of a /proc directory, without "." and "..". The directory's own descriptor, open while
// it is listed, is not counted.
int CountEntries(const char* path, bool skipOwnDescriptor) {
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        ++count;
    }
    closedir(dir);
    return skipOwnDescriptor ? count - 1 : count;
}

}  // namespace

int OpenDescriptorCount() {
    return CountEntries("/proc/self/fd", true);
}
int ThreadCount() {
    return CountEntries("/proc/self/task", false);
}
int ThreadCountOnceSettledAt(int expected) {
    int count = ThreadCount();
    testing_support::WaitFor([&] { return (count = ThreadCount()) == expected; });
    return count;
}

}  // namespace stress
