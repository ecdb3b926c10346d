// The host's reading of the module's console lines, against the lines the module prints.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "gamelink/game_channel.h"
#include "host/module_lines.h"
#include "support/fake_fifo_client.h"
#include "support/test_channel.h"

namespace {

using bowpad::GameChannel;
using bowpad::host::ModuleLine;
using bowpad::host::ReadModuleLine;
using bowpad::host::SceneOfModuleLine;
using bowpad::host::ShakeOfModuleLine;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The module's channel on the tests' FIFO library; Printed runs one call and returns its line.
class ModuleLinesTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fifo.Loaded());
        opened.Open(fifo);
        ASSERT_TRUE(opened.channel->IsOpen());
    }
    std::string Printed(const std::function<void(GameChannel&)>& call) {
        CaptureStdout();
        call(*opened.channel);
        std::string line = GetCapturedStdout();
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }

    testing_support::FakeFifo fifo;
    testing_support::TestChannel opened;
};

TEST_F(ModuleLinesTest, EveryCommandTheModulePrintsReadsAsSent) {
    const std::function<void(GameChannel&)> senders[] = {
        &GameChannel::SendLift,
        &GameChannel::SendCancelLaydown,
        &GameChannel::SendFetchArrow,
        &GameChannel::SendShoot,
        &GameChannel::SendCancelDropArrow,
        &GameChannel::SendUserReady,
        &GameChannel::SendDefense,
        &GameChannel::SendEsc,
        &GameChannel::SendRequestScene,
        [](GameChannel& c) { c.SendAngle(-12, 340); },
        [](GameChannel& c) { c.SendAngle(INT_MIN, INT_MAX); },
        [](GameChannel& c) { c.ReportShake(-7); },
        [](GameChannel& c) { c.SendDeviceStatus(0); },
        [](GameChannel& c) { c.SendDeviceStatus(2); },
        &GameChannel::SendDeviceType,
    };
    for (const auto& send : senders) {
        const std::string line = Printed(send);
        ASSERT_FALSE(line.empty());
        const ModuleLine read = ReadModuleLine(line);
        EXPECT_EQ(read.kind, ModuleLine::Kind::kSent) << line;
        EXPECT_EQ(read.message, line);
    }
}

TEST_F(ModuleLinesTest, WhatTheModuleReadsReadsAsReadAndAScenePassesOn) {
    bowpad::GameMessage message;
    for (const wchar_t* text : {L"Scene:Target", L"Scene:UserReady", L"Vibration"}) {
        fifo.Queue(text);
        const std::string line = Printed([&message](GameChannel& c) { c.ReadMessage(message); });
        const ModuleLine read = ReadModuleLine(line);
        EXPECT_EQ(read.kind, ModuleLine::Kind::kRead) << line;
        EXPECT_EQ(std::wstring(read.message.begin(), read.message.end()), text);
    }
    fifo.Queue(L"Scene:Lift");
    EXPECT_EQ(SceneOfModuleLine(Printed([&message](GameChannel& c) { c.ReadMessage(message); })),
              "Lift");
    EXPECT_EQ(ShakeOfModuleLine(Printed([](GameChannel& c) { c.ReportShake(4); })), 4);
}

struct SceneLineCase {
    const char* name;
    const char* line;
    const char* scene;  // empty: not passed on
};

class SceneOfModuleLineTest : public testing::TestWithParam<SceneLineCase> {};

TEST_P(SceneOfModuleLineTest, FindsTheSceneTheGameSet) {
    EXPECT_EQ(SceneOfModuleLine(GetParam().line), GetParam().scene);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneOfModuleLineTest,
    testing::Values(SceneLineCase{"Target", "ReadFromClient:Scene:Target", "Target"},
                    SceneLineCase{"UserReady", "ReadFromClient:Scene:UserReady", "UserReady"},
                    SceneLineCase{"AnotherMessage", "ReadFromClient:RequestScene", ""},
                    SceneLineCase{"SentNotRead", "Scene:Target", ""},
                    SceneLineCase{"EmptyName", "ReadFromClient:Scene:", ""},
                    SceneLineCase{"NotAWord", "ReadFromClient:Scene:Tar\"get", ""},
                    SceneLineCase{"TooLong",
                                  "ReadFromClient:Scene:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
                    SceneLineCase{"KeywordLonger", "ReadFromClient:Scenes:Target", ""}),
    [](const testing::TestParamInfo<SceneLineCase>& info) { return info.param.name; });

struct OtherLineCase {
    const char* name;
    const char* line;
};

class OtherModuleLineTest : public testing::TestWithParam<OtherLineCase> {};

// Text that only looks like a command is none: a host must not act on it.
TEST_P(OtherModuleLineTest, IsNeitherReadNorSent) {
    EXPECT_EQ(ReadModuleLine(GetParam().line).kind, ModuleLine::Kind::kOther);
    EXPECT_FALSE(ShakeOfModuleLine(GetParam().line).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherModuleLineTest,
    testing::Values(OtherLineCase{"UserDetails", "User:archer"},
                    OtherLineCase{"CommandWithMore", "Act:Lift now"},
                    OtherLineCase{"AngleWithoutNumbers", "Angle::"},
                    OtherLineCase{"AngleWithALetter", "Angle:1:x"},
                    OtherLineCase{"AngleBeyondAnInteger", "Angle:1:99999999999"},
                    OtherLineCase{"ShakeWithAPlus", "Shake:+3"},
                    OtherLineCase{"ShakeWithoutALevel", "Shake:"}, OtherLineCase{"Empty", ""}),
    [](const testing::TestParamInfo<OtherLineCase>& info) { return info.param.name; });

}  // namespace
