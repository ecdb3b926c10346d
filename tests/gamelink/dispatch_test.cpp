// What the module does with each message of the game, and with each change of the channel's
// status: handlers called directly on a controller without a worker, and the running worker.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bowpad/module_api.h"
#include "gamelink/game_channel.h"
#include "input/gesture_controller.h"
#include "module/module_state.h"
#include "support/fake_fifo_client.h"
#include "support/test_channel.h"
#include "support/test_host.h"
#include "support/touch_input.h"

namespace {

using bowpad::GestureController;
using bowpad::gModule;
using bowpad::Scene;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testing_support::FakeFifo;
using testing_support::TestHost;
using testing_support::WaitFor;
using Messages = std::vector<std::wstring>;
using Commands = std::vector<std::pair<int, std::wstring>>;

// A controller without a worker and an open channel on the tests' FIFO library, installed in
// the module-wide state for the length of a test.
class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Loaded());
        opened.Open(fifo);
        ASSERT_TRUE(opened.channel->IsOpen());
        gModule.gameChannel = opened.channel.get();
        gModule.hostInterface = &host;
        gModule.deviceConnected = 0;
    }
    void TearDown() override {
        gModule.gameChannel = nullptr;
        gModule.hostInterface = nullptr;
        gModule.deviceConnected = 0;
    }
    // The game sends one message; the worker would run the handler once for its signal.
    void Receive(const wchar_t* message) {
        fifo.Queue(message);
        controller.DispatchGameMessage();
    }

    FakeFifo fifo;
    TestHost host;
    testing_support::TestChannel opened;
    GestureController controller{GestureController::Worker::None};
};

TEST_F(DispatchTest, RequestsAreAnsweredOverTheChannel) {
    Receive(L"DeviceType");
    Receive(L"DeviceType:Please");
    EXPECT_EQ(fifo.Written(), (Messages{L"DeviceType:Phone", L"DeviceType:Phone"}));
    EXPECT_EQ(host.vibrations, 0);
    EXPECT_TRUE(host.Commands().empty());
}

TEST_F(DispatchTest, TheDeviceStatusFollowsInputAndDisconnection) {
    Receive(L"DeviceStat");  // no phone input yet
    Mod_OnKeyMap(7, 1);      // the first input tells the game itself
    Receive(L"DeviceStat");
    Mod_OnEvent(2, 0);  // the phone is gone
    controller.HandleDeviceEvent();
    Receive(L"DeviceStat");
    controller.DrainKeyQueue();
    EXPECT_EQ(fifo.Written(),
              (Messages{L"DevStat:0", L"DevStat:1", L"DevStat:1", L"DevStat:0", L"DevStat:0"}));
}

TEST_F(DispatchTest, TheUserDetailsAreSentWithoutBeingPrinted) {
    const std::wstring saved = gModule.userPassword;
    wcscpy(gModule.userPassword, L"s3cret");
    CaptureStdout();
    Receive(L"UserInfo");
    std::string printed = GetCapturedStdout();
    wcscpy(gModule.userPassword, saved.c_str());
    ASSERT_EQ(fifo.Written().size(), 1u);
    EXPECT_NE(fifo.Written()[0].find(L"\ts3cret\t"), std::wstring::npos);
    EXPECT_EQ(printed, "ReadFromClient:UserInfo\n");
}

TEST_F(DispatchTest, CloseGameGoesToTheHostAndNothingToTheGame) {
    Receive(L"CloseGame");
    EXPECT_EQ(host.Commands(), (Commands{{0, L"CloseGame"}}));
    EXPECT_TRUE(fifo.Written().empty());
}

TEST_F(DispatchTest, VibrationWithOrWithoutFieldsVibratesOnce) {
    Receive(L"Vibration");
    EXPECT_EQ(host.vibrations, 1);
    Receive(L"Vibration:300:2");
    EXPECT_EQ(host.vibrations, 2);
    EXPECT_TRUE(fifo.Written().empty());
}

TEST_F(DispatchTest, UnrecognisedMessagesAndEmptyReadsDoNothing) {
    controller.scene = Scene::Target;
    for (const wchar_t* message : {L"Scene:Start", L"Hello", L":::", L"scene:Lift"}) {
        Receive(message);
    }
    controller.DispatchGameMessage();  // signalled with nothing to read
    EXPECT_EQ(controller.scene, Scene::Target);
    EXPECT_TRUE(fifo.Written().empty());
    EXPECT_EQ(host.vibrations, 0);
    EXPECT_TRUE(host.Commands().empty());
    EXPECT_EQ(fifo.Counters().readCalls, 5);
}

TEST_F(DispatchTest, StatusOneAsksForTheSceneEveryTimeAndNothingElseDoes) {
    for (int status : {0, 1, 2, 1, 3, 1}) {
        fifo.SetStatus(status, false);
        controller.PollChannelStatus();
    }
    EXPECT_EQ(fifo.Written(), (Messages{L"RequestScene", L"RequestScene", L"RequestScene"}));
    EXPECT_EQ(fifo.Counters().statusCalls, 6);
}

