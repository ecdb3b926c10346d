#include <windows.h>

#include <shellapi.h>

#include <atomic>

#include "process.h"
#include "wide_text.h"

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

}  // namespace bowpad::tools
