// The worker of a started module: which wait slot it serves first, how it ends, and how it
// copes without the channel's two handles. The worker is held inside a Menu click (the
// recording mouse blocks the button press) while a test signals several slots at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bowpad/fifo_api.h"
#include "bowpad/module_api.h"
#include "module/module_state.h"
#include "platform/event.h"
#include "support/fake_fifo_client.h"
#include "support/recording_mouse.h"
#include "support/started_module.h"
#include "support/test_host.h"
#include "support/touch_input.h"
#include "support/wait_for.h"

namespace {

using bowpad::gModule;
using bowpad::kTouchDown;
using bowpad::kTouchUp;
using testing_support::DeliverTouch;
using testing_support::FakeFifo;
using testing_support::RecordingMouse;
using testing_support::TestHost;
using testing_support::WaitFor;

class WorkerTest : public testing_support::StartedModuleTest {
  protected:
    void SetUp() override {
        StartedModuleTest::SetUp();
        sFifo = &fifo;
    }
    void TearDown() override {
        StartedModuleTest::TearDown();
        sFifo = nullptr;
    }

    // A tap in the Menu scene whose click holds the worker inside the touch handler; the up
    // record ends that drain, so later touches need a wake-up of their own.
    void HoldWorkerInClick() {
        ASSERT_NO_FATAL_FAILURE(EnterScene(L"Menu"));
        RecordingMouse::HoldNextPress();
        DeliverTouch(kTouchDown, 100, 100, 5.0);
        DeliverTouch(kTouchUp, 102, 101, 5.05);
        ASSERT_TRUE(RecordingMouse::WaitUntilHolding());
    }

    // Notes on each mouse call how many messages had reached the game by then.
    static std::string WrittenSoFar() { return std::to_string(sFifo->Written().size()); }

