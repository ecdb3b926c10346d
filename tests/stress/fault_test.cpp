// Faults a host or a game can cause, driven through the exports of the real module library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stress/game_messages.h"
#include "stress/process_resources.h"
#include "support/fake_fifo_client.h"
#include "support/loaded_module.h"
#include "support/open_resources.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/touch_input.h"
#include "support/wait_for.h"

namespace {

using stress::ClassifyMessage;
using stress::MessageKind;
using testing_support::FakeFifo;
using testing_support::LoadedModule;
using testing_support::TestHost;
using testing_support::WaitFor;

using bowpad::kBackKey;
constexpr size_t kQueueCapacity = 100;
// The module's answer to the game's "DeviceType", which the tests' input never causes.
const wchar_t* const kDeviceTypeAnswer = L"DeviceType:Phone";

bowpad::HostTouch Touch(uint8_t phase, uint16_t x, uint16_t y) {
    return testing_support::HostTouchOf(phase, x, y, 1.0);
}

class ModuleFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.Loaded()) << module.Error();
        ASSERT_TRUE(fifo.Loaded());
    }
    void TearDown() override { module->exit(); }

    // What the module wrote, once at least count messages are there and everything caused by
    // what had woken the worker before is written: the worker takes the game's request only
    // after the input queues, which come first in its wait, so its answer comes after all that.
    // The answers to these requests are left out.
    std::vector<std::wstring> WaitForWritten(size_t count) {
        WaitFor([&] { return WrittenWithoutAnswers().size() >= count; });
        const size_t answers = Answers();
        fifo.Queue(L"DeviceType");
        EXPECT_TRUE(WaitFor([&] { return Answers() > answers; }))
            << "the module never answered the game";
        return WrittenWithoutAnswers();
    }
    size_t Answers() {
        const std::vector<std::wstring> written = fifo.Written();
        return static_cast<size_t>(std::count(written.begin(), written.end(), kDeviceTypeAnswer));
    }
    std::vector<std::wstring> WrittenWithoutAnswers() {
        std::vector<std::wstring> written = fifo.Written();
        written.erase(std::remove(written.begin(), written.end(), kDeviceTypeAnswer),
                      written.end());
        return written;
    }

    // One of each input kind, as a host delivers it.
    void DeliverOneOfEach() {
        EXPECT_EQ(module->onAccelerometer(0.1, -0.98, 0.05), 1);
        EXPECT_EQ(module->onKeyMap(kBackKey, 1), 1);
        bowpad::HostTouch touch = Touch(0, 100, 200);
        EXPECT_EQ(module->onTouch(0, &touch), 1);
        EXPECT_EQ(module->onEvent(7, -1), 7);
    }

    LoadedModule module;  // loaded fresh for every test: no state carries over
    FakeFifo fifo;
    TestHost host;
};

TEST_F(ModuleFaultTest, InputBeforeTheStartWaitsForTheFirstWakeUpAfterIt) {
    module->setDataInfo(fifo.DataDirectory().c_str());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(module->onKeyMap(kBackKey, 1), 1);
    ASSERT_EQ(module->init(&host), 0);
    EXPECT_TRUE(WaitForWritten(0).empty()) << "queued input was handled without a wake-up";

    EXPECT_EQ(module->onKeyMap(kBackKey, 1), 1);
    // The phone's first input came before the channel existed: no notice, but the flag holds.
    EXPECT_EQ(WaitForWritten(4), std::vector<std::wstring>(4, L"Esc"));
    fifo.Queue(L"DeviceStat");
    std::vector<std::wstring> written = WaitForWritten(5);
    ASSERT_EQ(written.size(), 5u);
    EXPECT_EQ(written.back(), L"DevStat:1");
}

TEST_F(ModuleFaultTest, InputAfterTheStopIsKeptForTheNextStartUpToTheQueueLimit) {
    module->setDataInfo(fifo.DataDirectory().c_str());
    ASSERT_EQ(module->init(&host), 0);
    module->exit();
    for (size_t i = 0; i < kQueueCapacity + 50; ++i)
        DeliverOneOfEach();

    ASSERT_EQ(module->init(&host), 0);
    EXPECT_EQ(module->onKeyMap(kBackKey, 1), 1);
    // The key queue kept its newest 100 records; no DevStat notice, as no channel was open when
    // the first input came.
    EXPECT_EQ(WaitForWritten(kQueueCapacity), std::vector<std::wstring>(kQueueCapacity, L"Esc"));
}

TEST_F(ModuleFaultTest, AMegabyteSettingIsBoundedAndTheModuleRuns) {
    constexpr size_t kMegabyteChars = (1u << 20) / sizeof(wchar_t);
    host.settings[L"FifoSvrName"] = std::wstring(kMegabyteChars, L'n');
    host.settings[L"GridSizeX"] = std::wstring(kMegabyteChars, L'9');
    host.settings[L"GridSizeY"] = L"-" + std::wstring(kMegabyteChars, L'9');
    host.settings[L"AngleTransformType"] = L"2" + std::wstring(kMegabyteChars, L'x');
    host.settings[L"ReduceRate"] = std::wstring(kMegabyteChars, L'0');
    module->setDataInfo(fifo.DataDirectory().c_str());
    ASSERT_EQ(module->init(&host), 0);
    EXPECT_EQ(fifo.ServerName(), std::wstring(299, L'n'));

    // Grid sizes far beyond 32 bits still give well-formed angles.
    fifo.Queue(L"Scene:Target");
    const bool aimed = WaitFor([&] {
        module->onAccelerometer(0.5, -0.7, 0.3);
        for (const std::wstring& message : fifo.Written()) {
            if (message.rfind(L"Angle:", 0) == 0)
                return true;
        }
        return false;
    });
    EXPECT_TRUE(aimed);
    for (const std::wstring& message : fifo.Written()) {
        EXPECT_NE(ClassifyMessage(message, L""), MessageKind::Malformed) << message.substr(0, 80);
    }
}

