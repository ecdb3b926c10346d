#include "baseline.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace bench {
namespace {

void SignalFd(int event) {
    const uint64_t one = 1;
    if (write(event, &one, sizeof one) < 0) {
    }
}

uint64_t TakeFd(int event) {
    uint64_t count = 0;
    if (read(event, &count, sizeof count) != sizeof count)
        return 0;
    return count;
}

}  // namespace

HandOverBaseline::HandOverBaseline() {
    for (int& event : events_)
        event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    worker_ = std::thread([this] { Drain(); });
}

HandOverBaseline::~HandOverBaseline() {
    SignalFd(events_[3]);
    worker_.join();
    for (int event : events_)
        close(event);
}

void HandOverBaseline::Push(const bowpad::MotionSample& sample) {
    motion_.Push(sample);
    SignalFd(events_[0]);
}

void HandOverBaseline::Push(const bowpad::TouchRecord& touch) {
    touches_.Push(touch);
    SignalFd(events_[1]);
}

void HandOverBaseline::Push(const bowpad::KeyRecord& key) {
    keys_.Push(key);
    SignalFd(events_[2]);
}

void HandOverBaseline::Drain() {
    bowpad::MotionSample sample;
    bowpad::TouchRecord touch;
    bowpad::KeyRecord key;
    for (;;) {
        pollfd ready[4];
        for (int i = 0; i < 4; ++i)
            ready[i] = {events_[i], POLLIN, 0};
        if (poll(ready, 4, -1) <= 0)
            continue;
        // Lowest signalled slot first, one slot per wake-up, as the module's worker does.
        int slot = 0;
        while (slot < 4 && (ready[slot].revents & POLLIN) == 0)
            ++slot;
        if (slot == 4 || TakeFd(events_[slot]) == 0)
            continue;
        switch (slot) {
            case 0:
                while (motion_.Pop(sample)) {
                }
                break;
            case 1:
                while (touches_.Pop(touch)) {
                }
                break;
            case 2:
                while (keys_.Pop(key)) {
                }
                break;
            default:
                return;
        }
    }
}

WakeAndSendBaseline::WakeAndSendBaseline(int socket, const char* text)
    : socket_(socket), text_(text) {
    event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    worker_ = std::thread([this] { Serve(); });
}

WakeAndSendBaseline::~WakeAndSendBaseline() {
    SignalFd(stop_);
    worker_.join();
    close(event_);
    close(stop_);
}

void WakeAndSendBaseline::Signal() {
    SignalFd(event_);
}

void WakeAndSendBaseline::Serve() {
    const size_t size = std::strlen(text_);
    for (;;) {
        pollfd ready[2] = {{event_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (poll(ready, 2, -1) <= 0)
            continue;
        if ((ready[0].revents & POLLIN) != 0) {
            // One packet per signal, however many came before this wake-up.
            for (uint64_t n = TakeFd(event_); n > 0; --n)
                send(socket_, text_, size, MSG_NOSIGNAL);
            continue;
        }
        if ((ready[1].revents & POLLIN) != 0)
            return;
    }
}

}  // namespace bench
