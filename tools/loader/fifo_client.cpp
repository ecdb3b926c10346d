#include "loader/fifo_client.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <unistd.h>
#endif

#include "platform/library.h"

namespace bowpad::loader {

FifoClient::~FifoClient() {
    Disconnect();
    platform::CloseLibrary(library_);
}

bool FifoClient::Load(const std::wstring& path) {
    library_ = platform::OpenLibrary(path.c_str());
    if (library_ == nullptr)
        return false;
    // FifoStop last: Loaded() holds only when every entry point was found.
    return platform::LookupFunction(library_, "FifoClnStart", clnStart_) &&
           platform::LookupFunction(library_, "FifoRead", read_) &&
           platform::LookupFunction(library_, "FifoWrite", write_) &&
           platform::LookupFunction(library_, "FifoStatus", status_) &&
           platform::LookupFunction(library_, "FifoStop", stop_);
}

bool FifoClient::Connect(const std::wstring& channel, int timeoutMs) {
    if (!Loaded() || fifo_ != nullptr)
        return false;
    fifo_ = clnStart_(channel.c_str(), timeoutMs, &statusEvent_, &readEvent_);
    return fifo_ != nullptr;
}

void FifoClient::Disconnect() {
    if (fifo_ != nullptr)
        stop_(fifo_);
    fifo_ = nullptr;
    statusEvent_ = nullptr;
    readEvent_ = nullptr;
}

// The read event first: messages that came before the module went are still shown.
FifoClient::Event FifoClient::Wait(int timeoutMs) {
#if defined(_WIN32)
    HANDLE events[2] = {readEvent_, statusEvent_};
    DWORD result = WaitForMultipleObjects(2, events, FALSE,
                                          timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (result == WAIT_OBJECT_0)
        return Event::Read;
    if (result == WAIT_OBJECT_0 + 1)
        return Event::Status;
    return Event::Timeout;
#else
    auto fd = [](void* event) { return static_cast<int>(reinterpret_cast<intptr_t>(event)); };
    pollfd events[2] = {{fd(readEvent_), POLLIN, 0}, {fd(statusEvent_), POLLIN, 0}};
    for (;;) {
        int ready = poll(events, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Event::Timeout;
        for (int i = 0; i < 2; ++i) {
            uint64_t count;
            if ((events[i].revents & POLLIN) != 0 && read(events[i].fd, &count, sizeof count) > 0) {
                return i == 0 ? Event::Read : Event::Status;
            }
        }
    }
#endif
}

}  // namespace bowpad::loader
