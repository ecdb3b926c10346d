// The user's password reaches the game in the reply to its "UserInfo" request and nowhere else:
// a child process drives every path of the module that prints, and its whole standard output
// and standard error are searched for the password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stress/child_process.h"
#include "stress/fifo_client.h"
#include "stress/game_messages.h"
#include "support/fake_fifo_client.h"
#include "support/loaded_module.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/touch_input.h"
#include "support/wait_for.h"

namespace {

constexpr const char* kDriveModule = "--drive-module";
constexpr const wchar_t* kPassword = L"Fletch-9Qz!warden";
constexpr const char* kPasswordUtf8 = "Fletch-9Qz!warden";
constexpr const wchar_t* kUser = L"archer";
constexpr const wchar_t* kGameId = L"g-17";
constexpr const wchar_t* kMac = L"00:11:22:33:44:55";
constexpr const wchar_t* kParam = L"lane=3";
constexpr int kReportDescriptor = 3;

void Report(const std::string& line) {
    std::string text = line + "\n";
    if (write(kReportDescriptor, text.data(), text.size()) < 0)
        std::abort();
}

// The child's part: a host that runs the module through its exports, with a game behind the
// tests' FIFO library that asks for everything and plays every scene.
class ModuleDriver {
  public:
    int Run();

  private:
    // Repeats action until the game has received a message that starts with text (the whole
    // message when exact), after what was already seen.
    template <typename Action>
    void Expect(const wchar_t* text, bool exact, Action action);
    void Expect(const wchar_t* text) {
        Expect(text, true, [] {});
    }
    void Touch(uint8_t phase, uint16_t x, uint16_t y) {
        const bowpad::HostTouch touch = testing_support::HostTouchOf(phase, x, y, 1.0);
        module_->onTouch(0, &touch);
    }
    void Raise() { module_->onAccelerometer(0.0, 7.0, 7.0); }
    void Lower() { module_->onAccelerometer(0.0, -9.8, 0.0); }
    void EnterScene(const wchar_t* message) { fifo_.Queue(message); }

