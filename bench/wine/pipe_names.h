// The names by which the processes of the Wine phone benchmark find each other: from the
// benchmark's own process id, or from the name of the module's channel, which is unique to one
// rig.
#pragma once

#include <windows.h>

#include <string>

namespace bench {

inline std::wstring PipeBase(const std::wstring& channel) {
    return L"\\\\.\\pipe\\" + channel;
}
// The bare baseline writes each message's text to the game on this one, the peer reads it.
inline std::wstring ToGamePipe(const std::wstring& base) {
    return base + L"-to-game";
}
// The peer writes its vibration requests for the bare baseline on this one.
inline std::wstring FromGamePipe(const std::wstring& base) {
    return base + L"-from-game";
}
inline std::wstring SharedMemoryName(DWORD benchPid) {
    return L"Local\\bowpad-wine-phone-" + std::to_wstring(benchPid);
}
inline std::wstring VibrateSemaphoreName(DWORD benchPid) {
    return L"Local\\bowpad-wine-phone-vibrate-" + std::to_wstring(benchPid);
}

}  // namespace bench
