// After start-up the module allocates nothing: not in the callbacks on the host's thread, not in
// the worker's handlers, not for the game's messages and the replies to them.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "bowpad/fifo_api.h"
#include "bowpad/module_api.h"
#include "hardening/counting_allocator.h"
#include "hardening/thread_usage.h"
#include "loader/host_base.h"
#include "module/module_state.h"
#include "support/fake_fifo_client.h"
#include "support/touch_input.h"

namespace {

using bowpad::gModule;

// Settings from a fixed table; vibrations and commands counted, nothing recorded.
class QuietHost final : public bowpad::loader::HostBase {
  public:
    explicit QuietHost(const wchar_t* angleTransformType)
        : angleTransformType_(angleTransformType) {}

    std::atomic<int> vibrations{0};
    std::atomic<int> commands{0};

    int RegisterCallbacks(const bowpad::CallbackTable*) override { return 0; }
    int Vibrate() override {
        vibrations++;
        return 0;
    }
    std::wstring GetSetting(const wchar_t* key) override {
        // Every target sample is aimed, so the angle reply is composed as often as it can be.
        if (std::wcscmp(key, L"ReduceRate") == 0)
            return L"0";
        if (std::wcscmp(key, L"AngleTransformType") == 0)
            return angleTransformType_;
        return std::wstring();
    }
    int HostCommand(int, const wchar_t*) override {
        commands++;
        return 0;
    }

  private:
    const wchar_t* angleTransformType_;
};

std::atomic<int> gMouseMoves{0};
std::atomic<int> gMouseDowns{0};

struct Acceleration {
    double x, y, z;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kDenormal = std::numeric_limits<double>::denorm_min();

// Accelerometer samples in runs long enough for the gestures: the bow raised and lowered, the
// strokes of a shake, and values no sensor should send.
Acceleration AccelerationFor(int sample) {
    const int step = sample % 64;
    if (step < 20)
        return {0.0, 1.0, 0.2};
    if (step < 30)
        return {0.0, 0.0, -1.0};
    if (step < 38)
        return {2.0, 0.0, 1.0};
    if (step < 46)
        return {-2.0, 0.0, 1.0};
    static const Acceleration kExtremes[] = {
        {kNaN, 0.0, 1.0},      {kInf, -kInf, 0.0},       {kDenormal, -kDenormal, kDenormal},
        {1e308, 1e308, 1e308}, {-1e308, -1e308, -1e308}, {0.7, 0.7, 0.0},
    };
    if (step < 52)
        return kExtremes[step - 46];
    return {0.0, 1.0, 0.2};
}

bowpad::HostTouch MakeTouch(uint8_t phase, uint8_t count, double time, uint16_t x, uint16_t y) {
    return testing_support::HostTouchOf(phase, x, y, time, count);
}

// Taps, drags and swipes, and phases, counts and positions beyond the usual.
const bowpad::HostTouch kTouches[] = {
    MakeTouch(0, 1, 5.0, 100, 100),  MakeTouch(3, 1, 5.05, 104, 102),
    MakeTouch(0, 1, 6.0, 100, 100),  MakeTouch(1, 2, 6.1, 150, 160),
    MakeTouch(1, 2, 6.2, 300, 300),  MakeTouch(3, 2, 6.3, 300, 300),
    MakeTouch(2, 0, kNaN, 65535, 0), MakeTouch(255, 255, -kInf, 32768, 32767),
    MakeTouch(0, 1, 1e308, 0, 0),    MakeTouch(1, 1, 1e308, 400, 0),
};

struct Event {
    uint16_t type;
    int32_t value;
};

const Event kEvents[] = {{3, 1}, {3, 2}, {3, -5}, {2, 0}, {0, 0}, {7, INT32_MIN}, {3, INT32_MAX}};

class AllocationTest : public ::testing::TestWithParam<const wchar_t*> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo_.Loaded());
        savedMouse_ = gModule.mouse;
        gMouseMoves = 0;
        gMouseDowns = 0;
        gModule.mouse.moveRelative = [](int, int) { gMouseMoves++; };
        gModule.mouse.leftDown = [] { gMouseDowns++; };
        gModule.mouse.leftUp = [] {};
        gModule.mouse.sleepMilliseconds = [](unsigned) {};
        // The user details make the longest reply; printing them also gives standard output
        // its buffer, which the C library allocates at the first line.
        Mod_SetUserInfo(std::wstring(99, L'u').c_str(), std::wstring(99, L'p').c_str(),
                        L"123456789", std::wstring(49, L'm').c_str(), L"param");
        longMessage_.assign(bowpad::fifo::kMaxMessageChars, L':');
        longMessage_.replace(longMessage_.size() - 10, 10, L"DeviceType");
        Mod_SetDataInfo(fifo_.DataDirectory().c_str());
    }

    void TearDown() override {
        Mod_Exit();
        gModule.mouse = savedMouse_;
        Mod_SetUserInfo(L"", L"", L"", L"", L"");
    }

    testing_support::FakeFifo fifo_;
    bowpad::MouseOutput savedMouse_;
    std::wstring longMessage_;
};

