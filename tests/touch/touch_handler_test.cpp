// Touches by scene, as tables: what reaches the mouse in the Menu and what reaches the game in
// the other scenes.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "input/scene.h"
#include "support/touch_input.h"
#include "touch/handler_fixture.h"

namespace {

using bowpad::kTouchDown;
using bowpad::kTouchMove;
using bowpad::kTouchUp;
using bowpad::Scene;
using bowpad::TouchRecord;
using testing_support::RecordingMouse;
using testing_support::Touch;

using Calls = std::vector<std::string>;
using Messages = std::vector<std::wstring>;

const Calls kClick = {"down", "sleep 10", "up"};

class TouchHandlerTest : public touch_testing::HandlerFixture {};

Calls Then(Calls calls, const Calls& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

// ---- Menu: the mouse ----

struct MenuCase {
    const char* name;
    std::vector<TouchRecord> touches;
    Calls mouse;
    int lastX = 0;  // a previous position left over from earlier touches
    int lastY = 0;
};

class MenuTouchTest : public touch_testing::HandlerFixture,
                      public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuTouchTest, DrivesTheMouse) {
    const MenuCase& c = GetParam();
    controller.scene = Scene::Menu;
    State().lastX = c.lastX;
    State().lastY = c.lastY;
    HandleEach(c.touches);
    EXPECT_EQ(RecordingMouse::Calls(), c.mouse);
    EXPECT_TRUE(Sent().empty()) << "the Menu sends nothing to the game";
}

const MenuCase kMenuCases[] = {
    // The down's own position becomes the previous one: it moves by (0, 0).
    {"TapClicksOnce",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchUp, 105, 108, 5.1)},
     Then({"move 0 0"}, kClick)},
    {"TapFifteenAwayClicks",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchUp, 110, 105, 5.1)},
     Then({"move 0 0"}, kClick)},
    {"TapSixteenAwayDoesNotClick",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchUp, 110, 106, 5.1)},
     {"move 0 0"}},
    {"TapHeldTooLongDoesNotClick",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchUp, 105, 108, 5.2)},
     {"move 0 0"}},
    {"TapOfExactlyTheTapTimeDoesNotClick",
     {Touch(kTouchDown, 100, 100, 0.0), Touch(kTouchUp, 100, 100, 0.15)},
     {"move 0 0"}},
    {"MovesAreRelativeToThePreviousRecord",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchMove, 130, 80, 5.1),
      Touch(kTouchMove, 90, 120, 5.2), Touch(kTouchUp, 0, 0, 5.3)},
     {"move 0 0", "move 30 -20", "move -40 40"}},
    {"OneFingerMoveOnlyMoves",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchMove, 120, 90, 5.01, 1),
      Touch(kTouchUp, 100, 100, 5.02)},
     Then({"move 0 0", "move 20 -10"}, kClick)},
    // The press comes before the move of the same record; the up releases and never clicks.
    {"DragPressesBeforeMovingAndReleasesWithoutAClick",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchMove, 120, 90, 5.01, 2),
      Touch(kTouchMove, 130, 95, 5.02, 2), Touch(kTouchUp, 100, 100, 5.03)},
     {"move 0 0", "down", "move 20 -10", "move 10 5", "up"}},
    {"DragStartsWhenASecondFingerJoins",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchMove, 110, 100, 5.1, 1),
      Touch(kTouchMove, 120, 100, 5.2, 3)},
     {"move 0 0", "move 10 0", "down", "move 10 0"}},
    {"AnUnknownPhaseMovesButNeverPresses",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(2, 110, 100, 5.1, 2), Touch(7, 115, 100, 5.2, 2)},
     {"move 0 0", "move 10 0", "move 5 0"}},
    // (0, 0) reads as no previous position: the next record starts afresh.
    {"APositionOfZeroZeroForgetsThePreviousPosition",
     {Touch(kTouchDown, 0, 0, 5.0), Touch(kTouchMove, 30, 40, 5.1), Touch(kTouchMove, 35, 40, 5.2)},
     {"move 0 0", "move 0 0", "move 5 0"}},
    {"AStalePreviousPositionMakesThePointerJump",
     {Touch(kTouchDown, 100, 100, 5.0)},
     {"move 50 40"},
     50,
     60},
    {"AnUpMovesNothingAndForgetsThePosition",
     {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchUp, 300, 300, 5.01),
      Touch(kTouchDown, 200, 200, 6.0)},
     {"move 0 0", "move 0 0"}},
    {"NegativePositionsMoveTheOtherWay",
     {Touch(kTouchDown, -20, -30, 5.0), Touch(kTouchMove, -50, -10, 5.1)},
     {"move 0 0", "move -30 20"}},
};

