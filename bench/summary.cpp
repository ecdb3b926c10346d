// The order statistics of bench_clock.h, the same on every target.
#include <algorithm>

#include "bench_clock.h"

namespace bench {

Summary Summarise(std::vector<int64_t>& values) {
    Summary summary;
    summary.count = values.size();
    if (values.empty())
        return summary;
    std::sort(values.begin(), values.end());
    auto at = [&](double fraction) {
        size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
        return static_cast<double>(values[index]);
    };
    summary.p50 = at(0.50);
    summary.p99 = at(0.99);
    double sum = 0;
    for (int64_t value : values)
        sum += static_cast<double>(value);
    summary.mean = sum / static_cast<double>(values.size());
    return summary;
}

double MeanSpacingNs(const std::vector<int64_t>& times) {
    if (times.size() < 2)
        return 0;
    return static_cast<double>(times.back() - times.front()) /
           static_cast<double>(times.size() - 1);
}

}  // namespace bench
