#include "platform/event.h"

#include "platform/posix/descriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace bowpad::platform {
namespace {

int ToDescriptor(Handle handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

Handle CreateEventDescriptor(int flags) {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | flags);
    if (fd < 0)
        return nullptr;
    fd = MoveAboveStandardStreams(fd);
    if (fd < 0)
        return nullptr;
    return reinterpret_cast<Handle>(static_cast<intptr_t>(fd));
}

}  // namespace

int MoveAboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

Handle CreateAutoResetEvent() {
    return CreateEventDescriptor(0);
}
Handle CreateCountingEvent() {
    return CreateEventDescriptor(EFD_SEMAPHORE);
}

void SignalEvent(Handle event) {
    if (event == nullptr)
        return;
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = write(ToDescriptor(event), &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void CloseEvent(Handle event) {
    if (event == nullptr)
        return;
    close(ToDescriptor(event));
}

int WaitForAny(const Handle* handles, int count) {
    return WaitForAny(handles, count, -1);
}

int WaitForAny(const Handle* handles, int count, int timeoutMs) {
    if (count <= 0 || count > kMaxWaitHandles)
        return -1;
    pollfd fds[kMaxWaitHandles];
    for (int i = 0; i < count; ++i) {
        if (handles[i] == nullptr)
            return -1;
        fds[i] = {ToDescriptor(handles[i]), POLLIN, 0};
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A wait woken early (a signal, a signal another waiter took) waits on for what is left.
        int left = -1;
        if (timeoutMs >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            left = rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
        }
        int ready = poll(fds, static_cast<nfds_t>(count), left);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0)
            return kWaitTimedOut;
        for (int i = 0; i < count; ++i) {
            if ((fds[i].revents & (POLLERR | POLLNVAL)) != 0)
                return -1;
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            // Clears an event, or takes one from a semaphore count. EAGAIN: another waiter
            // took it first.
            uint64_t value;
            if (read(fds[i].fd, &value, sizeof value) == sizeof value)
                return i;
        }
    }
}

}  // namespace bowpad::platform
