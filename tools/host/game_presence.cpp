#include "host/game_presence.h"

#include <chrono>
#include <optional>

#include "platform/library.h"

namespace bowpad::host {
namespace {

constexpr auto kLookEvery = std::chrono::milliseconds(200);

}  // namespace

GamePresence::~GamePresence() {
    Stop();
    platform::CloseLibrary(library_);
}

bool GamePresence::Start(const std::wstring& library, const std::wstring& channel,
                         std::function<void(bool present)> changed) {
    library_ = platform::OpenLibrary(library.c_str());
    if (library_ == nullptr || !platform::LookupFunction(library_, "FifoPeerStatus", peerStatus_))
        return false;
    channel_ = channel;
    changed_ = std::move(changed);
    thread_ = std::thread([this] { Watch(); });
    return true;
}

void GamePresence::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// The first look is told too: a page that joins before any game is there must not be shown the
// scene of a game from before.
void GamePresence::Watch() {
    std::optional<bool> present;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, present ? kLookEvery : std::chrono::milliseconds(0),
                           [this] { return stopping_; })) {
        const bool now = peerStatus_(channel_.c_str()) == fifo::kStatusConnected;
        if (now == present)
            continue;
        present = now;
        lock.unlock();
        changed_(now);
        lock.lock();
    }
}

}  // namespace bowpad::host
