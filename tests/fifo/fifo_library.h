// The project's FifoInt.dll, loaded from the bin directory as the module and the game load it,
// and one end of a channel opened through it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bowpad/fifo_api.h"
#include "platform/handle.h"

namespace fifotest {

class FifoLibrary {
  public:
    FifoLibrary();
    ~FifoLibrary();
    FifoLibrary(const FifoLibrary&) = delete;
    FifoLibrary& operator=(const FifoLibrary&) = delete;

    // True when the library loaded and all six entry points were found.
    bool Loaded() const { return bound_; }

    bowpad::fifo::StartFn svrStart = nullptr;
    bowpad::fifo::StartFn clnStart = nullptr;
    bowpad::fifo::ReadFn read = nullptr;
    bowpad::fifo::WriteFn write = nullptr;
    bowpad::fifo::StopFn stop = nullptr;
    bowpad::fifo::StatusFn status = nullptr;
    bowpad::fifo::PeerStatusFn peerStatus = nullptr;  // the host's, beside the six

  private:
    bowpad::platform::Handle library_ = nullptr;
    bool bound_ = false;
};

// Waits up to timeoutMs for the event and takes one of its signals.
bool WaitSignalled(void* event, int timeoutMs);

// What action wrote to the process's standard error, where the library says why a start failed.
template <typename Action>
std::string StandardErrorOf(Action action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
}

// A channel name no other run of the tests uses.
std::wstring UniqueChannelName();

// Linux: a fresh XDG_RUNTIME_DIR for the tests' sockets, removed again with everything in it.
// Windows has no such folder; there this does nothing.
class RuntimeDirectory {
  public:
    RuntimeDirectory();
    ~RuntimeDirectory();
    RuntimeDirectory(const RuntimeDirectory&) = delete;
    RuntimeDirectory& operator=(const RuntimeDirectory&) = delete;

    const std::string& Path() const { return path_; }
    // Where the library keeps its sockets: Path() + "/bowpad".
    std::string SocketDirectory() const { return path_ + "/bowpad"; }

  private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// One end of a channel: the server, or a client that connects within timeoutMs.
class Endpoint {
  public:
    enum class Role { Server, Client };
    Endpoint(FifoLibrary& library, Role role, const std::wstring& name, int timeoutMs = 2000);
    ~Endpoint() { Stop(); }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    bool Open() const { return fifo_ != nullptr; }
    void* Handle() const { return fifo_; }
    void* StatusEvent() const { return statusEvent_; }
    void* ReadEvent() const { return readEvent_; }

    int Status() { return library_.status(fifo_); }
    bool Write(const std::wstring& message) { return library_.write(fifo_, message.c_str()) == 1; }
    // Waits for the status event, then reports the status.
    std::optional<int> NextStatus(int timeoutMs = 5000);
    // Waits for the read event, then reads the message it announced.
    std::optional<std::wstring> Next(int timeoutMs = 5000);
    void Stop();

  private:
    FifoLibrary& library_;
    void* fifo_ = nullptr;
    void* statusEvent_ = nullptr;
    void* readEvent_ = nullptr;
};

}  // namespace fifotest
