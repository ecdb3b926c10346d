// A flag that stays raised once raised, which a thread can sleep on.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>

namespace bowpad::tools {

// A flag that stays raised once raised, which a thread can sleep on. Raise is safe in a signal
// handler, so that an interrupt wakes a sleeper at once instead of being looked for.
class RaisedFlag {
  public:
    RaisedFlag();
    ~RaisedFlag();
    RaisedFlag(const RaisedFlag&) = delete;
    RaisedFlag& operator=(const RaisedFlag&) = delete;

    void Raise();
    // Sleeps until one of the flags (at most three) is raised or the deadline has passed.
    static void SleepUntilAny(std::initializer_list<const RaisedFlag*> flags,
                              std::chrono::steady_clock::time_point deadline);

  private:
    struct Waitable;  // what the OS's wait sees raised, made by each OS's file
    std::unique_ptr<Waitable> waitable_;
};

// Nanoseconds from now to the deadline, none if it has passed, a day at the most (the caller
// looks at the clock again and sleeps on for a deadline further out).
long long SleepLimitNs(std::chrono::steady_clock::time_point deadline);

}  // namespace bowpad::tools
