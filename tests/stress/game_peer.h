// A game for the stress tests, on a thread of the test: the client of the real FIFO library. It
// follows the module through restarts (reconnecting whenever the server goes), answers the
// scene request with the scene it is in, counts every message it receives by kind and keeps the
// malformed ones. In chaos mode it also changes scene, asks for everything the protocol knows,
// sends nonsense, and hangs up and comes back, at random moments.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stress/fifo_client.h"
#include "stress/game_messages.h"

namespace stress {

class GamePeer {
  public:
    // userInfo: the reply the module must send for the details it was given.
    GamePeer(const std::wstring& channel, const std::wstring& userInfo);
    ~GamePeer();  // stops the thread and hangs up
    GamePeer(const GamePeer&) = delete;
    GamePeer& operator=(const GamePeer&) = delete;

    bool Loaded() const { return fifo_.Loaded(); }
    void Start();
    void Stop();

    // The scene message the game announces at every connection and scene request.
    void SetScene(const std::wstring& message);
    void SetChaos(bool chaos) { chaos_.store(chaos); }
    // Asks the module for its device type at the next turn. The module answers after it has
    // handled all input queued before the request, so the answer marks what came before it.
    void RequestDeviceType() { deviceTypeRequests_.fetch_add(1); }

    uint64_t Received(MessageKind kind) const { return received_[static_cast<int>(kind)].load(); }
    uint64_t Connections() const { return connections_.load(); }
    uint64_t DeviceStatRequests() const { return deviceStatRequests_.load(); }
    uint64_t ReplyRequests() const { return replyRequests_.load(); }  // DeviceType, UserInfo
    std::vector<std::wstring> MalformedSamples();

  private:
    void Run();
    void Take();
    void ActAtRandom(uint32_t roll);
    void Send(const std::wstring& message) { fifo_.Write(message.c_str()); }

    const std::wstring channel_;
    const std::wstring userInfo_;
    FifoClient fifo_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> chaos_{false};
    std::atomic<uint64_t> received_[static_cast<int>(MessageKind::Count)] = {};
    std::atomic<uint64_t> connections_{0};
    std::atomic<uint64_t> deviceStatRequests_{0};
    std::atomic<uint64_t> replyRequests_{0};
    std::atomic<uint64_t> deviceTypeRequests_{0};  // asked for by the test, not yet sent
    std::mutex mutex_;                             // guards scene_ and malformed_
    std::wstring scene_ = L"Scene:Ready";
    std::vector<std::wstring> malformed_;
};

}  // namespace stress
