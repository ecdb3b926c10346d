#include <windows.h>

#include "common/raised_flag.h"

namespace bowpad::tools {

struct RaisedFlag::Waitable {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: stays raised
};

RaisedFlag::RaisedFlag() : waitable_(std::make_unique<Waitable>()) {}

RaisedFlag::~RaisedFlag() {
    if (waitable_->event != nullptr)
        CloseHandle(waitable_->event);
}

void RaisedFlag::Raise() {
    SetEvent(waitable_->event);
}

void RaisedFlag::SleepUntilAny(std::initializer_list<const RaisedFlag*> flags,
                               std::chrono::steady_clock::time_point deadline) {
    const DWORD ms = static_cast<DWORD>((SleepLimitNs(deadline) + 999999) / 1000000);
    HANDLE events[3];
    DWORD count = 0;
    for (const RaisedFlag* flag : flags) {
        if (count < 3)
            events[count++] = flag->waitable_->event;
    }
    WaitForMultipleObjects(count, events, FALSE, ms);
}

}  // namespace bowpad::tools
