// Every connection of the server that is open, HTTP or the phone's socket, so that the server's
// shutdown can close them all while what they refer to is still there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace bowpad::phone {

class OpenConnections {
  public:
    using Id = uint64_t;  // 0 is never handed out
    using Close = std::function<void()>;

    // Opens the account of one connection; close ends it (it may be called after the connection
    // has gone, and must then do nothing).
    Id Add(Close close) {
        const Id id = next_++;
        open_.emplace(id, std::move(close));
        return id;
    }
    // The connection is gone. Unknown ids are ignored.
    void Remove(Id id) { open_.erase(id); }
    // Closes every connection that is open, each once; the account is empty after.
    void CloseAll() {
        std::map<Id, Close> closing;
        closing.swap(open_);
        for (auto& [id, close] : closing)
            close();
    }
    size_t Count() const { return open_.size(); }

  private:
    Id next_ = 1;
    std::map<Id, Close> open_;
};

}  // namespace bowpad::phone
