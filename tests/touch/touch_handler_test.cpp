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

using bowpad::Scene;
using bowpad::TouchRecord;
using testing_support::kDown;
using testing_support::kMove;
using testing_support::kUp;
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
     {Touch(kDown, 100, 100, 5.0), Touch(kUp, 105, 108, 5.1)},
     Then({"move 0 0"}, kClick)},
    {"TapFifteenAwayClicks",
     {Touch(kDown, 100, 100, 5.0), Touch(kUp, 110, 105, 5.1)},
     Then({"move 0 0"}, kClick)},
    {"TapSixteenAwayDoesNotClick",
     {Touch(kDown, 100, 100, 5.0), Touch(kUp, 110, 106, 5.1)},
     {"move 0 0"}},
    {"TapHeldTooLongDoesNotClick",
     {Touch(kDown, 100, 100, 5.0), Touch(kUp, 105, 108, 5.2)},
     {"move 0 0"}},
    {"TapOfExactlyTheTapTimeDoesNotClick",
     {Touch(kDown, 100, 100, 0.0), Touch(kUp, 100, 100, 0.15)},
     {"move 0 0"}},
    {"MovesAreRelativeToThePreviousRecord",
     {Touch(kDown, 100, 100, 5.0), Touch(kMove, 130, 80, 5.1), Touch(kMove, 90, 120, 5.2),
      Touch(kUp, 0, 0, 5.3)},
     {"move 0 0", "move 30 -20", "move -40 40"}},
    {"OneFingerMoveOnlyMoves",
     {Touch(kDown, 100, 100, 5.0), Touch(kMove, 120, 90, 5.01, 1), Touch(kUp, 100, 100, 5.02)},
     Then({"move 0 0", "move 20 -10"}, kClick)},
    // The press comes before the move of the same record; the up releases and never clicks.
    {"DragPressesBeforeMovingAndReleasesWithoutAClick",
     {Touch(kDown, 100, 100, 5.0), Touch(kMove, 120, 90, 5.01, 2), Touch(kMove, 130, 95, 5.02, 2),
      Touch(kUp, 100, 100, 5.03)},
     {"move 0 0", "down", "move 20 -10", "move 10 5", "up"}},
    {"DragStartsWhenASecondFingerJoins",
     {Touch(kDown, 100, 100, 5.0), Touch(kMove, 110, 100, 5.1, 1), Touch(kMove, 120, 100, 5.2, 3)},
     {"move 0 0", "move 10 0", "down", "move 10 0"}},
    {"AnUnknownPhaseMovesButNeverPresses",
     {Touch(kDown, 100, 100, 5.0), Touch(2, 110, 100, 5.1, 2), Touch(7, 115, 100, 5.2, 2)},
     {"move 0 0", "move 10 0", "move 5 0"}},
    // (0, 0) reads as no previous position: the next record starts afresh.
    {"APositionOfZeroZeroForgetsThePreviousPosition",
     {Touch(kDown, 0, 0, 5.0), Touch(kMove, 30, 40, 5.1), Touch(kMove, 35, 40, 5.2)},
     {"move 0 0", "move 0 0", "move 5 0"}},
    {"AStalePreviousPositionMakesThePointerJump",
     {Touch(kDown, 100, 100, 5.0)},
     {"move 50 40"},
     50,
     60},
    {"AnUpMovesNothingAndForgetsThePosition",
     {Touch(kDown, 100, 100, 5.0), Touch(kUp, 300, 300, 5.01), Touch(kDown, 200, 200, 6.0)},
     {"move 0 0", "move 0 0"}},
    {"NegativePositionsMoveTheOtherWay",
     {Touch(kDown, -20, -30, 5.0), Touch(kMove, -50, -10, 5.1)},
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
    for (const TouchRecord& touch : {Touch(kDown, 100, 100, 5.0), Touch(kUp, 102, 100, 5.05),
                                     Touch(kDown, 200, 200, 6.0), Touch(kMove, 210, 200, 6.1)}) {
        bowpad::gModule.touchQueue.Push(touch);
    }
    controller.DrainTouchQueue();
    EXPECT_EQ(RecordingMouse::Calls(), Then({"move 0 0"}, kClick));
    RecordingMouse::Clear();
    controller.DrainTouchQueue();
    EXPECT_EQ(RecordingMouse::Calls(), (Calls{"move 0 0", "move 10 0"}));
}

TEST_F(MenuStateTest, AnUpForgetsThePositionAndTheHeldButton) {
    HandleEach({Touch(kDown, 100, 100, 5.0), Touch(kMove, 120, 90, 5.1, 2)});
    EXPECT_TRUE(State().leftButtonHeld);
    EXPECT_EQ(State().lastX, 120);
    EXPECT_EQ(State().lastY, 90);
    EXPECT_EQ(State().downX, 100);
    EXPECT_EQ(State().downTime, 5.0);
    HandleEach({Touch(kUp, 120, 90, 5.2)});
    EXPECT_FALSE(State().leftButtonHeld);
    EXPECT_EQ(State().lastX, 0);
    EXPECT_EQ(State().lastY, 0);
}

TEST_F(MenuStateTest, AButtonHeldAcrossAnotherSceneIsReleasedByTheNextMenuUp) {
    HandleEach({Touch(kDown, 100, 100, 5.0), Touch(kMove, 120, 90, 5.01, 2)});
    controller.scene = Scene::Ready;
    HandleEach({Touch(kUp, 120, 90, 5.02)});
    EXPECT_TRUE(State().leftButtonHeld) << "only a Menu up releases the button";
    controller.scene = Scene::Menu;
    RecordingMouse::Clear();
    HandleEach({Touch(kUp, 120, 90, 5.03)});
    EXPECT_EQ(RecordingMouse::Calls(), (Calls{"up"}));
}