    static inline FakeFifo* sFifo = nullptr;
};

const std::vector<std::string> kHeldClick = {"move 0 0", "down", "sleep 10", "up"};

TEST_F(WorkerTest, ServesTheLowestSignalledSlotFirst) {
    ASSERT_NO_FATAL_FAILURE(HoldWorkerInClick());
    RecordingMouse::SetNote(&WrittenSoFar);
    // Signalled from the highest slot down, so that arrival order and slot order differ.
    fifo.Queue(L"DeviceType");                       // slot 5
    fifo.SetStatus(bowpad::fifo::kStatusConnected);  // slot 4
    DeliverTouch(kTouchDown, 300, 300, 6.0);         // slot 3
    EXPECT_EQ(Mod_OnEvent(2, 0), 2);                 // slot 2: a disconnect
    EXPECT_EQ(Mod_OnKeyMap(0, 1), 1);                // slot 1: Esc
    Mod_OnAcclermeter(0.0, 0.0, 1.0);                // slot 0: dropped in the Menu
    RecordingMouse::Release();

    ASSERT_TRUE(WaitFor([&] { return Written().size() == 5; }));
    EXPECT_EQ(Written(), (std::vector<std::wstring>{L"DevStat:1", L"Esc", L"DevStat:0",
                                                    L"RequestScene", L"DeviceType:Phone"}));
    // The click ended before anything else was served; the touch came between the disconnect
    // (slot 2) and the status query (slot 4).
    EXPECT_EQ(RecordingMouse::Calls(), (std::vector<std::string>{"move 0 0", "down", "sleep 10 @1",
                                                                 "up @1", "move 0 0 @3"}));
}

TEST_F(WorkerTest, AnExitSignalledBesideTheTouchQueueComesAfterTheTouches) {
    ASSERT_NO_FATAL_FAILURE(HoldWorkerInClick());
    DeliverTouch(kTouchDown, 300, 300, 6.0);
    bowpad::platform::SignalEvent(gModule.exitEvent);
    RecordingMouse::Release();
    Mod_Exit();  // joins the worker, which ended at the exit slot

    std::vector<std::string> expected = kHeldClick;
    expected.push_back("move 0 0");
    EXPECT_EQ(RecordingMouse::Calls(), expected);
    bowpad::TouchRecord left;
    EXPECT_FALSE(gModule.touchQueue.Pop(left));
}

TEST_F(WorkerTest, ExitWaitsForTheRunningHandlerToFinish) {
    ASSERT_NO_FATAL_FAILURE(HoldWorkerInClick());
    std::atomic<bool> exited{false};
    std::thread stopper([&] {
        Mod_Exit();
        exited = true;
    });
    // The handshake cannot end while the worker is still inside the click.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(exited.load());
    RecordingMouse::Release();
    stopper.join();
    EXPECT_TRUE(exited.load());
    EXPECT_EQ(RecordingMouse::Calls(), kHeldClick) << "the click was cut short";
    EXPECT_EQ(gModule.controller, nullptr);
}

TEST_F(WorkerTest, TakesOneDeviceEventPerWakeUp) {
    ASSERT_NO_FATAL_FAILURE(HoldWorkerInClick());
    RecordingMouse::SetNote(&WrittenSoFar);
    Mod_OnEvent(2, 0);
    Mod_OnEvent(2, 0);
    DeliverTouch(kTouchDown, 300, 300, 6.0);  // served after the device-event slot
    RecordingMouse::Release();
    ASSERT_TRUE(WaitFor([] { return RecordingMouse::CallCount() == 5; }));
    // DevStat:1 and the first disconnect's DevStat:0; the second event is still queued.
    EXPECT_EQ(RecordingMouse::Calls().back(), "move 0 0 @2");
    EXPECT_EQ(Written().size(), 2u);

    Mod_OnEvent(3, 7);  // its signal serves the second disconnect; this event waits in turn
    ASSERT_TRUE(WaitFor([&] { return Written().size() == 3; }));
    EXPECT_EQ(Written().back(), L"DevStat:0");
    Mod_Exit();
    bowpad::DeviceEvent left;
    ASSERT_TRUE(gModule.deviceEventQueue.Pop(left));
    EXPECT_EQ(left.type, 3);
    EXPECT_EQ(left.value, 7);
}

// Without an open channel its status and read handles are null: the worker waits on the
// others, still serves slots 0 to 3 and still ends at Mod_Exit.
enum class ClosedChannel { NoLibrary, OpenRefused };

class WorkerWithoutChannelTest : public testing_support::ModuleStateReset,
                                 public ::testing::WithParamInterface<ClosedChannel> {};

TEST_P(WorkerWithoutChannelTest, ServesTheInputQueuesAndStillEnds) {
    FakeFifo fifo;
    ASSERT_TRUE(fifo.Loaded());
    if (GetParam() == ClosedChannel::NoLibrary) {
        Mod_SetDataInfo(L"/no/such/bowpad/folder");
    } else {
        fifo.SetRefuseOpen(true);
        Mod_SetDataInfo(fifo.DataDirectory().c_str());
    }
    TestHost host;
    ASSERT_EQ(Mod_Init_V3(&host), 0);
    ASSERT_EQ(gModule.channelStatusEvent, nullptr);
    ASSERT_EQ(gModule.channelReadEvent, nullptr);

    Mod_OnAcclermeter(0.0, 0.0, 1.0);
    Mod_OnKeyMap(0, 1);
    DeliverTouch(kTouchDown, 10, 10);  // the Ready scene: a finger goes down
    Mod_OnEvent(2, 0);
    // The exit is signalled after the four queues: the worker serves them all before it ends.
    Mod_Exit();

    EXPECT_EQ(gModule.controller, nullptr);
    EXPECT_EQ(gModule.deviceConnected.load(), 0);
    EXPECT_TRUE(gModule.touchState.fingerDown);
    bowpad::MotionSample motion;
    EXPECT_FALSE(gModule.motionQueue.Pop(motion));
    bowpad::KeyRecord key;
    EXPECT_FALSE(gModule.keyQueue.Pop(key));
    bowpad::TouchRecord touch;
    EXPECT_FALSE(gModule.touchQueue.Pop(touch));
    EXPECT_TRUE(fifo.Written().empty());
}

INSTANTIATE_TEST_SUITE_P(Channels, WorkerWithoutChannelTest,
                         ::testing::Values(ClosedChannel::NoLibrary, ClosedChannel::OpenRefused),
                         [](const ::testing::TestParamInfo<ClosedChannel>& info) {
                             return info.param == ClosedChannel::NoLibrary ? "NoFifoLibrary"
                                                                           : "FifoRefusesToOpen";
                         });

}  // namespace
