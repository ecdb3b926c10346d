#include "gamelink/game_process.h"

#include <chrono>
#include <fstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "common/wide_text.h"
#include "support/test_paths.h"

namespace gamelinktest {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
const wchar_t* const kGameFile = L"bowpad-game.exe";
#else
const wchar_t* const kGameFile = L"bowpad-game";
#endif

}  // namespace

#if defined(_WIN32)

GameProcess::GameProcess(const std::vector<std::wstring>& arguments,
                         const std::filesystem::path& logFile)
    : logFile_(logFile) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE log =
        CreateFileW(logFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return;
    std::wstring commandLine = L"\"" + testing_support::BinPath(kGameFile) + L"\"";
    for (const std::wstring& argument : arguments)
        commandLine += L" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &started)) {
        CloseHandle(started.hThread);
        process_ = started.hProcess;
    }
    CloseHandle(log);
}

GameProcess::~GameProcess() {
    if (process_ == nullptr)
        return;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 255);
        WaitForSingleObject(process_, INFINITE);
    }
    CloseHandle(process_);
}

bool GameProcess::Started() const {
    return process_ != nullptr;
}

int GameProcess::Wait(int timeoutMs) {
    if (process_ == nullptr)
        return -1;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

#else

GameProcess::GameProcess(const std::vector<std::wstring>& arguments,
                         const std::filesystem::path& logFile)
    : logFile_(logFile) {
    const std::string program = bowpad::tools::Narrow(testing_support::BinPath(kGameFile));
    std::vector<std::string> words{program};
    for (const std::wstring& argument : arguments)
        words.push_back(bowpad::tools::Narrow(argument));
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
}

GameProcess::~GameProcess() {
    if (pid_ <= 0 || exitCode_ >= 0)
        return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool GameProcess::Started() const {
    return pid_ > 0;
}

int GameProcess::Wait(int timeoutMs) {
    if (pid_ <= 0)
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (exitCode_ < 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitCode_;
}

#endif

std::vector<std::string> GameProcess::Lines() const {
    std::vector<std::string> lines;
    std::ifstream log(logFile_, std::ios::binary);
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool GameProcess::WaitForLines(const std::string& prefix, int count, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int found = 0;
        for (const std::string& line : Lines())
            found += line.rfind(prefix, 0) == 0 ? 1 : 0;
        if (found >= count)
            return true;
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace gamelinktest