// The Menu and the defence scenes share the touch-down position.
TEST_F(MenuStateTest, ADefenceSwipeIsMeasuredFromTheLastMenuTouchDown) {
    HandleEach({Touch(kDown, 100, 100, 5.0)});
    controller.scene = Scene::Ready;
    HandleEach({Touch(kMove, 190, 100)});
    EXPECT_EQ(Sent(), (Messages{L"Act:Defense"}));
}

TEST_F(MenuStateTest, AMenuTapIsMeasuredFromTheLastDefenceTouchDown) {
    HandleEach({Touch(kDown, 100, 100, 5.0)});  // sets the tap's start time
    controller.scene = Scene::Ready;
    HandleEach({Touch(kDown, 200, 200, 9.0)});  // moves the shared position only
    controller.scene = Scene::Menu;
    RecordingMouse::Clear();
    HandleEach({Touch(kUp, 205, 205, 5.1)});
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
    {"DownWithTheBowLoweredDoesNothing", false, false, kDown, {}, false},
    {"DownWithTheBowRaisedFetches", true, false, kDown, {L"Act:FetchArrow"}, true},
    {"MoveWhileHoldingDrops", true, true, kMove, {L"Cancel:DropArrow"}, false},
    {"UpWhileHoldingDrops", true, true, kUp, {L"Cancel:DropArrow"}, false},
    {"AnotherDownWhileHoldingDrops", true, true, kDown, {L"Cancel:DropArrow"}, false},
    {"MoveWithoutAnArrowDoesNothing", true, false, kMove, {}, false},
    {"HoldingWithTheBowLoweredDoesNothing", false, true, kMove, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Lift, LiftTouchTest, ::testing::ValuesIn(kLiftCases),
                         [](const ::testing::TestParamInfo<LiftCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TouchHandlerTest, LiftFetchThenTheSameFingerMovingDrops) {
    controller.scene = Scene::Lift;
    controller.bowLifted = true;
    HandleEach({Touch(kDown, 100, 100), Touch(kMove, 101, 100), Touch(kMove, 102, 100)});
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
    {"TargetDownDoesNothing", Scene::Target, kDown, true, {}},
    {"TargetMoveDoesNothing", Scene::Target, kMove, true, {}},
    {"TargetUpShoots", Scene::Target, kUp, true, {L"Act:Shoot"}},
    {"TargetUpShootsEvenWithoutAnArrow", Scene::Target, kUp, false, {L"Act:Shoot"}},
    {"UserReadyDownReportsReady", Scene::UserReady, kDown, true, {L"Act:UserReady"}},
    {"UserReadyMoveDoesNothing", Scene::UserReady, kMove, true, {}},
    {"UserReadyUpDoesNothing", Scene::UserReady, kUp, true, {}},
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
    {"DownRestsAFinger", {Touch(kDown, 100, 100)}, {}, true},
    {"MoveOfEightyDoesNothing", {Touch(kDown, 100, 100), Touch(kMove, 150, 130)}, {}, true},
    {"MoveOfEightyOneDefends",
     {Touch(kDown, 100, 100), Touch(kMove, 150, 131)},
     {L"Act:Defense"},
     false},
    {"EveryFurtherMoveBeyondEightyDefendsAgain",
     {Touch(kDown, 100, 100), Touch(kMove, 190, 100), Touch(kMove, 200, 100),
      Touch(kMove, 150, 100), Touch(kMove, 100, 190)},
     {L"Act:Defense", L"Act:Defense", L"Act:Defense"},
     false},
    {"DistanceCountsBothDirections",
     {Touch(kDown, 100, 100), Touch(kMove, 60, 59)},
     {L"Act:Defense"},
     false},
    {"UpLiftsTheFinger", {Touch(kDown, 100, 100), Touch(kUp, 100, 100)}, {}, false},
    {"UnknownPhaseDoesNothing", {Touch(kDown, 100, 100), Touch(2, 300, 300)}, {}, true},
    // With no touch-down in this scene, the last one stored anywhere counts: (0, 0) here.
    {"MoveWithoutADownIsMeasuredFromTheStoredPosition",
     {Touch(kMove, 81, 0)},
     {L"Act:Defense"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Defence, DefenceTouchTest,
                         ::testing::Combine(::testing::Values(Scene::Ready, Scene::NoAct,
                                                              Scene::Shake),
                                            ::testing::ValuesIn(kDefenceCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Scene, DefenceCase>>& info) {
                             const Scene scene = std::get<0>(info.param);
                             const char* prefix = scene == Scene::Ready   ? "Ready"
                                                  : scene == Scene::NoAct ? "NoAct"
                                                                          : "Shake";
                             return std::string(prefix) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(TouchHandlerTest, TouchesWithoutAChannelStillChangeTheFlags) {
    bowpad::gModule.gameChannel = nullptr;
    controller.scene = Scene::Lift;
    controller.bowLifted = true;
    HandleEach({Touch(kDown, 1, 1)});
    EXPECT_TRUE(controller.arrowFetched);
    controller.scene = Scene::Target;
    State().fingerDown = true;
    HandleEach({Touch(kUp, 1, 1)});
    EXPECT_FALSE(controller.arrowFetched);
    EXPECT_FALSE(State().fingerDown);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
