#include <windows.h>

#include <shellapi.h>

#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/tool_process.h"
#include "common/wide_text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING  // older MinGW headers
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace bowpad::tools {
namespace {

std::atomic<void (*)()> gInterrupt{nullptr};

// Runs on a thread of the system's own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    void (*interrupt)() = gInterrupt.load();
    if (interrupt == nullptr)
        return FALSE;
    interrupt();
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;
        default:
            // CTRL_CLOSE_EVENT and the like: returning ends the process at once, before the
            // session has ended; the process's own exit ends this thread instead.
            Sleep(INFINITE);
            return TRUE;
    }
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide != nullptr && i < count; ++i)
        args.push_back(Narrow(wide[i]));
    LocalFree(wide);
    if (args.empty())
        args.assign(argv, argv + argc);
    return args;
}

void UseUtf8Console() {
    SetConsoleOutputCP(CP_UTF8);
}

void OnInterruptRequest(void (*interrupt)()) {
    gInterrupt = interrupt;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    const wchar_t* value = _wgetenv(Widen(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return Narrow(value);
}

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

// The plain text also suits the console's dark default.
bool StandardOutputShowsColour() {
    return false;
}

bool StandardOutputDrawsScreens() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (_isatty(_fileno(stdout)) == 0 || !GetConsoleMode(output, &mode))
        return false;
    // Older consoles refuse the mode: they get plain lines.
    return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void IgnoreBrokenPipes() {}

void WriteStandardError(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace bowpad::tools
