// The game side of the benchmarks, in a process of its own: connected to the module through the
// real FifoInt.dll, and to a floor through a raw SOCK_SEQPACKET pair. It stamps the moment of
// receipt of every message in memory shared with the benchmark process, and asks for a
// vibration, by either road, when the benchmark tells it to.
#pragma once

#include <memory>
#include <string>

#include "peer_shared.h"
#include "stress/child_process.h"

namespace bench {

// The benchmark's handle on the peer process.
class GamePeer {
  public:
    // Starts the peer, which connects to the module's channel of that name.
    bool Start(const std::wstring& channelName);
    ~GamePeer();

    PeerShared& Shared() { return *shared_; }
    // The benchmark's end of the raw socket pair (inherited by the programs it starts).
    int RawSocket() const { return rawSocket_; }
    // Makes the peer write one vibration request by that road, stamped just before the write.
    void RequestVibration(VibrationRoute route);

  private:
    PeerShared* shared_ = nullptr;
    int rawSocket_ = -1;
    int vibrateEvent_ = -1;
    std::unique_ptr<stress::BackgroundChild> child_;
};

// The peer's own main, for
// "--game-peer <channel> <shared-memory fd> <raw socket fd> <vibration request eventfd>".
constexpr const char* kGamePeerFlag = "--game-peer";
int RunGamePeer(int argc, char** argv);

}  // namespace bench
