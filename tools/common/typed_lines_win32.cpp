#include "common/typed_lines.h"

#include <windows.h>

#include <string.h>

#include <chrono>

namespace bowpad::tools {
namespace {

// A console: its key events, of which Enter ends a line.
TypedLine FromConsole(HANDLE input, int timeoutMs, std::string& typed) {
    if (WaitForSingleObject(input, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
        return TypedLine::kNothing;
    INPUT_RECORD records[16];
    DWORD count = 0;
    if (!ReadConsoleInputW(input, records, 16, &count))
        return TypedLine::kClosed;
    for (DWORD i = 0; i < count; ++i) {
        const INPUT_RECORD& record = records[i];
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        if (record.Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
            return TypedLine::kLine;
        const WCHAR typedChar = record.Event.KeyEvent.uChar.UnicodeChar;
        if (typedChar > 0 && typedChar < 0x80) {
            const char ascii = static_cast<char>(typedChar);
            TakeTyped(&ascii, 1, typed);
        }
    }
    return TypedLine::kNothing;
}

// A pipe cannot be waited on: it is looked at every 50 ms. One that cannot be looked into
// without reading it (Wine's view of a Linux pipe) is taken as closed.
TypedLine FromPipe(HANDLE input, int timeoutMs, std::string& typed) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr))
            return TypedLine::kClosed;
        if (waiting > 0) {
            char text[256];
            DWORD got = 0;
            if (!ReadFile(input, text, waiting < sizeof text ? waiting : sizeof text, &got,
                          nullptr) ||
                got == 0) {
                return TypedLine::kClosed;
            }
            return TakeTyped(text, got, typed) ? TypedLine::kLine : TypedLine::kNothing;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return TypedLine::kNothing;
        Sleep(50);
    }
}

}  // namespace

TypedLine WaitForTypedLine(int timeoutMs, std::string& typed) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return TypedLine::kClosed;
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode))
        return FromConsole(input, timeoutMs, typed);
    if (GetFileType(input) == FILE_TYPE_PIPE)
        return FromPipe(input, timeoutMs, typed);
    return TypedLine::kClosed;  // a file, or the null device: nobody types there
}

}  // namespace bowpad::tools
