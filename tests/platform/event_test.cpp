#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/event.h"
#include "platform/sleep.h"
#include "platform/thread.h"

namespace {

using bowpad::platform::CloseEvent;
using bowpad::platform::CreateAutoResetEvent;
using bowpad::platform::CreateCountingEvent;
using bowpad::platform::Handle;
using bowpad::platform::kMaxWaitHandles;
using bowpad::platform::kWaitTimedOut;
using bowpad::platform::SignalEvent;
using bowpad::platform::WaitForAny;

// Events created by a test, closed when it ends.
class EventTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(probe_, nullptr); }
    void TearDown() override {
        for (Handle handle : owned_)
            CloseEvent(handle);
        CloseEvent(probe_);
    }

    Handle Own(Handle handle) {
        EXPECT_NE(handle, nullptr);
        owned_.push_back(handle);
        return handle;
    }

    // Takes one signal of handle if it has one, without blocking: a probe event signalled at a
    // higher slot answers the wait when handle is not signalled.
    bool TakeSignal(Handle handle) {
        SignalEvent(probe_);
        Handle pair[2] = {handle, probe_};
        int index = WaitForAny(pair, 2);
        EXPECT_GE(index, 0);
        if (index != 0)
            return false;
        Handle probeOnly[1] = {probe_};
        EXPECT_EQ(WaitForAny(probeOnly, 1), 0);  // the probe's signal is still pending
        return true;
    }

    int CountSignals(Handle handle) {
        int count = 0;
        while (count < 100 && TakeSignal(handle))
            ++count;
        return count;
    }

  private:
    Handle probe_ = CreateAutoResetEvent();
    std::vector<Handle> owned_;
};

TEST_F(EventTest, ANewEventIsNotSignalled) {
    EXPECT_EQ(CountSignals(Own(CreateAutoResetEvent())), 0);
    EXPECT_EQ(CountSignals(Own(CreateCountingEvent())), 0);
}

TEST_F(EventTest, AnAutoResetEventWakesOnceForSeveralSignals) {
    Handle event = Own(CreateAutoResetEvent());
    SignalEvent(event);
    SignalEvent(event);
    EXPECT_EQ(CountSignals(event), 1);
    SignalEvent(event);
    EXPECT_EQ(CountSignals(event), 1);
}

TEST_F(EventTest, ACountingEventWakesOncePerSignal) {
    Handle event = Own(CreateCountingEvent());
    SignalEvent(event);
    SignalEvent(event);
    SignalEvent(event);
    EXPECT_EQ(CountSignals(event), 3);
}

TEST_F(EventTest, SignallingOrClosingNoHandleDoesNothing) {
    Handle event = Own(CreateAutoResetEvent());
    SignalEvent(nullptr);
    CloseEvent(nullptr);
    EXPECT_EQ(CountSignals(event), 0);
}

TEST_F(EventTest, TheLowestSignalledSlotWinsAndTheOthersStaySignalled) {
    Handle handles[5];
    for (int i = 0; i < 5; ++i) {
        handles[i] = Own(i == 3 ? CreateCountingEvent() : CreateAutoResetEvent());
    }
    SignalEvent(handles[4]);
    SignalEvent(handles[1]);
    SignalEvent(handles[3]);
    SignalEvent(handles[3]);

    EXPECT_EQ(WaitForAny(handles, 5), 1);
    EXPECT_EQ(WaitForAny(handles, 5), 3);
    EXPECT_EQ(WaitForAny(handles, 5), 3);
    EXPECT_EQ(WaitForAny(handles, 5), 4);
    for (Handle handle : handles)
        EXPECT_EQ(CountSignals(handle), 0);
}

TEST_F(EventTest, TheLastOfTheMostHandlesOneWaitTakesIsSeen) {
    Handle handles[kMaxWaitHandles];
    for (Handle& handle : handles)
        handle = Own(CreateAutoResetEvent());
    SignalEvent(handles[kMaxWaitHandles - 1]);
    EXPECT_EQ(WaitForAny(handles, kMaxWaitHandles), kMaxWaitHandles - 1);
}

TEST_F(EventTest, AWaitThatCannotBeMadeFails) {
    Handle handles[kMaxWaitHandles + 1];
    for (Handle& handle : handles)
        handle = Own(CreateAutoResetEvent());
    SignalEvent(handles[0]);
    EXPECT_EQ(WaitForAny(handles, 0), -1);
    EXPECT_EQ(WaitForAny(handles, kMaxWaitHandles + 1), -1);
    Handle withNull[2] = {handles[0], nullptr};
    EXPECT_EQ(WaitForAny(withNull, 2), -1);
    // A refused wait takes no signal.
    EXPECT_EQ(CountSignals(handles[0]), 1);
}