    testing_support::LoadedModule module_;
    testing_support::FakeFifo fifo_;
    testing_support::TestHost host_;
    size_t seen_ = 0;
    int missing_ = 0;
};

template <typename Action>
void ModuleDriver::Expect(const wchar_t* text, bool exact, Action action) {
    const bool found = testing_support::WaitFor([&] {
        action();
        std::vector<std::wstring> written = fifo_.Written();
        for (size_t i = seen_; i < written.size(); ++i) {
            if (exact ? written[i] == text : written[i].rfind(text, 0) == 0) {
                seen_ = i + 1;
                return true;
            }
        }
        return false;
    });
    if (!found) {
        ++missing_;
        std::wstring wide(text);
        Report("missing: " + std::string(wide.begin(), wide.end()));
    }
}

int ModuleDriver::Run() {
    if (!module_.Loaded() || !fifo_.Loaded()) {
        Report("not loaded: " + module_.Error());
        return 2;
    }
    host_.settings[L"ReduceRate"] = L"0";
    module_->setUserInfo(kUser, kPassword, kGameId, kMac, kParam);
    module_->setUserInfo(nullptr, kPassword, nullptr, nullptr, nullptr);
    module_->setDataInfo(fifo_.DataDirectory().c_str());
    if (module_->init(&host_) != 0)
        return 2;

    // The game's requests, before any phone input.
    fifo_.SetStatus(1);
    Expect(L"RequestScene");
    fifo_.Queue(L"DeviceStat");
    Expect(L"DevStat:0");
    fifo_.Queue(L"DeviceType");
    Expect(L"DeviceType:Phone");
    fifo_.Queue(L"UserInfo");
    const std::wstring reply = stress::UserInfoReply(kUser, kPassword, kGameId, kMac);
    Expect(reply.c_str());
    fifo_.Queue(L"Vibration");
    fifo_.Queue(L"CloseGame");
    fifo_.Queue(L"Nonsense:1");

    // Ready: a finger rests on the screen while the bow goes up, down and up again.
    Touch(0, 100, 100);
    Expect(L"DevStat:1");
    Expect(L"Act:Lift", true, [&] { Raise(); });
    Expect(L"Cancel:Laydown", true, [&] { Lower(); });
    Expect(L"Act:Lift", true, [&] { Raise(); });
    // Lift: the raised bow fetches an arrow; the next touch drops it.
    EnterScene(L"Scene:Lift");
    Expect(L"Act:FetchArrow", true, [&] { Raise(); });
    Expect(L"Cancel:DropArrow", true, [&] { Touch(1, 100, 100); });
    // Target: aiming, then a release shoots.
    EnterScene(L"Scene:Target");
    Expect(L"Angle:", false, [&] { Raise(); });
    Expect(L"Act:Shoot", true, [&] { Touch(3, 100, 100); });
    EnterScene(L"Scene:UserReady");
    Expect(L"Act:UserReady", true, [&] { Touch(0, 100, 100); });
    EnterScene(L"Scene:NoAct");
    Expect(L"Act:Defense", true, [&] {
        Touch(0, 0, 0);
        Touch(1, 200, 200);
    });
    Expect(L"Esc", true, [&] { module_->onKeyMap(0, 1); });
    EnterScene(L"Scene:Shake");
    int sample = 0;
    Expect(L"Shake:", false, [&] {
        for (int i = 0; i < 16; ++i, ++sample)
            module_->onAccelerometer((sample / 8) % 2 ? 3 : -3, 0, 9.8);
    });
    EnterScene(L"Scene:Menu");
    Touch(0, 10, 10);
    Touch(1, 30, 30);
    Touch(3, 30, 30);
    module_->onEvent(2, 0);
    Expect(L"DevStat:0");
    module_->exit();

    if (fifo_.Written().size() < seen_ || missing_ != 0)
        return 1;
    Report("done");
    return 0;
}

// Every byte form in which the password could appear on a stream.
std::vector<std::string> PasswordForms() {
    std::vector<std::string> forms{kPasswordUtf8};
    std::string utf16, utf32;
    for (const char* c = kPasswordUtf8; *c != '\0'; ++c) {
        utf16 += *c;
        utf16 += '\0';
        utf32 += *c;
        utf32.append(3, '\0');
    }
    forms.push_back(utf16);
    forms.push_back(utf32);
    return forms;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A message as a line of the game simulator's script writes it: a tab as \t.
std::string ScriptText(const std::wstring& message) {
    std::string text;
    for (wchar_t c : message)
        text += c == L'\t' ? std::string("\\t") : std::string(1, static_cast<char>(c));
    return text;
}

std::string BinProgram(const char* name) {
    const std::wstring bin = testing_support::BinDirectory();
    return std::string(bin.begin(), bin.end()) + name;
}

TEST(SecretsTest, NoOutputOfTheModuleShowsThePassword) {
    stress::ChildOutput child = stress::RunSelf({kDriveModule}, 120);
    ASSERT_EQ(child.exitCode, 0) << child.report << child.err;
    // The game received the password, so the search below looks for text that was there.
    EXPECT_EQ(child.report, "done\n");

    // Every path that prints ran.
    for (const char* line : {"Mod_SetUserInfo Called\n",
                             "User:archer\n",
                             "GameID:g-17\n",
                             "Mac:00:11:22:33:44:55\n",
                             "Param:lane=3\n",
                             "RequestScene\n",
                             "Send DevStat:0\n",
                             "Send DevStat:1\n",
                             "Send DeviceType:Phone\n",
                             "ReadFromClient:UserInfo\n",
                             "ReadFromClient:Vibration\n",
                             "ReadFromClient:Nonsense:1\n",
                             "Act:Lift\n",
                             "Cancel:Laydown\n",
                             "Act:FetchArrow\n",
                             "Cancel:DropArrow\n",
                             "Angle:",
                             "Act:Shoot\n",
                             "Act:UserReady\n",
                             "Act:Defense\n",
                             "Esc\n",
                             "Shake:"}) {
        EXPECT_NE(child.out.find(line), std::string::npos) << "never printed: " << line;
    }
    for (const std::string& form : PasswordForms()) {
        EXPECT_EQ(child.out.find(form), std::string::npos) << "standard output shows the password";
        EXPECT_EQ(child.err.find(form), std::string::npos) << "standard error shows the password";
    }
}

TEST(SecretsTest, TheGameSimulatorShowsTheReplyWithoutThePassword) {
    testing_support::LoadedModule module;
    ASSERT_TRUE(module.Loaded()) << module.Error();
    const std::string channel = "bowpad-secrets-" + std::to_string(getpid());
    testing_support::TestHost host;
    host.settings[L"FifoSvrName"] = std::wstring(channel.begin(), channel.end());
    module->setUserInfo(kUser, kPassword, kGameId, kMac, kParam);
    module->setDataInfo(stress::RealFifoDirectory().c_str());
    ASSERT_EQ(module->init(&host), 0);

    // The game asks for the details and waits for the very reply that holds the password.
    const std::string script = testing::TempDir() + "secrets-" + std::to_string(getpid()) + ".txt";
    std::ofstream(script) << "send UserInfo\nexpect "
                          << ScriptText(stress::UserInfoReply(kUser, kPassword, kGameId, kMac))
                          << "\nsend DeviceType\n"
                          << "expect DeviceType:Phone\n";

    stress::CapturedProgram simulator(BinProgram("bowpad-game"),
                                      {"--channel", channel, "--rounds", "0", "--script", script});
    ASSERT_TRUE(simulator.Started());
    EXPECT_TRUE(testing_support::WaitFor(
        [&] { return simulator.Output().find("script done") != std::string::npos; }));
    module->exit();
    EXPECT_EQ(simulator.Wait(), 0);
    std::remove(script.c_str());

    const std::string output = simulator.Output();
    EXPECT_NE(output.find("recv UserInfo:archer"), std::string::npos) << output;
    for (const std::string& form : PasswordForms()) {
        EXPECT_EQ(output.find(form), std::string::npos) << output;
    }
}

// The reference host replays a session with the password among its options while the game
// simulator asks for the details: neither program's output nor the host's log shows it.
TEST(SecretsTest, TheReferenceHostAndTheGameSimulatorShowNoPasswordInAWholeSession) {
    const std::string channel = "bowpad-secrets-session-" + std::to_string(getpid());
    const std::string log = testing::TempDir() + channel + ".jsonl";
    const std::wstring bin = stress::RealFifoDirectory();
    stress::CapturedProgram host(
        BinProgram("bowpad-host"),
        {"--data-dir",      std::string(bin.begin(), bin.end()),
         "--set",           "FifoSvrName=" + channel,
         "--user",          "archer",
         "--password",      kPasswordUtf8,
         "--game-id",       "g-17",
         "--mac",           "00:11:22:33:44:55",
         "--param",         "lane=3",
         "--log",           log,
         "--replay",        BOWPAD_SOURCE_DIR "/sessions/archery-round.jsonl",
         "--speed",         "0",
         "--start-on",      "RequestScene",
         "--start-timeout", "60",
         "--linger",        "60"});
    ASSERT_TRUE(host.Started());
    // The session ends when the game has had its replies and asks to close, however long the
    // way there takes on a busy machine.
    const std::string script = testing::TempDir() + channel + ".txt";
    std::ofstream(script) << "send UserInfo\nexpect DeviceType:Phone\nsend UserInfo\nexpect "
                          << ScriptText(stress::UserInfoReply(kUser, kPassword, kGameId, kMac))
                          << "\nsend CloseGame\n";
    stress::CapturedProgram game(
        BinProgram("bowpad-game"),
        {"--channel", channel, "--rounds", "0", "--script", script, "--connect-timeout", "10000"});
    ASSERT_TRUE(game.Started());
    EXPECT_EQ(host.Wait(), 0) << host.Output();
    EXPECT_EQ(game.Wait(), 0) << game.Output();
    std::remove(script.c_str());

    const std::string hostOutput = host.Output();
    const std::string hostLog = ReadFile(log);
    std::remove(log.c_str());
    const std::string gameOutput = game.Output();
    // The details went their whole way: asked for, sent, received.
    EXPECT_NE(hostOutput.find("ReadFromClient:UserInfo"), std::string::npos) << hostOutput;
    EXPECT_NE(hostLog.find("ReadFromClient:UserInfo"), std::string::npos);
    EXPECT_NE(gameOutput.find("recv UserInfo:archer"), std::string::npos) << gameOutput;
    for (const std::string& form : PasswordForms()) {
        EXPECT_EQ(hostOutput.find(form), std::string::npos) << "the host's output";
        EXPECT_EQ(hostLog.find(form), std::string::npos) << "the host's log";
        EXPECT_EQ(gameOutput.find(form), std::string::npos) << "the game's output";
    }
}

// The ways of handing the host the password that other users cannot read in the process list.
enum class HiddenPassword { kFile, kEnvironment };

class HiddenPasswordTest : public ::testing::TestWithParam<HiddenPassword> {};

// The game's script asks for the details and expects the very reply that holds the password, so
// it passes only if the password reached the module; then it ends the session.
TEST_P(HiddenPasswordTest, ReachesTheModuleAndShowsNowhere) {
    const bool fromFile = GetParam() == HiddenPassword::kFile;
    const std::string channel =
        std::string("bowpad-secrets-") + (fromFile ? "file-" : "env-") + std::to_string(getpid());
    const std::string passwordFile = testing::TempDir() + channel + ".password";
    const std::wstring bin = stress::RealFifoDirectory();
    // An empty trace (without one the host would serve the phone's page): the session lasts
    // until the game ends it.
    const std::string emptyTrace = testing::TempDir() + channel + ".jsonl";
    std::ofstream(emptyTrace).flush();
    // clang-format off
    std::vector<std::string> hostArguments{"--replay", emptyTrace,
                                           "--data-dir", std::string(bin.begin(), bin.end()),
                                           "--set", "FifoSvrName=" + channel,
                                           "--user", "archer",
                                           "--game-id", "g-17",
                                           "--mac", "00:11:22:33:44:55",
                                           "--linger", "600"};
    // clang-format on
    unsetenv("BOWPAD_PASSWORD");
    if (fromFile) {
        std::ofstream(passwordFile) << kPasswordUtf8 << "\n";
        hostArguments.insert(hostArguments.end(), {"--password-file", passwordFile});
    } else {
        setenv("BOWPAD_PASSWORD", kPasswordUtf8, 1);
    }
    stress::CapturedProgram host(BinProgram("bowpad-host"), hostArguments);
    unsetenv("BOWPAD_PASSWORD");
    ASSERT_TRUE(host.Started());

    const std::wstring reply = stress::UserInfoReply(kUser, kPassword, kGameId, kMac);
    std::string expected;
    for (wchar_t c : reply)
        expected += c == L'\t' ? std::string("\\t") : std::string(1, char(c));
    const std::string script = testing::TempDir() + channel + ".txt";
    std::ofstream(script) << "send UserInfo\nexpect " << expected << "\nsend CloseGame\n";
    stress::CapturedProgram game(
        BinProgram("bowpad-game"),
        {"--channel", channel, "--rounds", "0", "--script", script, "--connect-timeout", "60000"});
    ASSERT_TRUE(game.Started());
    const int gameExit = game.Wait();
    std::remove(script.c_str());
    std::remove(passwordFile.c_str());
    std::remove(emptyTrace.c_str());
    ASSERT_EQ(gameExit, 0) << game.Output();  // the host, lingering, is killed as it goes
    EXPECT_EQ(host.Wait(), 0) << host.Output();

    const std::string hostOutput = host.Output();
    EXPECT_NE(hostOutput.find("ReadFromClient:UserInfo"), std::string::npos) << hostOutput;
    for (const std::string& form : PasswordForms()) {
        EXPECT_EQ(hostOutput.find(form), std::string::npos) << "the host's output";
        EXPECT_EQ(game.Output().find(form), std::string::npos) << "the game's output";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, HiddenPasswordTest,
                         ::testing::Values(HiddenPassword::kFile, HiddenPassword::kEnvironment),
                         [](const ::testing::TestParamInfo<HiddenPassword>& info) {
                             return std::string(
                                 info.param == HiddenPassword::kFile ? "File" : "Environment");
                         });

}  // namespace

int main(int argc, char** argv) {
    // Mouse output of the Menu scene stays off the desktop.
    unsetenv("DISPLAY");
    if (argc >= 2 && std::strcmp(argv[1], kDriveModule) == 0)
        return ModuleDriver().Run();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
