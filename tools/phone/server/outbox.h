// What waits to be written to the paired phone: at most one message of each kind behind the one
// being written. A newer scene, pong or shake stands in for one not written yet, and a vibration
// already waiting is as good as a second, so a page that sends but never reads costs a few
// messages, however long it goes on.
#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

namespace bowpad::phone {

enum class Outgoing { kScene, kVibration, kPong, kGame, kEnd, kShake };

class Outbox {
  public:
    // Queues message; true when nothing was being written, for the caller to start with it.
    bool Put(Outgoing kind, std::string message) {
        auto same = std::find_if(queue_.begin() + std::min<size_t>(queue_.size(), 1), queue_.end(),
                                 [&](const auto& queued) { return queued.first == kind; });
        if (same != queue_.end()) {
            same->second = std::move(message);
            return false;
        }
        queue_.emplace_back(kind, std::move(message));
        return queue_.size() == 1;
    }
    // The message being written; only while Size() is not zero.
    const std::string& Front() const { return queue_.front().second; }
    // The front one is written: true when another is to be written next.
    bool Pop() {
        queue_.pop_front();
        return !queue_.empty();
    }
    size_t Size() const { return queue_.size(); }

  private:
    std::deque<std::pair<Outgoing, std::string>> queue_;  // the front one is being written
};

}  // namespace bowpad::phone
