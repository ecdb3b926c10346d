// The game side of the benchmarks, in a process of its own: connected to the module through the
// real FifoInt.dll, and to a floor through a raw SOCK_SEQPACKET pair. It stamps the moment of
// receipt of every message in memory shared with the benchmark process, and asks for a
// vibration, by either road, when the benchmark tells it to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "stress/child_process.h"

namespace bench {

constexpr uint32_t kStampSlots = 1u << 19;  // receipts kept, the newest overwriting the oldest

// Where the peer sends the vibration requests it is asked for.
enum class VibrationRoute : int { Fifo, Raw };

struct PeerShared {
    std::atomic<uint32_t> angles{0};      // "Angle:" messages read from the FIFO
    std::atomic<uint32_t> shoots{0};      // "Act:Shoot" messages read from the FIFO
    std::atomic<uint32_t> raw{0};         // packets received on the raw socket, but keep-alives
    std::atomic<uint32_t> others{0};      // any other message from the module
    std::atomic<uint32_t> malformed{0};   // messages the module never sends
    std::atomic<uint32_t> vibrations{0};  // "Vibration:" requests written
    std::atomic<VibrationRoute> vibrationRoute{VibrationRoute::Fifo};
    std::atomic<int> stop{0};
    int64_t angleStamps[kStampSlots];
    int64_t shootStamps[kStampSlots];
    int64_t rawStamps[kStampSlots];
    int64_t vibrationStamps[kStampSlots];  // just before each request's write
};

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
