#include "game_peer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_clock.h"
#include "common/wide_text.h"
#include "peer_channels.h"

namespace bench {
namespace {

constexpr int kConnectTimeoutMs = 5000;

int EventDescriptor(bowpad::platform::Handle event) {
    return static_cast<int>(reinterpret_cast<intptr_t>(event));
}

void ReportLine(const std::string& line) {
    const std::string text = line + "\n";
    if (write(3, text.data(), text.size()) < 0)
        std::_Exit(3);
}

// One signal of an eventfd; false when there was none.
bool TakeSignal(int event) {
    uint64_t count;
    return read(event, &count, sizeof count) == sizeof count;
}

void ReceivePacket(int socket, PeerShared& shared) {
    char packet[4096];
    const ssize_t size = recv(socket, packet, sizeof packet, MSG_DONTWAIT);
    if (size > 0)
        TakePacket(shared, packet, static_cast<size_t>(size), NowNs());
}

void WriteVibrations(int event, int socket, PeerChannels& channels) {
    uint64_t requests = 0;
    if (read(event, &requests, sizeof requests) != sizeof requests)
        return;
    for (; requests > 0; --requests) {
        channels.WriteVibration(
            [socket](const char* bytes, size_t size) { send(socket, bytes, size, MSG_NOSIGNAL); });
    }
}

}  // namespace

bool GamePeer::Start(const std::wstring& moduleChannel, const std::wstring& sameShapeChannel) {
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
    packetSocket_ = pair[0];
    vibrateEvent_ = eventfd(0, 0);  // inherited by the peer
    if (vibrateEvent_ < 0)
        return false;
    const std::string sameShape =
        sameShapeChannel.empty() ? "-" : bowpad::tools::Narrow(sameShapeChannel);
    child_ = std::make_unique<stress::BackgroundChild>(std::vector<std::string>{
        kGamePeerFlag, bowpad::tools::Narrow(moduleChannel), sameShape, std::to_string(memory),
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
    if (packetSocket_ >= 0)
        close(packetSocket_);
    if (vibrateEvent_ >= 0)
        close(vibrateEvent_);
}

void GamePeer::RequestVibration(Path path) {
    shared_->vibrationPath.store(path);
    const uint64_t one = 1;
    if (write(vibrateEvent_, &one, sizeof one) < 0) {
    }
}

int RunGamePeer(int argc, char** argv) {
    if (argc < 7)
        return 2;
    const std::wstring moduleChannel = bowpad::tools::Widen(argv[2]);
    const std::string sameShapeChannel = argv[3];
    const int memory = std::atoi(argv[4]);
    const int socket = std::atoi(argv[5]);
    const int vibrate = std::atoi(argv[6]);
    void* mapped = mmap(nullptr, sizeof(PeerShared), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (mapped == MAP_FAILED)
        return 2;
    PeerShared& shared = *static_cast<PeerShared*>(mapped);
    PeerChannels channels(shared);
    std::string error;
    if (!channels.Connect(moduleChannel,
                          sameShapeChannel == "-" ? L"" : bowpad::tools::Widen(sameShapeChannel),
                          kConnectTimeoutMs, error)) {
        ReportLine(error);
        return 1;
    }
    ReportLine("connected");
    const bool sameShape = channels.SameShape().Connected();
    while (shared.stop.load() == 0) {
        // The same-shape baseline's slot is left out (-1) when there is none.
        pollfd ready[4] = {
            {EventDescriptor(channels.Module().ReadEvent()), POLLIN, 0},
            {sameShape ? EventDescriptor(channels.SameShape().ReadEvent()) : -1, POLLIN, 0},
            {socket, POLLIN, 0},
            {vibrate, POLLIN, 0}};
        if (poll(ready, 4, 100) <= 0)
            continue;
        if ((ready[0].revents & POLLIN) != 0 && TakeSignal(ready[0].fd))
            channels.TakeModuleMessage();
        if ((ready[1].revents & POLLIN) != 0 && TakeSignal(ready[1].fd))
            channels.TakeSameShapeMessage();
        if ((ready[2].revents & POLLIN) != 0)
            ReceivePacket(socket, shared);
        if ((ready[3].revents & POLLIN) != 0)
            WriteVibrations(vibrate, socket, channels);
    }
    return 0;
}

}  // namespace bench