TEST_F(ModuleFaultTest, OverlongUserDetailsAreCutToTheirBuffersAndTheReplyIsWhole) {
    const std::wstring longText(1000, L'u');
    module->setUserInfo(longText.c_str(), std::wstring(1000, L'p').c_str(),
                        std::wstring(1000, L'g').c_str(), std::wstring(1000, L'm').c_str(),
                        std::wstring(1000, L'r').c_str());
    module->setDataInfo(fifo.DataDirectory().c_str());
    ASSERT_EQ(module->init(&host), 0);
    fifo.Queue(L"UserInfo");
    std::vector<std::wstring> written = WaitForWritten(1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], stress::UserInfoReply(std::wstring(99, L'u'), std::wstring(99, L'p'),
                                                std::wstring(9, L'g'), std::wstring(49, L'm')));
}

TEST_F(ModuleFaultTest, AnOverlongDataDirectoryRunsWithoutAChannelUntilAGoodOneIsSet) {
    // Starts with the real directory, so a cut text would still name a folder that exists.
    const std::wstring overlong = fifo.DataDirectory() + L"/" + std::wstring(1000, L'd');
    module->setDataInfo(overlong.c_str());
    ASSERT_EQ(module->init(&host), 0);
    for (int i = 0; i < 10; ++i)
        DeliverOneOfEach();
    module->exit();
    EXPECT_EQ(fifo.Counters().svrStartCalls, 0);

    module->setDataInfo(fifo.DataDirectory().c_str());
    ASSERT_EQ(module->init(&host), 0);
    EXPECT_EQ(fifo.Counters().svrStartCalls, 1);
}

// A channel library that cannot serve: the module starts, takes every input, stops, and gives
// back every thread and descriptor, at every cycle.
struct NoChannelCase {
    const char* name;
    const wchar_t* folder;  // of the library the module loads; null: none exists
    bool refuseOpen;
    int expectedStarts;  // FifoSvrStart calls per cycle
};

void PrintTo(const NoChannelCase& c, std::ostream* out) {
    *out << c.name;
}

class ModuleWithoutChannelTest : public ::testing::TestWithParam<NoChannelCase> {};

TEST_P(ModuleWithoutChannelTest, StartsTakesInputAndStopsCleanlyEveryCycle) {
    const NoChannelCase& c = GetParam();
    LoadedModule module;
    ASSERT_TRUE(module.Loaded()) << module.Error();
    // Controls the library the module is given, when it is one of the fakes.
    FakeFifo fifo(c.folder != nullptr ? c.folder : testing_support::kFakeFifoDir);
    ASSERT_TRUE(fifo.Loaded());
    fifo.SetRefuseOpen(c.refuseOpen);
    const std::wstring directory =
        c.folder != nullptr ? fifo.DataDirectory() : testing_support::BinPath(L"no_such_folder");
    module->setDataInfo(directory.c_str());
    TestHost host;

    // One cycle first: the sanitizers' helper thread starts with the first thread of a program.
    ASSERT_EQ(module->init(&host), 0);
    module->exit();
    const int descriptors = testing_support::OpenResourceCount();
    const int threads = testing_support::ThreadCount();
    constexpr int kCycles = 10;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_EQ(module->init(&host), 0);
        for (int i = 0; i < 300; ++i) {
            module->onAccelerometer(0.01 * i, -0.9, 0.2);
            module->onKeyMap(kBackKey, 1);
            bowpad::HostTouch touch = Touch(static_cast<uint8_t>(i % 4), 10, 20);
            module->onTouch(0, &touch);
            module->onEvent(static_cast<uint16_t>(i % 4), 1);
        }
        module->exit();
        EXPECT_EQ(stress::ThreadCountOnceSettledAt(threads), threads) << "cycle " << cycle;
        EXPECT_EQ(testing_support::OpenResourceCount(), descriptors) << "cycle " << cycle;
    }
    EXPECT_EQ(fifo.Counters().svrStartCalls, c.expectedStarts * (kCycles + 1));
    EXPECT_EQ(fifo.Counters().stopCalls, 0);
    EXPECT_TRUE(fifo.Written().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, ModuleWithoutChannelTest,
    ::testing::Values(NoChannelCase{"Missing", nullptr, false, 0},
                      NoChannelCase{"LacksFifoClnStart", testing_support::kFakeFifoNoClientDir,
                                    false, 0},
                      NoChannelCase{"RefusesToOpen", testing_support::kFakeFifoDir, true, 1}),
    [](const ::testing::TestParamInfo<NoChannelCase>& info) { return info.param.name; });

}  // namespace
