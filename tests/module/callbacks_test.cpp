// The four input callbacks, called as a host calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bowpad/module_api.h"
#include "module/module_state.h"
#include "support/started_module.h"
#include "support/touch_input.h"
#include "support/wait_for.h"

namespace {

using bowpad::gModule;
using bowpad::kTouchDown;
using testing_support::DeliverTouch;
using testing_support::WaitFor;

// With the module stopped there is no worker and no event: what a callback pushes stays in its
// queue, where the test can read it back exactly.
using StoppedModuleCallbacksTest = testing_support::ModuleStateReset;

// The bytes of a host's touch record, laid out by hand at an odd address so that the double
// at offset 4 is misaligned, as it is in the host's packed record.
struct RawHostTouch {
    alignas(8) unsigned char storage[40] = {};
    unsigned char* bytes = storage + 1;

    template <typename T>
    void Put(size_t offset, T value) {
        std::memcpy(bytes + offset, &value, sizeof value);
    }
    const bowpad::HostTouch* Get() const {
        return reinterpret_cast<const bowpad::HostTouch*>(bytes);
    }
};

TEST_F(StoppedModuleCallbacksTest, TouchFieldsAreReadAtTheirByteOffsets) {
    RawHostTouch raw;
    raw.Put<uint32_t>(0, 0xA5A5A5A5u);  // never read
    raw.Put<double>(4, 12.375);
    raw.Put<uint16_t>(12, 65535);
    raw.Put<uint16_t>(14, 0x8000);
    raw.Put<uint8_t>(16, 3);
    raw.Put<uint8_t>(17, 2);
    raw.Put<uint8_t>(18, 0x77);  // beyond the fields: never read

    EXPECT_EQ(Mod_OnTouch(0xDEADBEEFu, raw.Get()), 1);
    bowpad::TouchRecord record;
    ASSERT_TRUE(gModule.touchQueue.Pop(record));
    EXPECT_EQ(record.time, 12.375);
    EXPECT_EQ(record.x, -1);
    EXPECT_EQ(record.y, -32768);
    EXPECT_EQ(record.phase, 3);
    EXPECT_EQ(record.count, 2);
    EXPECT_FALSE(gModule.touchQueue.Pop(record)) << "one touch, one record";
}

TEST_F(StoppedModuleCallbacksTest, KeysAndEventsAreQueuedUnchanged) {
    EXPECT_EQ(Mod_OnKeyMap(65535, 7), 1);
    bowpad::KeyRecord key;
    ASSERT_TRUE(gModule.keyQueue.Pop(key));
    EXPECT_EQ(key.key, 65535);
    EXPECT_EQ(key.state, 7);

    // The event's result is its type, zero-extended.
    EXPECT_EQ(Mod_OnEvent(3, 2), 3);
    EXPECT_EQ(Mod_OnEvent(65535, -5), 65535);
    bowpad::DeviceEvent event;
    ASSERT_TRUE(gModule.deviceEventQueue.Pop(event));
    EXPECT_EQ(event.type, 3);
    EXPECT_EQ(event.value, 2);
    ASSERT_TRUE(gModule.deviceEventQueue.Pop(event));
    EXPECT_EQ(event.type, 65535);
    EXPECT_EQ(event.value, -5);
}

TEST_F(StoppedModuleCallbacksTest, AnAccelerometerSampleIsQueuedAsTheFilterLeavesIt) {
    EXPECT_EQ(Mod_OnAcclermeter(0.5, -0.25, 1.0), 1);
    bowpad::MotionSample sample;
    ASSERT_TRUE(gModule.motionQueue.Pop(sample));
    const bowpad::MotionSample expected = gModule.motionFilter.Sample();
    EXPECT_EQ(std::memcmp(&sample, &expected, sizeof sample), 0);
    EXPECT_EQ(gModule.motionFilter.raw.y, -0.25);
}

TEST_F(StoppedModuleCallbacksTest, FirstInputWithoutAChannelSetsTheFlagAlone) {
    ASSERT_EQ(gModule.gameChannel, nullptr);
    Mod_OnKeyMap(5, 1);
    EXPECT_EQ(gModule.deviceConnected.load(), 1);
}

class CallbacksTest : public testing_support::StartedModuleTest {};

// Each kind of input that counts as the phone's first.
enum class Input { Key, Touch, Accelerometer };

int Deliver(Input input) {
    switch (input) {
        case Input::Key:
            return Mod_OnKeyMap(5, 1);
        case Input::Touch:
            return DeliverTouch(kTouchDown, 40, 40);
        case Input::Accelerometer:
            return Mod_OnAcclermeter(0.0, 0.0, 1.0);
    }
    return 0;
}

class FirstInputTest : public testing_support::StartedModuleTest,
                       public ::testing::WithParamInterface<Input> {};

TEST_P(FirstInputTest, TellsTheGameOnceUntilADisconnect) {
    EXPECT_EQ(Deliver(GetParam()), 1);
    // Sent on the host's thread, before the callback returns.
    EXPECT_EQ(CountWritten(L"DevStat:1"), 1u);
    EXPECT_EQ(gModule.deviceConnected.load(), 1);
    for (Input other : {Input::Key, Input::Touch, Input::Accelerometer})
        Deliver(other);
    EXPECT_EQ(CountWritten(L"DevStat:1"), 1u);

    Mod_OnEvent(2, 0);
    ASSERT_TRUE(WaitFor([&] { return CountWritten(L"DevStat:0") == 1; }));
    EXPECT_EQ(gModule.deviceConnected.load(), 0);
    Deliver(GetParam());
    EXPECT_EQ(CountWritten(L"DevStat:1"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FirstInputTest,
                         ::testing::Values(Input::Key, Input::Touch, Input::Accelerometer),
                         [](const ::testing::TestParamInfo<Input>& info) {
                             switch (info.param) {
                                 case Input::Key:
                                     return "Key";
                                 case Input::Touch:
                                     return "Touch";
                                 case Input::Accelerometer:
                                     return "Accelerometer";
                             }
                             return "Unknown";
                         });

TEST_F(CallbacksTest, AnEventAsTheFirstInputSendsNothing) {
    EXPECT_EQ(Mod_OnEvent(3, 2), 3);
    EXPECT_EQ(gModule.deviceConnected.load(), 0);
    EXPECT_TRUE(Written().empty());
}

TEST_F(CallbacksTest, TwoThreadsDeliveringTheFirstInputAtOnceSendOneNotice) {
    constexpr int kRounds = 300;
    constexpr int kThreads = 4;
    int rounds = 0;
    for (; rounds < kRounds; ++rounds) {
        fifo.Reset();
        gModule.deviceConnected.store(0);
        std::atomic<int> ready{0};
        std::vector<std::thread> hosts;
        for (int t = 0; t < kThreads; ++t) {
            hosts.emplace_back([&ready, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) {
                }
                if (t % 2 == 0) {
                    Mod_OnKeyMap(5, 1);
                } else {
                    DeliverTouch(kTouchDown, 40, 40);
                }
            });
        }
        for (std::thread& host : hosts)
            host.join();
        if (CountWritten(L"DevStat:1") != 1)
            break;
    }
    EXPECT_EQ(rounds, kRounds) << "more than one notice in round " << rounds;
}

// A sample that the never-reset filter cannot take is dropped before it reaches the filter.
struct BadSample {
    const char* name;
    double x, y, z;
};

class UnusableSampleTest : public testing_support::StartedModuleTest,
                           public ::testing::WithParamInterface<BadSample> {};

TEST_P(UnusableSampleTest, LeavesTheFilterAsItWas) {
    Mod_OnAcclermeter(0.1, 0.2, 0.9);
    const bowpad::MotionFilter before = gModule.motionFilter;
    const BadSample& bad = GetParam();
    EXPECT_EQ(Mod_OnAcclermeter(bad.x, bad.y, bad.z), 1);
    EXPECT_EQ(std::memcmp(&gModule.motionFilter, &before, sizeof before), 0);

    Mod_OnAcclermeter(0.1, 0.2, 0.9);
    const bowpad::MotionSample next = gModule.motionFilter.Sample();
    EXPECT_TRUE(std::isfinite(next.magnitude));
    EXPECT_TRUE(std::isfinite(next.angles.z));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Samples, UnusableSampleTest,
                         ::testing::Values(BadSample{"NaNOnX", kNaN, 0.0, 1.0},
                                           BadSample{"InfinityOnY", 0.0, kInfinity, 1.0},
                                           BadSample{"MinusInfinityOnZ", 0.0, 0.0, -kInfinity},
                                           BadSample{"AllNaN", kNaN, kNaN, kNaN}),
                         [](const ::testing::TestParamInfo<BadSample>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