TEST_F(EventTest, ATimedWaitTakesTheLowestSignalAndTimesOutWhenNoneIsLeft) {
    Handle handles[3] = {Own(CreateAutoResetEvent()), Own(CreateAutoResetEvent()),
                         Own(CreateCountingEvent())};
    for (int timeoutMs : {0, 1, 30}) {
        SignalEvent(handles[2]);
        SignalEvent(handles[2]);
        SignalEvent(handles[1]);
        EXPECT_EQ(WaitForAny(handles, 3, timeoutMs), 1) << timeoutMs;
        EXPECT_EQ(WaitForAny(handles, 3, timeoutMs), 2) << timeoutMs;
        EXPECT_EQ(WaitForAny(handles, 3, timeoutMs), 2) << timeoutMs;
        EXPECT_EQ(WaitForAny(handles, 3, timeoutMs), kWaitTimedOut) << timeoutMs;
    }
    // A wait that timed out took nothing: a later signal is there for the next wait.
    SignalEvent(handles[0]);
    EXPECT_EQ(WaitForAny(handles, 3, 0), 0);
    for (Handle handle : handles)
        EXPECT_EQ(CountSignals(handle), 0);
}

TEST_F(EventTest, ATimedWaitThatCannotBeMadeFails) {
    Handle handles[kMaxWaitHandles + 1];
    for (Handle& handle : handles)
        handle = Own(CreateAutoResetEvent());
    SignalEvent(handles[0]);
    Handle withNull[2] = {handles[0], nullptr};
    for (int timeoutMs : {-1, 0, 30}) {
        EXPECT_EQ(WaitForAny(handles, 0, timeoutMs), -1);
        EXPECT_EQ(WaitForAny(handles, kMaxWaitHandles + 1, timeoutMs), -1);
        EXPECT_EQ(WaitForAny(withNull, 2, timeoutMs), -1);
    }
    EXPECT_EQ(CountSignals(handles[0]), 1);
}

// Set by a waiting thread once its wait returns.
constexpr int kStillWaiting = -100;

struct Waiter {
    Handle handles[2];
    std::atomic<int> result{-2};
    int timeoutMs = -1;  // for the timed wait
};

unsigned WaitOnce(void* argument) {
    auto* waiter = static_cast<Waiter*>(argument);
    waiter->result = WaitForAny(waiter->handles, 2);
    return 0;
}

TEST_F(EventTest, ABlockedWaitWakesWhenAnotherThreadSignals) {
    Waiter waiter{{Own(CreateAutoResetEvent()), Own(CreateCountingEvent())}};
    Handle thread = bowpad::platform::StartThread(&WaitOnce, &waiter);
    ASSERT_NE(thread, nullptr);
    bowpad::platform::SleepMilliseconds(50);
    EXPECT_EQ(waiter.result, -2);  // still blocked
    SignalEvent(waiter.handles[1]);
    bowpad::platform::JoinThread(thread);
    EXPECT_EQ(waiter.result, 1);
    EXPECT_EQ(CountSignals(waiter.handles[1]), 0);
}

unsigned WaitOnceTimed(void* argument) {
    auto* waiter = static_cast<Waiter*>(argument);
    waiter->result = WaitForAny(waiter->handles, 2, waiter->timeoutMs);
    return 0;
}

// Without a limit, and with one far longer than the test: the wait ends at the signal.
TEST_F(EventTest, ABlockedTimedWaitWakesWhenAnotherThreadSignals) {
    for (int timeoutMs : {-1, 600000}) {
        Waiter waiter{{Own(CreateAutoResetEvent()), Own(CreateCountingEvent())}};
        waiter.result = kStillWaiting;
        waiter.timeoutMs = timeoutMs;
        Handle thread = bowpad::platform::StartThread(&WaitOnceTimed, &waiter);
        ASSERT_NE(thread, nullptr);
        bowpad::platform::SleepMilliseconds(50);
        EXPECT_EQ(waiter.result, kStillWaiting) << timeoutMs;
        SignalEvent(waiter.handles[1]);
        bowpad::platform::JoinThread(thread);
        EXPECT_EQ(waiter.result, 1) << timeoutMs;
        EXPECT_EQ(CountSignals(waiter.handles[1]), 0);
    }
}

}  // namespace