TEST_F(DispatchTest, WithoutAChannelObjectNothingIsReadOrAsked) {
    gModule.gameChannel = nullptr;
    fifo.SetStatus(1, false);
    controller.PollChannelStatus();
    Receive(L"Vibration");
    EXPECT_EQ(fifo.Counters().statusCalls, 0);
    EXPECT_EQ(fifo.Counters().readCalls, 0);
    EXPECT_EQ(host.vibrations, 0);
}

// The scene-change rule: the reset sees the scene being left, still stored.
struct SceneCase {
    const char* label;
    Scene from;
    const wchar_t* message;
    Scene to;
    bool reset;      // flags cleared, aim counter back at 100
    bool bowLifted;  // afterwards
};
void PrintTo(const SceneCase& value, std::ostream* out) {
    *out << value.label;
}

class SceneChangeTest : public DispatchTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneChangeTest, ResetsOnlyWhatTheRuleSays) {
    const SceneCase& c = GetParam();
    controller.scene = c.from;
    controller.bowLifted = true;
    controller.arrowFetched = true;
    controller.aimCounter = 3;
    Receive(c.message);
    EXPECT_EQ(controller.scene, c.to);
    EXPECT_EQ(controller.bowLifted, c.bowLifted);
    EXPECT_EQ(controller.arrowFetched, !c.reset);
    EXPECT_EQ(controller.aimCounter, c.reset ? 100 : 3);
    EXPECT_TRUE(fifo.Written().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneChangeTest,
    ::testing::Values(
        // Only a bow raised in Ready survives, and only into Lift.
        SceneCase{"ReadyToLiftKeepsTheBowRaised", Scene::Ready, L"Scene:Lift", Scene::Lift, true,
                  true},
        SceneCase{"TargetToLiftLowersTheBow", Scene::Target, L"Scene:Lift", Scene::Lift, true,
                  false},
        SceneCase{"ReadyToTargetLowersTheBow", Scene::Ready, L"Scene:Target", Scene::Target, true,
                  false},
        SceneCase{"LiftToReadyLowersTheBow", Scene::Lift, L"Scene:Ready", Scene::Ready, true,
                  false},
        SceneCase{"MenuToShake", Scene::Menu, L"Scene:Shake:1", Scene::Shake, true, false},
        // The same scene again, or none that is known: nothing is reset.
        SceneCase{"LiftAgainResetsNothing", Scene::Lift, L"Scene:Lift", Scene::Lift, false, true},
        SceneCase{"UnknownSceneChangesNothing", Scene::Ready, L"Scene:Start", Scene::Ready, false,
                  true},
        SceneCase{"SceneWithoutANameChangesNothing", Scene::Target, L"Scene", Scene::Target, false,
                  true}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.label); });

// The running module: one status query per signal of the status event, from the worker.
class WorkerDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Loaded());
        gModule.deviceConnected = 0;
        Mod_SetDataInfo(fifo.DataDirectory().c_str());
        ASSERT_EQ(Mod_Init_V3(&host), 0);
        ASSERT_TRUE(gModule.gameChannel->IsOpen());
    }
    void TearDown() override {
        Mod_Exit();
        gModule.deviceConnected = 0;
    }

    // Signals the status event once and waits for the worker's query.
    void Signal(int status) {
        const int queries = fifo.Counters().statusCalls;
        fifo.SetStatus(status);
        ASSERT_TRUE(WaitFor([&] { return fifo.Counters().statusCalls == queries + 1; }));
    }

    FakeFifo fifo;
    TestHost host;
};

TEST_F(WorkerDispatchTest, EachSignalAtStatusOneAsksForTheSceneOnce) {
    Signal(1);
    Signal(1);
    Signal(2);
    Signal(0);
    Signal(1);
    EXPECT_TRUE(WaitFor([&] { return fifo.Written().size() == 3; }));
    EXPECT_EQ(fifo.Written(), (Messages{L"RequestScene", L"RequestScene", L"RequestScene"}));
    EXPECT_EQ(fifo.Counters().statusCalls, 5);
}

TEST_F(WorkerDispatchTest, TheWorkerFollowsTheGameAndAnswersInOrder) {
    fifo.Queue(L"Scene:Target");
    fifo.Queue(L"DeviceType");
    fifo.Queue(L"Vibration");
    fifo.Queue(L"CloseGame");
    ASSERT_TRUE(WaitFor([&] { return !host.Commands().empty(); }));
    EXPECT_EQ(fifo.Written(), Messages{L"DeviceType:Phone"});
    EXPECT_EQ(host.vibrations, 1);
    EXPECT_EQ(fifo.Counters().readCalls, 4);
    // In Target a lifted finger shoots: the worker has taken the game's scene.
    testing_support::DeliverTouch(bowpad::kTouchUp, 0, 0, 0.0, 0);
    EXPECT_TRUE(WaitFor([&] { return fifo.Written().size() == 3; }));
    EXPECT_EQ(fifo.Written(), (Messages{L"DeviceType:Phone", L"DevStat:1", L"Act:Shoot"}));
}

}  // namespace
