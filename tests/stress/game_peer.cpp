#include "stress/game_peer.h"

#include <chrono>
#include <random>

#include "bowpad/fifo_api.h"

namespace stress {
namespace {

constexpr int kConnectTimeoutMs = 200;
constexpr int kWaitMs = 2;
constexpr size_t kMalformedKept = 20;

const wchar_t* const kScenes[] = {L"Scene:Menu",  L"Scene:UserReady", L"Scene:Ready",
                                  L"Scene:Lift",  L"Scene:Target",    L"Scene:NoAct",
                                  L"Scene:Shake", L"Scene:Start",     L"Scene:Lift:7"};
const wchar_t* const kNonsense[] = {L"",           L":::",           L"Scene",
                                    L"scene:Lift", L"Vibration:300", L"ReadyOrNot"};

}  // namespace

GamePeer::GamePeer(const std::wstring& channel, const std::wstring& userInfo)
    : channel_(channel), userInfo_(userInfo) {}

GamePeer::~GamePeer() {
    Stop();
}

void GamePeer::Start() {
    thread_ = std::thread([this] { Run(); });
}

void GamePeer::Stop() {
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
    fifo_.Disconnect();
}

void GamePeer::SetScene(const std::wstring& message) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        scene_ = message;
    }
    // Sent from the peer's own thread at its next turn: the connection belongs to it.
}

std::vector<std::wstring> GamePeer::MalformedSamples() {
    std::lock_guard<std::mutex> guard(mutex_);
    return malformed_;
}

void GamePeer::Run() {
    std::mt19937 random(12345);
    std::wstring announced;
    auto nextAct = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        if (!fifo_.Connected()) {
            if (!fifo_.Connect(channel_.c_str(), kConnectTimeoutMs))
                continue;
            connections_.fetch_add(1);
            announced.clear();
        }
        std::wstring scene;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            scene = scene_;
        }
        if (scene != announced) {
            Send(scene);
            announced = scene;
        }
        for (; deviceTypeRequests_.load() > 0; deviceTypeRequests_.fetch_sub(1))
            Send(L"DeviceType");
        if (WaitForEvent(fifo_.ReadEvent(), kWaitMs))
            Take();
        if (WaitForEvent(fifo_.StatusEvent(), 0) &&
            fifo_.Status() == bowpad::fifo::kStatusPeerGone) {
            // The module stopped: its messages still pending are read, then the next start waits.
            while (WaitForEvent(fifo_.ReadEvent(), 0))
                Take();
            fifo_.Disconnect();
            continue;
        }
        if (chaos_.load() && std::chrono::steady_clock::now() >= nextAct) {
            ActAtRandom(random());
            nextAct =
                std::chrono::steady_clock::now() + std::chrono::microseconds(50 + random() % 500);
        }
    }
}

void GamePeer::Take() {
    wchar_t buffer[bowpad::fifo::kReceiveBufferChars];
    if (!fifo_.Read(buffer))
        return;
    const std::wstring message(buffer);
    const MessageKind kind = ClassifyMessage(message, userInfo_);
    received_[static_cast<int>(kind)].fetch_add(1);
    if (kind == MessageKind::RequestScene) {
        std::lock_guard<std::mutex> guard(mutex_);
        Send(scene_);
    }
    if (kind == MessageKind::Malformed) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (malformed_.size() < kMalformedKept)
            malformed_.push_back(message.substr(0, 300));
    }
}

void GamePeer::ActAtRandom(uint32_t roll) {
    switch (roll % 16) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            SetScene(kScenes[(roll / 16) % (sizeof kScenes / sizeof kScenes[0])]);
            return;
        case 6:
            deviceStatRequests_.fetch_add(1);
            Send(L"DeviceStat");
            return;
        case 7:
            replyRequests_.fetch_add(1);
            Send(L"DeviceType");
            return;
        case 8:
            replyRequests_.fetch_add(1);
            Send(L"UserInfo");
            return;
        case 9:
            Send(L"Vibration");
            return;
        case 10:
            Send(L"CloseGame");
            return;
        case 11:
            Send(kNonsense[(roll / 16) % (sizeof kNonsense / sizeof kNonsense[0])]);
            return;
        case 12:
            // The longest message there is, and one more, which the library refuses.
            Send(L"Scene:" + std::wstring(bowpad::fifo::kMaxMessageChars - 6, L'x'));
            Send(std::wstring(bowpad::fifo::kMaxMessageChars + 1, L'y'));
            return;
        case 13:
            // Hangs up; the next turn connects again.
            fifo_.Disconnect();
            return;
        default:
            return;
    }
}

}  // namespace stress
