#include <windows.h>

#include "common/raised_flag.h"

namespace bowpad::tools {

RaisedFlag::RaisedFlag() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

RaisedFlag::~RaisedFlag() {
    if (event_ != nullptr)
        CloseHandle(event_);
}

void RaisedFlag::Raise() {
    SetEvent(event_);
}

void RaisedFlag::SleepUntilAny(std::initializer_list<const RaisedFlag*> flags,
                               std::chrono::steady_clock::time_point deadline) {
    const DWORD ms = static_cast<DWORD>((SleepLimitNs(deadline) + 999999) / 1000000);
    HANDLE events[3];
    DWORD count = 0;
    for (const RaisedFlag* flag : flags) {
        if (count < 3)
            events[count++] = flag->event_;
    }
    WaitForMultipleObjects(count, events, FALSE, ms);
}

}  // namespace bowpad::tools
