// The game's end of the real FIFO library: FifoInt.dll from the bin directory, used as its
// client, the way a game connects to the module.
#pragma once

#include <string>

#include "loader/fifo_client.h"

namespace stress {

// The client, loaded from the bin directory when made; Loaded() tells whether it was found whole.
class FifoClient : public bowpad::loader::FifoClient {
  public:
    FifoClient();
};

// The folder that holds the real FifoInt.dll: the data directory to give the module.
std::wstring RealFifoDirectory();

// Waits up to timeoutMs for the event to be signalled and takes one signal; false on timeout.
bool WaitForEvent(bowpad::platform::Handle event, int timeoutMs);

}  // namespace stress
