#include "bench_clock.h"

#include <sys/prctl.h>
#include <time.h>

namespace bench {

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepUntilNs(int64_t deadline) {
    timespec at{static_cast<time_t>(deadline / 1000000000),
                static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

void SpinUntilNs(int64_t deadline) {
    while (NowNs() < deadline) {
    }
}

void TightenTimerSlack() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

}  // namespace bench
