// The game side of the Linux benchmarks, in a process of its own (peer_channels.h): connected to
// the module and to the same-shape baseline through the real FifoInt.dll, and to a bare baseline
// through a SOCK_SEQPACKET pair. It stamps the moment of receipt of every message in memory
// shared with the benchmark process, and asks for a vibration, of the server the benchmark
// names, when the benchmark tells it to.
#pragma once

#include <memory>
#include <string>

#include "peer_shared.h"
#include "stress/child_process.h"

namespace bench {

// The benchmark's handle on the peer process.
class GamePeer {
  public:
    // Starts the peer, which connects to the module's channel of that name and, unless it is
    // empty, to the same-shape baseline's.
    bool Start(const std::wstring& moduleChannel, const std::wstring& sameShapeChannel = L"");
    ~GamePeer();

    PeerShared& Shared() { return *shared_; }
    // The benchmark's end of the socket pair to the bare baselines (inherited by the programs
    // it starts).
    int PacketSocket() const { return packetSocket_; }
    // Makes the peer write one vibration request to that server, stamped just before the write.
    void RequestVibration(Path path);

  private:
    PeerShared* shared_ = nullptr;
    int packetSocket_ = -1;
    int vibrateEvent_ = -1;
    std::unique_ptr<stress::BackgroundChild> child_;
};

// The peer's own main, for "--game-peer <module's channel> <same-shape baseline's channel or ->
// <shared-memory fd> <packet socket fd> <vibration request eventfd>".
constexpr const char* kGamePeerFlag = "--game-peer";
int RunGamePeer(int argc, char** argv);

}  // namespace bench
