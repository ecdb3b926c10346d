#include "stress/process_resources.h"

#include "support/open_resources.h"
#include "support/wait_for.h"

namespace stress {

int ThreadCountOnceSettledAt(int expected) {
    using testing_support::ThreadCount;
    int count = ThreadCount();
    testing_support::WaitFor([&] { return (count = ThreadCount()) == expected; });
    return count;
}

}  // namespace stress
