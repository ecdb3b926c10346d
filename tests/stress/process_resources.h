// A module that stops cleanly gives back every thread that its start took (the count:
// support/open_resources.h).
#pragma once

namespace stress {

// The thread count once it is back to expected, or after a generous wait the count then. A
// thread that was joined may still be listed for a moment: the kernel wakes the joiner before it
// takes the thread's entry away.
int ThreadCountOnceSettledAt(int expected);

}  // namespace stress
