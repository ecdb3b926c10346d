// The module as the benchmarks run it: the real libbowpad.so started by a host, in the Target
// scene with every sample reported (ReduceRate 0), the game peer connected over the real FIFO.
// One session serves every benchmark of a run.
#pragma once

#include <string>

#include "game_peer.h"
#include "support/loaded_module.h"
#include "support/test_host.h"

namespace bench {

class Session {
  public:
    // Started at the first call; Error() is empty when it is ready.
    static Session& Get();
    ~Session();

    const std::string& Error() const { return error_; }
    testing_support::LoadedModule& Module() { return module_; }
    GamePeer& Peer() { return peer_; }

    // One accelerometer sample of a phone held still and raised: in Target, one "Angle:".
    void Sample() { module_->onAccelerometer(0.05, 6.9, 7.1); }
    // Waits until the peer's angle count reaches count; false after timeoutMs.
    bool AwaitAngles(uint32_t count, int timeoutMs);
    bool AwaitPackets(uint32_t count, int timeoutMs);

  private:
    Session();
    bool Begin();

    testing_support::LoadedModule module_;
    testing_support::TestHost host_;
    GamePeer peer_;
    bool started_ = false;
    std::string error_;
};

}  // namespace bench
