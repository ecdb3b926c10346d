// The game's end of the channel: FifoInt.dll loaded at run time, connected as the client, the
// way a game connects to the module.
#pragma once

#include <string>

#include "bowpad/fifo_api.h"
#include "platform/handle.h"

namespace bowpad::loader {

class FifoClient {
  public:
    FifoClient() = default;
    ~FifoClient();  // stops a connection that is still open, then unloads
    FifoClient(const FifoClient&) = delete;
    FifoClient& operator=(const FifoClient&) = delete;

    // Loads the library and binds its entry points; false when either fails.
    bool Load(const std::wstring& path);
    bool Loaded() const { return stop_ != nullptr; }
    // Connects to the module's channel, waiting up to timeoutMs for it; false when it could not,
    // or when the library is not loaded or already connected.
    bool Connect(const std::wstring& channel, int timeoutMs);
    bool Connected() const { return fifo_ != nullptr; }
    // Ends the connection (FifoStop); the server sees its peer go.
    void Disconnect();

    platform::Handle StatusEvent() const { return statusEvent_; }
    platform::Handle ReadEvent() const { return readEvent_; }
    int Status() const { return status_(fifo_); }
    // One message into buffer (kReceiveBufferChars); false when there was none.
    bool Read(wchar_t* buffer) const { return read_(fifo_, buffer) == 1; }
    bool Write(const wchar_t* message) const { return write_(fifo_, message) == 1; }
    bool Write(const std::wstring& message) const { return Write(message.c_str()); }

    // Waits up to timeoutMs (-1: without limit) for one of the two events and takes its signal.
    enum class Event { Read, Status, Timeout };
    Event Wait(int timeoutMs);

  private:
    platform::Handle library_ = nullptr;
    fifo::StartFn clnStart_ = nullptr;
    fifo::ReadFn read_ = nullptr;
    fifo::WriteFn write_ = nullptr;
    fifo::StatusFn status_ = nullptr;
    fifo::StopFn stop_ = nullptr;
    void* fifo_ = nullptr;
    platform::Handle statusEvent_ = nullptr;
    platform::Handle readEvent_ = nullptr;
};

}  // namespace bowpad::loader
