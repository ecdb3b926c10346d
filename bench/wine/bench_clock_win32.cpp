// bench_clock.h on Windows: QueryPerformanceCounter, which every process of the machine shares.
#include <windows.h>
// timeBeginPeriod, which WIN32_LEAN_AND_MEAN leaves out
#include <mmsystem.h>

#include "bench_clock.h"

namespace bench {
namespace {

constexpr int64_t kSleepMarginNs = 1500000;

int64_t Frequency() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    return frequency;
}

}  // namespace

int64_t NowNs() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const int64_t f = Frequency();
    return now.QuadPart / f * 1000000000 + now.QuadPart % f * 1000000000 / f;
}

// Windows sleeps in whole milliseconds: Sleep(1) while more than a millisecond and a half is
// left, then a spin to the deadline.
void SleepUntilNs(int64_t deadline) {
    while (deadline - NowNs() > kSleepMarginNs)
        Sleep(1);
    SpinUntilNs(deadline);
}

void SpinUntilNs(int64_t deadline) {
    while (NowNs() < deadline) {
    }
}

void TightenTimerSlack() {
    timeBeginPeriod(1);
}

}  // namespace bench
