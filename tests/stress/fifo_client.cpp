#include "stress/fifo_client.h"

#include <poll.h>
#include <stdint.h>
#include <unistd.h>

#include "support/test_paths.h"

namespace stress {
std::wstring RealFifoDirectory() {
    std::wstring bin = testing_support::BinDirectory();
    return bin.substr(0, bin.size() - 1);  // without the trailing separator
}

FifoClient::FifoClient() {
    Load(RealFifoDirectory() + L"/FifoInt.dll");
}

bool WaitForEvent(bowpad::platform::Handle event, int timeoutMs) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(event));
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0)
        return false;
    uint64_t value;
    return read(fd, &value, sizeof value) == sizeof value;
}

}  // namespace stress