INSTANTIATE_TEST_SUITE_P(Menu, MenuTouchTest, ::testing::ValuesIn(kMenuCases),
                         [](const ::testing::TestParamInfo<MenuCase>& info) {
                             return std::string(info.param.name);
                         });

class MenuStateTest : public touch_testing::HandlerFixture {
  protected:
    void SetUp() override {
        HandlerFixture::SetUp();
        controller.scene = Scene::Menu;
    }
};

TEST_F(MenuStateTest, AnUpEndsTheDrainAndLeavesLaterRecordsForTheNextWakeUp) {
    for (const TouchRecord& touch :
         {Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchUp, 102, 100, 5.05),
          Touch(kTouchDown, 200, 200, 6.0), Touch(kTouchMove, 210, 200, 6.1)}) {
        bowpad::gModule.touchQueue.Push(touch);
    }
    controller.DrainTouchQueue();
    EXPECT_EQ(RecordingMouse::Calls(), Then({"move 0 0"}, kClick));
    RecordingMouse::Clear();
    controller.DrainTouchQueue();
    EXPECT_EQ(RecordingMouse::Calls(), (Calls{"move 0 0", "move 10 0"}));
}

TEST_F(MenuStateTest, AnUpForgetsThePositionAndTheHeldButton) {
    HandleEach({Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchMove, 120, 90, 5.1, 2)});
    EXPECT_TRUE(State().leftButtonHeld);
    EXPECT_EQ(State().lastX, 120);
    EXPECT_EQ(State().lastY, 90);
    EXPECT_EQ(State().downX, 100);
    EXPECT_EQ(State().downTime, 5.0);
    HandleEach({Touch(kTouchUp, 120, 90, 5.2)});
    EXPECT_FALSE(State().leftButtonHeld);
    EXPECT_EQ(State().lastX, 0);
    EXPECT_EQ(State().lastY, 0);
}

TEST_F(MenuStateTest, AButtonHeldAcrossAnotherSceneIsReleasedByTheNextMenuUp) {
    HandleEach({Touch(kTouchDown, 100, 100, 5.0), Touch(kTouchMove, 120, 90, 5.01, 2)});
    controller.scene = Scene::Ready;
    HandleEach({Touch(kTouchUp, 120, 90, 5.02)});
    EXPECT_TRUE(State().leftButtonHeld) << "only a Menu up releases the button";
    controller.scene = Scene::Menu;
    RecordingMouse::Clear();
    HandleEach({Touch(kTouchUp, 120, 90, 5.03)});
    EXPECT_EQ(RecordingMouse::Calls(), (Calls{"up"}));
}

// The Menu and the defence scenes share the touch-down position.
TEST_F(MenuStateTest, ADefenceSwipeIsMeasuredFromTheLastMenuTouchDown) {
    HandleEach({Touch(kTouchDown, 100, 100, 5.0)});
    controller.scene = Scene::Ready;
    HandleEach({Touch(kTouchMove, 190, 100)});
    EXPECT_EQ(Sent(), (Messages{L"Act:Defense"}));
}

TEST_F(MenuStateTest, AMenuTapIsMeasuredFromTheLastDefenceTouchDown) {
    HandleEach({Touch(kTouchDown, 100, 100, 5.0)});  // sets the tap's start time
    controller.scene = Scene::Ready;
    HandleEach({Touch(kTouchDown, 200, 200, 9.0)});  // moves the shared position only
    controller.scene = Scene::Menu;
    RecordingMouse::Clear();
    HandleEach({Touch(kTouchUp, 205, 205, 5.1)});
    EXPECT_EQ(RecordingMouse::Calls(), kClick);
}

