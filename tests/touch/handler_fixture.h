// A controller without a worker, wired to a game channel on the tests' FIFO library and to the
// recording mouse, so a test can hand touches, keys and events to the handlers directly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"
#include "support/fake_fifo_client.h"
#include "support/module_reset.h"
#include "support/recording_mouse.h"

namespace touch_testing {

class HandlerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Loaded());
        ASSERT_EQ(bowpad::gModule.controller, nullptr) << "a module is still running";
        const std::wstring path = fifo.DataDirectory() + L"/FifoInt.dll";
        channel = new bowpad::GameChannel(path.c_str(), L"test", &statusEvent, &readEvent);
        ASSERT_TRUE(channel->IsOpen());
        bowpad::gModule.gameChannel = channel;
        saved.Reset();
        testing_support::RecordingMouse::Install();
    }

    void TearDown() override {
        testing_support::RecordingMouse::Restore();
        saved.Restore();
        bowpad::gModule.gameChannel = nullptr;
        delete channel;
    }

    // Each touch gets a wake-up of its own, as when the host delivers them one at a time.
    void HandleEach(const std::vector<bowpad::TouchRecord>& touches) {
        for (const bowpad::TouchRecord& touch : touches) {
            bowpad::gModule.touchQueue.Push(touch);
            controller.DrainTouchQueue();
        }
    }

    std::vector<std::wstring> Sent() { return fifo.Written(); }
    bowpad::TouchState& State() { return bowpad::gModule.touchState; }

    testing_support::FakeFifo fifo;
    bowpad::platform::Handle statusEvent = nullptr;
    bowpad::platform::Handle readEvent = nullptr;
    bowpad::GameChannel* channel = nullptr;
    bowpad::GestureController controller{bowpad::GestureController::Worker::None};
    testing_support::SavedInputState saved;
};

}  // namespace touch_testing
