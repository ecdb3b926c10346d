#include "support/fuzz_env.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cwchar>

#include "gamelink/game_channel.h"
#include "module/module_state.h"
#include "support/module_reset.h"

namespace fuzzsupport {

void Fail(const char* file, int line, const char* what) {
    fprintf(stderr, "%s:%d: expectation failed: %s\n", file, line, what);
    abort();
}

void QuietConsole() {
    if (getenv("BOWPAD_FUZZ_VERBOSE") != nullptr)
        return;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    fflush(stdout);
    dup2(null, STDOUT_FILENO);
    close(null);
}

const wchar_t* FifoDirectory() {
    return BOWPAD_FUZZ_FIFO_DIR;
}

bowpad::GameChannel* OpenChannel() {
    std::wstring path = std::wstring(FifoDirectory()) + L"/FifoInt.dll";
    static bowpad::platform::Handle statusEvent = nullptr;
    static bowpad::platform::Handle readEvent = nullptr;
    auto* channel = new bowpad::GameChannel(path.c_str(), L"fuzz", &statusEvent, &readEvent);
    FUZZ_CHECK(channel->IsOpen());
    return channel;
}

int FuzzHost::RegisterCallbacks(const bowpad::CallbackTable* table) {
    FUZZ_CHECK(table != nullptr && table->major == 3 && table->minor == 0);
    ++registrations;
    return 0;
}

std::wstring FuzzHost::GetSetting(const wchar_t* key) {
    keysRead.emplace_back(key);
    for (const auto& [name, value] : settings) {
        if (name == key)
            return value;
    }
    return std::wstring();
}

int FuzzHost::HostCommand(int command, const wchar_t* text) {
    ++commands;
    if (command != 0 || text == nullptr || std::wcscmp(text, L"CloseGame") != 0) {
        commandsWellFormed = false;
    }
    return 0;
}

void FuzzHost::Clear() {
    settings.clear();
    keysRead.clear();
    registrations = vibrations = commands = 0;
    commandsWellFormed = true;
}

MouseCounts& Mouse() {
    static MouseCounts counts;
    return counts;
}

void SilenceMouse() {
    bowpad::MouseOutput& mouse = bowpad::gModule.mouse;
    mouse.moveRelative = [](int, int) { Mouse().moves++; };
    mouse.leftDown = [] { Mouse().downs++; };
    mouse.leftUp = [] { Mouse().ups++; };
    mouse.sleepMilliseconds = [](unsigned) {};
}

void ResetInputState() {
    testing_support::ResetInputState();
    Mouse() = MouseCounts();
}

bool ReadWideText(ByteReader& reader, std::wstring& text, size_t maxLength) {
    text.clear();
    if (reader.Empty())
        return false;
    while (!reader.Empty()) {
        uint8_t b = reader.Byte();
        if (b == 0x0A)
            break;
        if (b == 0xF0) {
            text.push_back(static_cast<wchar_t>(reader.Raw<uint32_t>()));
        } else if (b == 0xF1) {
            wchar_t c = static_cast<wchar_t>(reader.Byte());
            size_t count = reader.U16();
            text.append(count, c);
        } else {
            text.push_back(static_cast<wchar_t>(b));
        }
        if (text.size() > maxLength)
            text.resize(maxLength);
    }
    return true;
}

}  // namespace fuzzsupport
