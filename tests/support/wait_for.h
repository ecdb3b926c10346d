#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

// Polls until predicate() holds or the bound has passed; returns its last value.
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    while (!predicate()) {
        if (Clock::now() > deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing_support
