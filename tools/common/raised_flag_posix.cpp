#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "common/raised_flag.h"

namespace bowpad::tools {

struct RaisedFlag::Waitable {
    int pipe[2] = {-1, -1};  // readable once raised: its byte is never read
};

RaisedFlag::RaisedFlag() : waitable_(std::make_unique<Waitable>()) {
    if (pipe2(waitable_->pipe, O_CLOEXEC) != 0)
        waitable_->pipe[0] = waitable_->pipe[1] = -1;
}

RaisedFlag::~RaisedFlag() {
    for (int fd : waitable_->pipe) {
        if (fd >= 0)
            close(fd);
    }
}

void RaisedFlag::Raise() {
    const char raised = 1;
    if (write(waitable_->pipe[1], &raised, 1) < 0) {
        // Raised before, with the pipe full of it, or never opened: nothing more to do.
    }
}

void RaisedFlag::SleepUntilAny(std::initializer_list<const RaisedFlag*> flags,
                               std::chrono::steady_clock::time_point deadline) {
    pollfd ready[3];
    nfds_t count = 0;
    for (const RaisedFlag* flag : flags) {
        if (count < 3)
            ready[count++] = {flag->waitable_->pipe[0], POLLIN, 0};
    }
    const long long ns = SleepLimitNs(deadline);
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    ppoll(ready, count, &timeout, nullptr);
}

}  // namespace bowpad::tools