// ---- Lift: fetch and drop ----

struct LiftCase {
    const char* name;
    bool bowLifted;
    bool arrowFetched;
    uint8_t phase;
    Messages sent;
    bool arrowFetchedAfter;
};

class LiftTouchTest : public touch_testing::HandlerFixture,
                      public ::testing::WithParamInterface<LiftCase> {};

TEST_P(LiftTouchTest, FetchesOrDropsTheArrow) {
    const LiftCase& c = GetParam();
    controller.scene = Scene::Lift;
    controller.bowLifted = c.bowLifted;
    controller.arrowFetched = c.arrowFetched;
    State().fingerDown = true;
    State().downX = 7;
    HandleEach({Touch(c.phase, 300, 300, 5.0)});
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(controller.arrowFetched, c.arrowFetchedAfter);
    EXPECT_EQ(controller.bowLifted, c.bowLifted);
    // The Lift scene leaves the touch state alone.
    EXPECT_TRUE(State().fingerDown);
    EXPECT_EQ(State().downX, 7);
    EXPECT_EQ(State().lastX, 0);
    EXPECT_TRUE(RecordingMouse::Calls().empty());
}

const LiftCase kLiftCases[] = {
    {"DownWithTheBowLoweredDoesNothing", false, false, kTouchDown, {}, false},
    {"DownWithTheBowRaisedFetches", true, false, kTouchDown, {L"Act:FetchArrow"}, true},
    {"MoveWhileHoldingDrops", true, true, kTouchMove, {L"Cancel:DropArrow"}, false},
    {"UpWhileHoldingDrops", true, true, kTouchUp, {L"Cancel:DropArrow"}, false},
    {"AnotherDownWhileHoldingDrops", true, true, kTouchDown, {L"Cancel:DropArrow"}, false},
    {"MoveWithoutAnArrowDoesNothing", true, false, kTouchMove, {}, false},
    {"HoldingWithTheBowLoweredDoesNothing", false, true, kTouchMove, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Lift, LiftTouchTest, ::testing::ValuesIn(kLiftCases),
                         [](const ::testing::TestParamInfo<LiftCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TouchHandlerTest, LiftFetchThenTheSameFingerMovingDrops) {
    controller.scene = Scene::Lift;
    controller.bowLifted = true;
    HandleEach(
        {Touch(kTouchDown, 100, 100), Touch(kTouchMove, 101, 100), Touch(kTouchMove, 102, 100)});
    EXPECT_EQ(Sent(), (Messages{L"Act:FetchArrow", L"Cancel:DropArrow"}));
    EXPECT_FALSE(controller.arrowFetched);
}

// ---- Target and UserReady ----

struct SceneCase {
    const char* name;
    Scene scene;
    uint8_t phase;
    bool arrowFetched;
    Messages sent;
};

class ActionSceneTest : public touch_testing::HandlerFixture,
                        public ::testing::WithParamInterface<SceneCase> {};

TEST_P(ActionSceneTest, SendsTheSceneAction) {
    const SceneCase& c = GetParam();
    controller.scene = c.scene;
    controller.arrowFetched = c.arrowFetched;
    controller.bowLifted = true;
    State().fingerDown = true;
    HandleEach({Touch(c.phase, 50, 50)});
    EXPECT_EQ(Sent(), c.sent);
    const bool shot = !c.sent.empty() && c.sent[0] == L"Act:Shoot";
    EXPECT_EQ(controller.arrowFetched, shot ? false : c.arrowFetched);
    EXPECT_EQ(State().fingerDown, !shot);
    EXPECT_TRUE(controller.bowLifted) << "no touch lowers the bow";
}

const SceneCase kActionCases[] = {
    {"TargetDownDoesNothing", Scene::Target, kTouchDown, true, {}},
    {"TargetMoveDoesNothing", Scene::Target, kTouchMove, true, {}},
    {"TargetUpShoots", Scene::Target, kTouchUp, true, {L"Act:Shoot"}},
    {"TargetUpShootsEvenWithoutAnArrow", Scene::Target, kTouchUp, false, {L"Act:Shoot"}},
    {"UserReadyDownReportsReady", Scene::UserReady, kTouchDown, true, {L"Act:UserReady"}},
    {"UserReadyMoveDoesNothing", Scene::UserReady, kTouchMove, true, {}},
    {"UserReadyUpDoesNothing", Scene::UserReady, kTouchUp, true, {}},
};

INSTANTIATE_TEST_SUITE_P(Scenes, ActionSceneTest, ::testing::ValuesIn(kActionCases),
                         [](const ::testing::TestParamInfo<SceneCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- The defence scenes: Ready, NoAct, Shake ----

struct DefenceCase {
    const char* name;
    std::vector<TouchRecord> touches;
    Messages sent;
    bool fingerDownAfter;
};

class DefenceTouchTest : public touch_testing::HandlerFixture,
                         public ::testing::WithParamInterface<std::tuple<Scene, DefenceCase>> {};

TEST_P(DefenceTouchTest, SwipesDefend) {
    const DefenceCase& c = std::get<1>(GetParam());
    controller.scene = std::get<0>(GetParam());
    HandleEach(c.touches);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(State().fingerDown, c.fingerDownAfter);
    EXPECT_TRUE(RecordingMouse::Calls().empty());
}

const DefenceCase kDefenceCases[] = {
    {"DownRestsAFinger", {Touch(kTouchDown, 100, 100)}, {}, true},
    {"MoveOfEightyDoesNothing",
     {Touch(kTouchDown, 100, 100), Touch(kTouchMove, 150, 130)},
     {},
     true},
    {"MoveOfEightyOneDefends",
     {Touch(kTouchDown, 100, 100), Touch(kTouchMove, 150, 131)},
     {L"Act:Defense"},
     false},
    {"EveryFurtherMoveBeyondEightyDefendsAgain",
     {Touch(kTouchDown, 100, 100), Touch(kTouchMove, 190, 100), Touch(kTouchMove, 200, 100),
      Touch(kTouchMove, 150, 100), Touch(kTouchMove, 100, 190)},
     {L"Act:Defense", L"Act:Defense", L"Act:Defense"},
     false},
    {"DistanceCountsBothDirections",
     {Touch(kTouchDown, 100, 100), Touch(kTouchMove, 60, 59)},
     {L"Act:Defense"},
     false},
    {"UpLiftsTheFinger", {Touch(kTouchDown, 100, 100), Touch(kTouchUp, 100, 100)}, {}, false},
    {"UnknownPhaseDoesNothing", {Touch(kTouchDown, 100, 100), Touch(2, 300, 300)}, {}, true},
    // With no touch-down in this scene, the last one stored anywhere counts: (0, 0) here.
    {"MoveWithoutADownIsMeasuredFromTheStoredPosition",
     {Touch(kTouchMove, 81, 0)},
     {L"Act:Defense"},
     false},
};

INSTANTIATE_TEST_SUITE_P(
    Defence, DefenceTouchTest,
    ::testing::Combine(::testing::Values(Scene::Ready, Scene::NoAct, Scene::Shake),
                       ::testing::ValuesIn(kDefenceCases)),
    [](const ::testing::TestParamInfo<std::tuple<Scene, DefenceCase>>& info) {
        const std::wstring scene = bowpad::NameOfScene(std::get<0>(info.param));
        return std::string(scene.begin(), scene.end()) + "_" + std::get<1>(info.param).name;
    });

TEST_F(TouchHandlerTest, TouchesWithoutAChannelStillChangeTheFlags) {
    bowpad::gModule.gameChannel = nullptr;
    controller.scene = Scene::Lift;
    controller.bowLifted = true;
    HandleEach({Touch(kTouchDown, 1, 1)});
    EXPECT_TRUE(controller.arrowFetched);
    controller.scene = Scene::Target;
    State().fingerDown = true;
    HandleEach({Touch(kTouchUp, 1, 1)});
    EXPECT_FALSE(controller.arrowFetched);
    EXPECT_FALSE(State().fingerDown);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
