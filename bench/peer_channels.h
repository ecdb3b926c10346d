// The game peer's ends, the same on every target: the module's FIFO, the same-shape baseline's
// FIFO and the bare baseline's packets, and what the peer does with each message. Receipts are
// stamped in PeerShared; the waiting is the target's own (game_peer.cpp, wine/wine_game_peer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "loader/fifo_client.h"
#include "peer_shared.h"

namespace bench {

// One packet from a bare baseline, received at now.
void TakePacket(PeerShared& shared, const char* bytes, size_t size, int64_t now);

class PeerChannels {
  public:
    explicit PeerChannels(PeerShared& shared) : shared_(shared) {}

    // Loads FifoInt.dll from the program's folder and connects to the module's channel, asking
    // for the Target scene, in which every sample becomes one angle; and to the same-shape
    // baseline's channel unless it is empty. False with a reason.
    bool Connect(const std::wstring& moduleChannel, const std::wstring& sameShapeChannel,
                 int timeoutMs, std::string& error);
    const bowpad::loader::FifoClient& Module() const { return module_; }
    const bowpad::loader::FifoClient& SameShape() const { return sameShape_; }

    // The one message that a channel's read event announced: the module's angles and shots
    // stamped, and its scene request answered with Target; the baseline's texts stamped.
    void TakeModuleMessage();
    void TakeSameShapeMessage();
    // One vibration request, stamped just before its write, to the server that PeerShared
    // names; to the bare baseline as a packet, through sendPacket(bytes, size).
    template <typename SendPacket>
    void WriteVibration(SendPacket sendPacket) {
        constexpr char kText[] = "Vibration:300";
        StampVibration();
        switch (shared_.vibrationPath.load()) {
            case Path::Host:
                module_.Write(L"Vibration:300");
                return;
            case Path::SameShape:
                sameShape_.Write(L"Vibration:300");
                return;
            case Path::Bare:
                sendPacket(kText, sizeof kText - 1);
                return;
        }
    }

  private:
    void StampVibration();

    PeerShared& shared_;
    bowpad::loader::FifoClient module_;
    bowpad::loader::FifoClient sameShape_;
};

}  // namespace bench
