// The touch state outlives a stop and a new start of the module; only the new controller's
// start clears the resting finger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bowpad/module_api.h"
#include "module/module_state.h"
#include "support/recording_mouse.h"
#include "support/started_module.h"
#include "support/touch_input.h"
#include "support/wait_for.h"

namespace {

using bowpad::gModule;
using bowpad::kTouchDown;
using bowpad::kTouchMove;
using bowpad::kTouchUp;
using testing_support::DeliverTouch;
using testing_support::RecordingMouse;
using testing_support::WaitFor;
using Calls = std::vector<std::string>;

class TouchStateAcrossStartsTest : public testing_support::StartedModuleTest {};

TEST_F(TouchStateAcrossStartsTest, KeepsPositionsAndTimeButNotTheRestingFinger) {
    ASSERT_NO_FATAL_FAILURE(EnterScene(L"Menu"));
    DeliverTouch(kTouchDown, 100, 100, 5.0);
    DeliverTouch(kTouchMove, 120, 100, 5.01);
    ASSERT_NO_FATAL_FAILURE(EnterScene(L"Ready"));
    DeliverTouch(kTouchDown, 50, 50, 5.02);  // a finger rests in a defence scene
    Mod_Exit();                              // serves the queued touches before the worker ends

    const bowpad::TouchState& state = gModule.touchState;
    EXPECT_TRUE(state.fingerDown);
    EXPECT_EQ(state.lastX, 120);
    EXPECT_EQ(state.downX, 50);
    EXPECT_EQ(state.downTime, 5.0);

    ASSERT_EQ(Mod_Init_V3(&host), 0);
    EXPECT_FALSE(gModule.touchState.fingerDown) << "a new controller lifts the finger";
    ASSERT_NO_FATAL_FAILURE(EnterScene(L"Menu"));
    RecordingMouse::Clear();
    // Moves on from the last Menu position; the up is a tap measured from the defence
    // touch-down at (50, 50) and the Menu touch-down time 5.0, both from before the restart.
    DeliverTouch(kTouchMove, 130, 90, 5.05);
    DeliverTouch(kTouchUp, 55, 52, 5.1);
    ASSERT_TRUE(WaitFor([] { return RecordingMouse::CallCount() >= 4; }));
    EXPECT_EQ(RecordingMouse::Calls(), (Calls{"move 10 -10", "down", "sleep 10", "up"}));
}

}  // namespace
