#include <windows.h>

#include "common/console_window.h"

namespace bowpad::tools {

bool OwnsConsoleWindow() {
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForEnter() {
    static const char kPrompt[] = "Press Enter to close\n";
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kPrompt, sizeof kPrompt - 1, &done, nullptr);
    // A console in line mode returns the whole line at Enter; a pipe, byte by byte.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char byte = 0;
    while (ReadFile(input, &byte, 1, &done, nullptr) && done == 1 && byte != '\n') {
    }
}

}  // namespace bowpad::tools
