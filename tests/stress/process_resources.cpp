#include "stress/process_resources.h"

#include <dirent.h>

#include "support/wait_for.h"

namespace stress {

// The entries of /proc/self/task, without "." and "..".
int ThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(tasks);
    return count;
}

int ThreadCountOnceSettledAt(int expected) {
    int count = ThreadCount();
    testing_support::WaitFor([&] { return (count = ThreadCount()) == expected; });
    return count;
}

}  // namespace stress
