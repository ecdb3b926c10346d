// Whether the game is on the module's channel. FifoInt.dll, loaded from where the module loads it
// (so the very library the module uses in this process), tells by the channel's name, without
// touching the module's events; a thread of its own looks a few times a second.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bowpad/fifo_api.h"
#include "platform/handle.h"

namespace bowpad::host {

class GamePresence {
  public:
    GamePresence() = default;
    ~GamePresence();  // stops
    GamePresence(const GamePresence&) = delete;
    GamePresence& operator=(const GamePresence&) = delete;

    // changed(true) when the game connects, changed(false) when it leaves, on the watching
    // thread; the first look is told either way. False when the library or its FifoPeerStatus
    // cannot be had: nothing is watched.
    bool Start(const std::wstring& library, const std::wstring& channel,
               std::function<void(bool present)> changed);
    void Stop();

  private:
    void Watch();

    platform::Handle library_ = nullptr;
    fifo::PeerStatusFn peerStatus_ = nullptr;
    std::wstring channel_;
    std::function<void(bool)> changed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace bowpad::host
