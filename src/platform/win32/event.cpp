#include "platform/event.h"

#include <windows.h>

#include <climits>

namespace bowpad::platform {

Handle CreateAutoResetEvent() {
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// A semaphore counts: each release adds one, each satisfied wait takes one.
Handle CreateCountingEvent() {
    return CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
}

void SignalEvent(Handle event) {
    if (event == nullptr)
        return;
    // An event answers SetEvent; a semaphore refuses it and takes a release instead.
    if (!SetEvent(event))
        ReleaseSemaphore(event, 1, nullptr);
}

void CloseEvent(Handle event) {
    if (event != nullptr)
        CloseHandle(event);
}

int WaitForAny(const Handle* handles, int count) {
    return WaitForAny(handles, count, -1);
}

int WaitForAny(const Handle* handles, int count, int timeoutMs) {
    if (count <= 0 || count > kMaxWaitHandles)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (handles[i] == nullptr)
            return -1;
    }
    // Reports the lowest signalled handle and takes only its signal.
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE,
                                          timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (result < WAIT_OBJECT_0 + static_cast<DWORD>(count)) {
        return static_cast<int>(result - WAIT_OBJECT_0);
    }
    return result == WAIT_TIMEOUT ? kWaitTimedOut : -1;
}

}  // namespace bowpad::platform
