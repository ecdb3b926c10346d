// bowpad-host.exe as Explorer starts it, in a console of its own, which closes when the host
// ends, and as a prompt starts it, in the prompt's console: only in the first does it hold the
// window open for the player to read its last lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_paths.h"

namespace {

constexpr DWORD kPatienceMs = 60000;
const char kPrompt[] = "Press Enter to close";

// How the player starts the host: Explorer makes a console for it alone; a prompt (here cmd.exe,
// in a console Windows makes for it) shares its own.
enum class Start { kExplorer, kPrompt };

// The host with its standard streams on pipes, in a new console.
class HostRun {
  public:
    HostRun(const std::wstring& arguments, Start start) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inputRead = nullptr, outputWrite = nullptr;
        if (!CreatePipe(&inputRead, &input_, &inherit, 0) ||
            !CreatePipe(&output_, &outputWrite, &inherit, 0)) {
            return;
        }
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        std::wstring command =
            L"\"" + testing_support::BinPath(L"bowpad-host.exe") + L"\" " + arguments;
        if (start == Start::kPrompt)
            command = L"cmd.exe /c \"" + command + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inputRead;
        startup.hStdOutput = outputWrite;
        startup.hStdError = outputWrite;
        PROCESS_INFORMATION started{};
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                           nullptr, nullptr, &startup, &started)) {
            CloseHandle(started.hThread);
            process_ = started.hProcess;
        }
        CloseHandle(inputRead);
        CloseHandle(outputWrite);
        reader_ = std::thread([this] { Read(); });
    }

    ~HostRun() {
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
                TerminateProcess(process_, 255);
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
        }
        if (input_ != nullptr)
            CloseHandle(input_);
        if (reader_.joinable())
            reader_.join();
        if (output_ != nullptr)
            CloseHandle(output_);
    }

    bool Started() const { return process_ != nullptr; }

    // Whether the output says text within the patience, or by the host's end.
    bool Says(const std::string& text) {
        for (DWORD waited = 0; waited < kPatienceMs; waited += 50) {
            if (Output().find(text) != std::string::npos)
                return true;
            if (WaitForSingleObject(process_, 50) == WAIT_OBJECT_0 && !reading_)
                return Output().find(text) != std::string::npos;
        }
        return false;
    }

    bool Running() { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

    void PressEnter() {
        DWORD written = 0;
        WriteFile(input_, "\r\n", 2, &written, nullptr);
    }

    // The exit status once it has ended; -1 if it does not within the patience.
    int Ended() {
        if (WaitForSingleObject(process_, kPatienceMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<int>(code);
    }

    std::string Output() {
        std::lock_guard<std::mutex> guard(mutex_);
        return output_text_;
    }

  private:
    void Read() {
        char buffer[4096];
        DWORD count = 0;
        while (ReadFile(output_, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            output_text_.append(buffer, count);
        }
        reading_ = false;
    }

    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_text_;
    std::atomic<bool> reading_{true};
};

struct EndCase {
    const char* name;
    const wchar_t* arguments;  // after an empty trace to replay, where replays is set
    bool replays;
    int exitCode;
    const char* lastWords;
};

std::wstring Arguments(const EndCase& end) {
    if (!end.replays)
        return end.arguments;
    const std::wstring trace = testing_support::BinPath(L"console-window-empty.jsonl");
    std::ofstream(std::filesystem::path(trace)).flush();
    return L"--replay \"" + trace + L"\" " + end.arguments;
}

using ConsoleWindowTest = testing::TestWithParam<EndCase>;

TEST_P(ConsoleWindowTest, AConsoleOfItsOwnIsHeldOpenUntilEnter) {
    HostRun host(Arguments(GetParam()), Start::kExplorer);
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.Says(kPrompt)) << host.Output();
    EXPECT_NE(host.Output().find(GetParam().lastWords), std::string::npos) << host.Output();
    EXPECT_TRUE(host.Running()) << "it ended without waiting for Enter";
    host.PressEnter();
    EXPECT_EQ(host.Ended(), GetParam().exitCode) << host.Output();
}

TEST_P(ConsoleWindowTest, APromptsConsoleIsLeftAsItIs) {
    HostRun host(Arguments(GetParam()), Start::kPrompt);
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.Ended(), GetParam().exitCode) << host.Output();
    ASSERT_TRUE(host.Says(GetParam().lastWords)) << host.Output();
    EXPECT_EQ(host.Output().find(kPrompt), std::string::npos) << host.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ConsoleWindowTest,
    testing::Values(EndCase{"AnError", L"--module Z:\\no\\such\\module.dll", false, 1,
                            "no module at"},
                    EndCase{"TheSessionsEnd", L"--linger 0 --set FifoSvrName=bowpad-console-test",
                            true, 0, "session ended"}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
