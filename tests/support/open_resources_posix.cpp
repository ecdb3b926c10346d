#include <dirent.h>

#include "support/open_resources.h"

namespace testing_support {
namespace {

// The entries of a /proc folder, without "." and "..".
int CountEntries(const char* folder) {
    DIR* entries = opendir(folder);
    if (entries == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(entries)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(entries);
    return count;
}

}  // namespace

// Less the descriptor that lists them.
int OpenResourceCount() {
    return CountEntries("/proc/self/fd") - 1;
}

int ThreadCount() {
    return CountEntries("/proc/self/task");
}

}  // namespace testing_support
