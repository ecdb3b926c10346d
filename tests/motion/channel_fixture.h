// A controller without a worker, wired to a real game channel on the tests' FIFO library, so a
// test can call the motion handlers directly and read back what reached the game.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"
#include "support/fake_fifo_client.h"

namespace motion_testing {

class ChannelFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Loaded());
        const std::wstring path = fifo.DataDirectory() + L"/FifoInt.dll";
        channel = new bowpad::GameChannel(path.c_str(), L"test", &statusEvent, &readEvent);
        ASSERT_TRUE(channel->IsOpen());
        bowpad::gModule.gameChannel = channel;
        bowpad::gModule.shakeDetector = bowpad::ShakeDetector(
            bowpad::kShakeQuietBand, bowpad::kShakeStrokeThreshold, bowpad::kShakeQuietLimit);
        bowpad::gModule.touchState = bowpad::TouchState();
        bowpad::MotionSample stale;
        while (bowpad::gModule.motionQueue.Pop(stale)) {
        }
    }

    void TearDown() override {
        bowpad::ModuleState& m = bowpad::gModule;
        m.gameChannel = nullptr;
        delete channel;
        m.gridSizeX = saved.gridSizeX;
        m.gridSizeY = saved.gridSizeY;
        m.angleTransformType = saved.angleTransformType;
        m.reduceRate = saved.reduceRate;
        m.shakeDetector = saved.shakeDetector;
        m.touchState = saved.touchState;
    }

    std::vector<std::wstring> Sent() { return fifo.Written(); }

    struct Saved {
        int32_t gridSizeX = bowpad::gModule.gridSizeX;
        int32_t gridSizeY = bowpad::gModule.gridSizeY;
        int32_t angleTransformType = bowpad::gModule.angleTransformType;
        int32_t reduceRate = bowpad::gModule.reduceRate;
        bowpad::ShakeDetector shakeDetector = bowpad::gModule.shakeDetector;
        bowpad::TouchState touchState = bowpad::gModule.touchState;
    } saved;

    testing_support::FakeFifo fifo;
    bowpad::platform::Handle statusEvent = nullptr;
    bowpad::platform::Handle readEvent = nullptr;
    bowpad::GameChannel* channel = nullptr;
    bowpad::GestureController controller{bowpad::GestureController::Worker::None};
};

// A sample that carries only angles, in degrees; the motion gestures read nothing else of it.
inline bowpad::MotionSample WithAngles(double x, double y, double z) {
    bowpad::MotionSample sample;
    sample.angles = bowpad::Vec3(x, y, z);
    return sample;
}

}  // namespace motion_testing
