#include "game_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench_clock.h"
#include "platform/utf8.h"
#include "stress/fifo_client.h"
#include "stress/game_messages.h"

namespace bench {
namespace {

int EventDescriptor(bowpad::platform::Handle event) {
    return static_cast<int>(reinterpret_cast<intptr_t>(event));
}

void ReportLine(const char* line) {
    std::string text = std::string(line) + "\n";
    if (write(3, text.data(), text.size()) < 0)
        std::_Exit(3);
}

// Reads what the module sent: stamps each angle; answers the scene request with Target, the
// scene in which every sample becomes one angle.
void TakeMessage(const stress::FifoClient& fifo, PeerShared& shared) {
    wchar_t message[bowpad::fifo::kReceiveBufferChars];
    if (!fifo.Read(message))
        return;
    const int64_t now = NowNs();
    const std::wstring text(message);
    switch (stress::ClassifyMessage(text, L"")) {
        case stress::MessageKind::Angle:
            StampReceipt(shared.angles, shared.angleStamps, now);
            return;
        case stress::MessageKind::Shoot:
            StampReceipt(shared.shoots, shared.shootStamps, now);
            return;
        case stress::MessageKind::RequestScene:
            fifo.Write(L"Scene:Target");
            shared.others.fetch_add(1);
            return;
        case stress::MessageKind::Malformed:
            // The empty user details make the reply "UserInfo:" and three tabs.
            if (text != L"UserInfo:\t\t\t")
                shared.malformed.fetch_add(1);
            return;
        default:
            shared.others.fetch_add(1);
            return;
    }
}

// A page's keep-alive, forwarded by a floor server, stands for no input and is not stamped.
void TakeRawPacket(int socket, PeerShared& shared) {
    char packet[4096];
    const ssize_t size = recv(socket, packet, sizeof packet, MSG_DONTWAIT);
    if (size <= 0)
        return;
    const int64_t now = NowNs();
    constexpr std::string_view kAlive = "{\"alive\"";
    if (std::string_view(packet, static_cast<size_t>(size)).substr(0, kAlive.size()) == kAlive)
        return;
    StampReceipt(shared.raw, shared.rawStamps, now);
}

void WriteVibrations(int event, const stress::FifoClient& fifo, int socket, PeerShared& shared) {
    uint64_t requests = 0;
    if (read(event, &requests, sizeof requests) != sizeof requests)
        return;
    constexpr char kText[] = "Vibration:300";
    for (; requests > 0; --requests) {
        StampReceipt(shared.vibrations, shared.vibrationStamps, NowNs());
        if (shared.vibrationRoute.load() == VibrationRoute::Raw) {
            send(socket, kText, sizeof kText - 1, MSG_NOSIGNAL);
        } else {
            fifo.Write(L"Vibration:300");
        }
    }
}

}  // namespace

bool GamePeer::Start(const std::wstring& channelName) {
    const int memory = memfd_create("bowpad-bench-peer", 0);  // inherited by the peer
    if (memory < 0 || ftruncate(memory, sizeof(PeerShared)) != 0)
        return false;
    void* mapped = mmap(nullptr, sizeof(PeerShared), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (mapped == MAP_FAILED)
        return false;
    shared_ = new (mapped) PeerShared();

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
        return false;
    rawSocket_ = pair[0];
    vibrateEvent_ = eventfd(0, 0);  // inherited by the peer
    if (vibrateEvent_ < 0)
        return false;
    char name[1024];
    bowpad::platform::WideToUtf8(channelName.c_str(), name, sizeof name);
    child_ = std::make_unique<stress::BackgroundChild>(
        std::vector<std::string>{kGamePeerFlag, name, std::to_string(memory),
                                 std::to_string(pair[1]), std::to_string(vibrateEvent_)});
    close(pair[1]);
    close(memory);
    return child_->Started() && child_->ReadReportLine() == "connected";
}

GamePeer::~GamePeer() {
    if (shared_ != nullptr)
        shared_->stop.store(1);
    if (child_)
        child_->Wait();
    if (rawSocket_ >= 0)
        close(rawSocket_);
    if (vibrateEvent_ >= 0)
        close(vibrateEvent_);
}

void GamePeer::RequestVibration(VibrationRoute route) {
    shared_->vibrationRoute.store(route);
    const uint64_t one = 1;
    if (write(vibrateEvent_, &one, sizeof one) < 0) {
    }
}

int RunGamePeer(int argc, char** argv) {
    if (argc < 6)
        return 2;
    wchar_t channel[1024];
    if (bowpad::platform::Utf8ToWide(argv[2], std::strlen(argv[2]), channel, 1024) < 0)
        return 2;
    const int memory = std::atoi(argv[3]);
    const int socket = std::atoi(argv[4]);
    const int vibrate = std::atoi(argv[5]);
    void* mapped = mmap(nullptr, sizeof(PeerShared), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (mapped == MAP_FAILED)
        return 2;
    PeerShared& shared = *static_cast<PeerShared*>(mapped);

    stress::FifoClient fifo;
    if (!fifo.Loaded() || !fifo.Connect(channel, 5000)) {
        ReportLine("no connection");
        return 1;
    }
    fifo.Write(L"Scene:Target");
    ReportLine("connected");
    while (shared.stop.load() == 0) {
        pollfd ready[3] = {{EventDescriptor(fifo.ReadEvent()), POLLIN, 0},
                           {socket, POLLIN, 0},
                           {vibrate, POLLIN, 0}};
        if (poll(ready, 3, 100) <= 0)
            continue;
        if ((ready[0].revents & POLLIN) != 0) {
            uint64_t one;
            if (read(ready[0].fd, &one, sizeof one) == sizeof one)
                TakeMessage(fifo, shared);
        }
        if ((ready[1].revents & POLLIN) != 0)
            TakeRawPacket(socket, shared);
        if ((ready[2].revents & POLLIN) != 0)
            WriteVibrations(vibrate, fifo, socket, shared);
    }
    fifo.Disconnect();
    return 0;
}

}  // namespace bench
