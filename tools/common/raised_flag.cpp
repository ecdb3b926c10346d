#include "common/raised_flag.h"

#include <algorithm>

namespace bowpad::tools {

long long SleepLimitNs(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero())
        return 0;
    return duration_cast<nanoseconds>(std::min<steady_clock::duration>(left, hours(24))).count();
}

}  // namespace bowpad::tools
