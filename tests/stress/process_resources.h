// The threads the process has (its descriptors: support/open_resources.h). A module that stops
// cleanly gives back every thread that its start took.
#pragma once

namespace stress {

int ThreadCount();
// The thread count once it is back to expected, or after a generous wait the count then. A
// thread that was joined may still be listed for a moment: the kernel wakes the joiner before it
// takes the thread's entry away.
int ThreadCountOnceSettledAt(int expected);

}  // namespace stress
