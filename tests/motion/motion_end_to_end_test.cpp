// Accelerometer samples through the exported callback, the filter, the queue and the worker, to
// the commands the game receives, scene by scene.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bowpad/module_api.h"
#include "module/module_state.h"
#include "support/fake_fifo_client.h"
#include "support/test_host.h"
#include "support/touch_input.h"

namespace {

using bowpad::gModule;
using Messages = std::vector<std::wstring>;

struct Raw {
    double x, y, z;
};

// Gravity along -y: the phone hangs down, never raised.
constexpr Raw kLowered{0.0, -9.81, 0.0};
// Angle y about 72 and angle z about 18 degrees: raised for both Ready and Lift.
constexpr Raw kRaised{0.0, 3.0, 9.0};
// Angles about 127 and 37 degrees: aim left of level and below it.
constexpr Raw kAim{-6.0, 8.0, 0.0};

class MotionEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Loaded());
        gModule.shakeDetector = bowpad::ShakeDetector(
            bowpad::kShakeQuietBand, bowpad::kShakeStrokeThreshold, bowpad::kShakeQuietLimit);
        host.settings = {{L"GridSizeX", L"60"},
                         {L"GridSizeY", L"60"},
                         {L"AngleTransformType", L"1"},
                         {L"ReduceRate", L"5"}};
        Mod_SetDataInfo(fifo.DataDirectory().c_str());
        ASSERT_EQ(Mod_Init_V3(&host), 0);
    }

    void TearDown() override {
        Mod_Exit();
        gModule.gridSizeX = saved.gridSizeX;
        gModule.gridSizeY = saved.gridSizeY;
        gModule.angleTransformType = saved.angleTransformType;
        gModule.reduceRate = saved.reduceRate;
        gModule.shakeDetector = saved.shakeDetector;
        gModule.touchState = saved.touchState;
    }

    // Queues a message from the game and waits until the worker has read it. The worker serves
    // lower slots first, so by then every sample and touch delivered before has been handled.
    void FromGame(const wchar_t* message) {
        const int reads = fifo.Counters().readCalls + 1;
        fifo.Queue(message);
        ASSERT_TRUE(testing_support::WaitFor([&] { return fifo.Counters().readCalls >= reads; }))
            << "the worker did not read the game's message";
    }
    void Sync() { FromGame(L"Sync"); }

    // In batches well below the motion queue's capacity, so that no sample is dropped.
    void Feed(Raw raw, int samples) {
        constexpr int kBatch = 40;
        for (int n = 0; n < samples; ++n) {
            EXPECT_EQ(Mod_OnAcclermeter(raw.x, raw.y, raw.z), 1);
            if (n % kBatch == kBatch - 1)
                Sync();
        }
        Sync();
    }

    void TouchDown() { testing_support::DeliverTouch(bowpad::kTouchDown, 200, 300); }

    // The gesture commands written since the last call.
    Messages NewGestureCommands() {
        Messages commands;
        const Messages written = fifo.Written();
        for (size_t i = seen; i < written.size(); ++i) {
            const std::wstring& m = written[i];
            for (const wchar_t* prefix : {L"Act:", L"Cancel:", L"Angle:", L"Shake:"}) {
                if (m.rfind(prefix, 0) == 0)
                    commands.push_back(m);
            }
        }
        seen = written.size();
        return commands;
    }

    struct Saved {
        int32_t gridSizeX = gModule.gridSizeX;
        int32_t gridSizeY = gModule.gridSizeY;
        int32_t angleTransformType = gModule.angleTransformType;
        int32_t reduceRate = gModule.reduceRate;
        bowpad::ShakeDetector shakeDetector = gModule.shakeDetector;
        bowpad::TouchState touchState = gModule.touchState;
    } saved;

    testing_support::FakeFifo fifo;
    testing_support::TestHost host;
    size_t seen = 0;
};

TEST_F(MotionEndToEndTest, TheGameReceivesLiftFetchAimAndShakeScenebyScene) {
    // The filter is never reset: let it settle where nothing can be sent.
    FromGame(L"Scene:NoAct");
    Feed(kLowered, 60);
    EXPECT_EQ(NewGestureCommands(), Messages{});

    FromGame(L"Scene:Ready");
    TouchDown();  // the finger rests on the screen from here on
    Feed(kLowered, 5);
    EXPECT_EQ(NewGestureCommands(), Messages{});
    Feed(kRaised, 30);
    EXPECT_EQ(NewGestureCommands(), Messages{L"Act:Lift"});

    FromGame(L"Scene:Lift");
    Feed(kRaised, 10);
    EXPECT_EQ(NewGestureCommands(), Messages{L"Act:FetchArrow"});

    FromGame(L"Scene:Target");
    Feed(kAim, 60);  // reported at samples 1, 7, ..., 55 while the estimate swings over
    const Messages aims = NewGestureCommands();
    ASSERT_EQ(aims.size(), 10u);
    for (const std::wstring& aim : aims)
        EXPECT_EQ(aim.rfind(L"Angle:", 0), 0u) << aim;
    EXPECT_EQ(aims.back(), L"Angle:-24989:-30500");

    // Three steps along x, each a single positive stroke of the high-passed signal, growing.
    FromGame(L"Scene:Shake");
    Feed(kAim, 20);
    EXPECT_EQ(NewGestureCommands(), Messages{});
    Feed({kAim.x + 1.0, kAim.y, kAim.z}, 80);
    Feed({kAim.x + 3.0, kAim.y, kAim.z}, 80);
    Feed({kAim.x + 6.0, kAim.y, kAim.z}, 80);
    EXPECT_EQ(NewGestureCommands(), (Messages{L"Shake:1", L"Shake:2", L"Shake:3"}));
}

TEST_F(MotionEndToEndTest, TheFilterCarriesItsStateOverARestart) {
    FromGame(L"Scene:NoAct");
    Feed(kRaised, 3);
    const bowpad::Vec3 gravity = gModule.motionFilter.gravity;
    const bowpad::Vec3 highPass = gModule.motionFilter.highPass;
    Mod_Exit();
    ASSERT_EQ(Mod_Init_V3(&host), 0);
    EXPECT_EQ(gModule.motionFilter.lowPassFactor, 2.0 / 7.0);
    EXPECT_EQ(gModule.motionFilter.gravity.y, gravity.y);
    EXPECT_EQ(gModule.motionFilter.gravity.z, gravity.z);
    EXPECT_EQ(gModule.motionFilter.highPass.y, highPass.y);
    EXPECT_EQ(gModule.motionFilter.highPass.z, highPass.z);
    EXPECT_EQ(gModule.motionFilter.previousRaw.z, kRaised.z);
}

}  // namespace
