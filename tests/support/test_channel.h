// The module's game channel opened on the tests' FIFO library, as start-up opens it. Header only:
// the tests that use it link the module's core.
#pragma once

#include <memory>
#include <string>

#include "gamelink/game_channel.h"
#include "support/fake_fifo_client.h"

namespace testing_support {

struct TestChannel {
    bowpad::platform::Handle statusEvent = nullptr;
    bowpad::platform::Handle readEvent = nullptr;
    std::unique_ptr<bowpad::GameChannel> channel;

    // Opens (again) on fifo's library; IsOpen says whether the library let it.
    void Open(const FakeFifo& fifo) {
        const std::wstring path = fifo.DataDirectory() + L"/FifoInt.dll";
        channel.reset();
        channel =
            std::make_unique<bowpad::GameChannel>(path.c_str(), L"Range", &statusEvent, &readEvent);
    }
};

}  // namespace testing_support