TEST(CountingAllocatorTest, SeesAllocationsOfThisProcess) {
    hardening::StartCounting();
    void* volatile block = std::malloc(24);
    std::free(block);
    int* volatile object = new int(7);
    delete object;
    EXPECT_GE(hardening::StopCounting(), 2);
}

TEST_P(AllocationTest, NoneForAnyInputOrMessageOnceStarted) {
    QuietHost host(GetParam());
    // Helper threads of the runtime (the thread sanitizer's) start now rather than beside the
    // worker.
    std::thread([] {}).join();
    const std::set<int> before = hardening::ThreadIds();
    ASSERT_EQ(Mod_Init_V3(&host), 0);
    // Start-up ends when the worker waits: a thread's own start may allocate (the sanitizers'
    // runtimes do), and it runs on after Mod_Init_V3 has returned.
    const int worker = hardening::NewThread(before);
    ASSERT_NE(worker, -1);
    ASSERT_TRUE(
        testing_support::WaitFor([&] { return hardening::ReadUsage(worker).state == 'S'; }));

    // Every scene in turn, for long enough that its gestures complete.
    const wchar_t* const scenes[] = {
        L"Scene:Ready", L"Scene:Lift",      L"Scene:Target", L"Scene:Shake",
        L"Scene:Menu",  L"Scene:UserReady", L"Scene:NoAct",
    };
    // Requests, and texts the module ignores, between the scene changes.
    const wchar_t* const messages[] = {
        L"DeviceStat",  L"DeviceType", L"UserInfo", L"Vibration:300", L"CloseGame",
        L"Scene:Start", L"",           L":::",      L"scene:Lift",    longMessage_.c_str(),
    };
    constexpr int kInputs = 100000;
    constexpr int kSceneEvery = 2000;
    constexpr int kMessageEvery = 16;
    constexpr int kStatusEvery = 200;
    constexpr int kMostUnread = 256;  // the fake FIFO holds 512

    hardening::StartCounting();
    int queued = 0;
    int vibrationsQueued = 0;
    bool kept = true;
    for (int i = 0; i < kInputs; ++i) {
        const int n = i / 5;
        switch (i % 5) {
            case 0:
            case 1: {
                const Acceleration a = AccelerationFor(i / 5 * 2 + i % 5);
                Mod_OnAcclermeter(a.x, a.y, a.z);
                break;
            }
            case 2:
                Mod_OnTouch(0, &kTouches[n % std::size(kTouches)]);
                break;
            case 3:
                Mod_OnKeyMap(static_cast<uint16_t>(n % 3), static_cast<uint16_t>(n % 2));
                break;
            default: {
                const Event& e = kEvents[n % std::size(kEvents)];
                Mod_OnEvent(e.type, e.value);
                break;
            }
        }
        if (i % kSceneEvery == 0) {
            fifo_.Queue(scenes[(i / kSceneEvery) % std::size(scenes)]);
            queued++;
        } else if (i % kMessageEvery == 0) {
            const wchar_t* message = messages[(i / kMessageEvery) % std::size(messages)];
            if (std::wcsncmp(message, L"Vibration", 9) == 0)
                vibrationsQueued++;
            fifo_.Queue(message);
            queued++;
        }
        if (i % kStatusEvery == 0)
            fifo_.SetStatus(i % (2 * kStatusEvery) == 0 ? 1 : 2);
        if (queued - fifo_.Counters().readCalls > kMostUnread) {
            kept = kept && testing_support::WaitFor(
                               [&] { return queued - fifo_.Counters().readCalls < 16; });
        }
    }
    // A flood can outrun the worker, which then reads each scene change late and drops input
    // from full queues: the menu's mouse output is made sure of with a tap and a drag given in
    // the Menu scene once the worker has taken it. A message is read only after every input
    // queued before it: the worker serves the input slots first.
    fifo_.Queue(L"Scene:Menu");
    queued++;
    kept = kept && testing_support::WaitFor([&] { return fifo_.Counters().readCalls == queued; });
    for (size_t t = 0; t < 6; ++t)
        Mod_OnTouch(0, &kTouches[t]);
    testing_support::WaitFor([&] { return gMouseMoves.load() > 0 && gMouseDowns.load() > 0; });

    fifo_.Queue(L"Vibration");
    queued++;
    vibrationsQueued++;
    kept = kept && testing_support::WaitFor([&] {
               return fifo_.Counters().readCalls == queued &&
                      host.vibrations.load() == vibrationsQueued;
           });
    const long allocations = hardening::StopCounting();

    ASSERT_TRUE(kept) << "the worker fell behind the test";
    EXPECT_EQ(allocations, 0);
    // Every part of the input path was exercised.
    EXPECT_GT(host.commands.load(), 0);
    EXPECT_GT(gMouseMoves.load(), 0);
    EXPECT_GT(gMouseDowns.load(), 0);
    EXPECT_GT(fifo_.Counters().writeCalls, kInputs / 100);
}

INSTANTIATE_TEST_SUITE_P(AngleTransforms, AllocationTest, ::testing::Values(L"1", L"2"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return std::wcscmp(info.param, L"1") == 0 ? "Linear" : "Diagonal";
                         });

}  // namespace
