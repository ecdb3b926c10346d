// What the process holds open of the system's resources: its file descriptors on Linux, its
// handles on Windows. A channel or a module that stops cleanly gives back all that it took.
#pragma once

namespace testing_support {

// How many are open now; only differences between two counts mean anything.
int OpenResourceCount();

#if !defined(_WIN32)
// The process's threads now (Linux).
int ThreadCount();
#endif

}  // namespace testing_support
