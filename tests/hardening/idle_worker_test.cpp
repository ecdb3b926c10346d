// A worker with nothing to do is blocked in its wait: over an idle second it takes at most a
// scheduler tick of CPU time and is not woken at all, whether or not the game channel opened.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "bowpad/module_api.h"
#include "hardening/thread_usage.h"
#include "module/module_state.h"
#include "support/fake_fifo_client.h"
#include "support/test_host.h"
#include "support/touch_input.h"

namespace {

using hardening::ReadUsage;
using hardening::ThreadIds;
using hardening::ThreadUsage;

enum class Channel { Open, Refused, NoLibrary };

class IdleWorkerTest : public ::testing::TestWithParam<Channel> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo_.Loaded());
        fifo_.SetRefuseOpen(GetParam() == Channel::Refused);
        Mod_SetDataInfo(GetParam() == Channel::NoLibrary ? L"/nonexistent/bowpad"
                                                         : fifo_.DataDirectory().c_str());
    }
    void TearDown() override {
        Mod_Exit();
        fifo_.SetRefuseOpen(false);
        Mod_SetDataInfo(L"");
    }

    testing_support::FakeFifo fifo_;
    testing_support::TestHost host_;
};

TEST_P(IdleWorkerTest, TakesNoCpuTimeAndNoWakeUps) {
    // Helper threads of the runtime (the thread sanitizer's) start now rather than beside the
    // worker.
    std::thread([] {}).join();
    const std::set<int> before = ThreadIds();
    ASSERT_EQ(Mod_Init_V3(&host_), 0);
    std::set<int> started;
    for (int id : ThreadIds()) {
        if (before.count(id) == 0)
            started.insert(id);
    }
    ASSERT_EQ(started.size(), 1u) << "start-up should start exactly one thread";
    const int worker = *started.begin();

    // Work for every kind of handler first; idle is what follows it.
    Mod_OnAcclermeter(0.0, 0.0, -1.0);
    Mod_OnKeyMap(7, 1);
    testing_support::DeliverTouch(bowpad::kTouchDown, 0, 0, 0.0, 0);
    Mod_OnEvent(3, 2);
    if (GetParam() == Channel::Open) {
        fifo_.Queue(L"Scene:Ready");
        fifo_.SetStatus(2);
        EXPECT_TRUE(testing_support::WaitFor([&] { return fifo_.Counters().readCalls == 1; }));
    }
    EXPECT_TRUE(testing_support::WaitFor([&] { return ReadUsage(worker).state == 'S'; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const ThreadUsage start = ReadUsage(worker);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ThreadUsage end = ReadUsage(worker);
    ASSERT_TRUE(start.found && end.found);
    EXPECT_LE(end.cpuTicks - start.cpuTicks, 1) << "ticks of " << sysconf(_SC_CLK_TCK) << "/s";
    EXPECT_LE(end.wakeUps - start.wakeUps, 1);
    EXPECT_EQ(end.state, 'S');

    Mod_Exit();
    EXPECT_TRUE(testing_support::WaitFor([&] { return ThreadIds().count(worker) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Channels, IdleWorkerTest,
                         ::testing::Values(Channel::Open, Channel::Refused, Channel::NoLibrary),
                         [](const ::testing::TestParamInfo<Channel>& info) {
                             switch (info.param) {
                                 case Channel::Open:
                                     return "ChannelOpen";
                                 case Channel::Refused:
                                     return "ChannelRefused";
                                 default:
                                     return "NoChannelLibrary";
                             }
                         });

}  // namespace
