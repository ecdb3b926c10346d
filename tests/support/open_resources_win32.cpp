#include <windows.h>

#include "support/open_resources.h"

namespace testing_support {
namespace {

// Windows hands out the lowest free handle values first, and no test holds this many.
constexpr ULONG_PTR kHandleValueLimit = 4 * 8192;

}  // namespace

// Wine's GetProcessHandleCount reports 0 whatever is open, so every handle value is asked after in
// turn.
int OpenResourceCount() {
    int count = 0;
    for (ULONG_PTR value = 4; value < kHandleValueLimit; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

}  // namespace testing_support
