// The whole game link as it runs for real: the module's shared library loaded from the bin
// directory, the project's FifoInt.dll beside it as the channel library, and bowpad-game in a
// process of its own, playing a script.
#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "bowpad/module_api.h"
#include "gamelink/game_process.h"
#include "support/loaded_module.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/touch_input.h"

namespace {

using gamelinktest::GameProcess;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testing_support::BinPath;

constexpr int kStepTimeoutMs = 15000;

#if defined(_WIN32)
unsigned long ProcessId() {
    return GetCurrentProcessId();
}
#else
unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}
#endif

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const std::string& line : lines) {
        if (line == wanted)
            return true;
    }
    return false;
}

class GameLinkIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.Loaded()) << module.Error();
        const std::wstring run = L"it-" + std::to_wstring(ProcessId());
        channel = L"bowpad-" + run;
        scriptFile = std::filesystem::path(BinPath(run + L".script"));
        logFile = std::filesystem::path(BinPath(run + L".log"));
        host.settings[L"FifoSvrName"] = channel;
    }
    void TearDown() override {
        if (running)
            module->exit();
        // A test that failed half-way still holds the output; gtest's own report goes there too.
        if (capturing)
            fprintf(stderr, "%s", GetCapturedStdout().c_str());
        std::error_code ignored;
        std::filesystem::remove(scriptFile, ignored);
        std::filesystem::remove(logFile, ignored);
    }
    void Touch(uint8_t phase) {
        const bowpad::HostTouch touch = testing_support::HostTouchOf(phase, 100, 100, 0.0, 0);
        module->onTouch(0, &touch);
    }

    testing_support::LoadedModule module;
    testing_support::TestHost host;
    std::wstring channel;
    std::filesystem::path scriptFile;
    std::filesystem::path logFile;
    bool running = false;
    bool capturing = false;
};

TEST_F(GameLinkIntegrationTest, TheModuleServesTheGameOverTheRealChannel) {
    // Each scene is confirmed by a device-status request handled after it; in UserReady a
    // touch-down reports the player ready, in Target a lifted finger shoots, and the shot sends
    // the game back to Ready.
    std::ofstream(scriptFile) << "send Scene:UserReady\n"
                                 "send DeviceStat\n"
                                 "expect Act:UserReady\n"
                                 "send Scene:Target\n"
                                 "send DeviceStat\n"
                                 "expect Act:Shoot\n"
                                 "send DeviceStat\n"
                                 "expect DevStat:1\n";
    // The bin directory holds the project's FifoInt.dll: it is the data directory.
    std::wstring dataDirectory = testing_support::BinDirectory();
    dataDirectory.pop_back();
    module->setDataInfo(dataDirectory.c_str());
    module->setUserInfo(L"Zo\u00eb", L"s3cret-pw", L"42", L"00:11:22:33:44:55", L"");
    CaptureStdout();
    capturing = true;
    ASSERT_EQ(module->init(&host), 0);
    running = true;

    GameProcess game({L"--channel", channel, L"--rounds", L"0", L"--script", scriptFile.wstring()},
                     logFile);
    ASSERT_TRUE(game.Started());
    // Two answers to a device-status request: the game's own on connecting, then the script's
    // after the UserReady scene.
    ASSERT_TRUE(game.WaitForLines("recv DevStat:0", 2, kStepTimeoutMs)) << Joined(game.Lines());
    Touch(0);
    // The first input tells the game, then the request after the Target scene is answered.
    ASSERT_TRUE(game.WaitForLines("recv DevStat:1", 2, kStepTimeoutMs)) << Joined(game.Lines());
    Touch(3);
    ASSERT_TRUE(game.WaitForLines("script done", 1, kStepTimeoutMs)) << Joined(game.Lines());

    module->exit();
    running = false;
    const std::string moduleOutput = GetCapturedStdout();
    capturing = false;
    EXPECT_EQ(game.Wait(kStepTimeoutMs), 0) << Joined(game.Lines());

    const std::vector<std::string> lines = game.Lines();
    EXPECT_TRUE(Contains(lines, "recv RequestScene: tells its scene")) << Joined(lines);
    EXPECT_TRUE(Contains(lines, "recv DeviceType:Phone: the controller is a Phone"));
    EXPECT_TRUE(Contains(lines,
                         "recv UserInfo:Zo\xc3\xab\\t***\\t42\\t00:11:22:33:44:55: "
                         "the player's details arrived"))
        << Joined(lines);
    EXPECT_TRUE(Contains(lines, "recv Act:UserReady: the player is ready (UserReady -> Ready)"));
    EXPECT_TRUE(Contains(lines, "recv Act:Shoot: missed, never aimed, shot 1 (Target -> Ready)"));
    EXPECT_TRUE(Contains(lines, "the module has gone"));
    EXPECT_EQ(lines.back(), "final score: 0 points, 0 hits in 1 shots");
    EXPECT_EQ(Joined(lines).find("s3cret"), std::string::npos);

    // The module followed the game: every scene it was told, in order.
    for (const char* line : {"ReadFromClient:Scene:UserReady", "ReadFromClient:Scene:Target",
                             "ReadFromClient:Scene:Ready", "Act:UserReady", "Act:Shoot"}) {
        EXPECT_NE(moduleOutput.find(std::string(line) + "\n"), std::string::npos) << line;
    }
    EXPECT_EQ(moduleOutput.find("s3cret"), std::string::npos);
}

TEST_F(GameLinkIntegrationTest, TheGameWithoutAModuleSaysSoAndFails) {
    GameProcess game({L"--channel", channel, L"--connect-timeout", L"100"}, logFile);
    ASSERT_TRUE(game.Started());
    EXPECT_EQ(game.Wait(kStepTimeoutMs), 1);
    const std::vector<std::string> lines = game.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "bowpad-game: no module serves the channel " +
                                std::string(channel.begin(), channel.end()));
}

}  // namespace
