#include "loader/fifo_client.h"

#include "platform/event.h"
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
    const platform::Handle events[2] = {readEvent_, statusEvent_};
    const int index = platform::WaitForAny(events, 2, timeoutMs);
    if (index == 0)
        return Event::Read;
    if (index == 1)
        return Event::Status;
    return Event::Timeout;  // also a wait that could not be made
}

}  // namespace bowpad::loader
