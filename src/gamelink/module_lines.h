// The messages the module sends to the game, and the console lines it prints for them and for
// what it reads: an interface that hosts read (a host's page follows the game's scenes by them).
// Named here once: protocol.cpp writes them, tools/host/module_lines.h reads them.
#pragma once

#include <cstdint>

namespace bowpad {

// When a message's console line is printed.
enum class Echo : uint8_t {
    BeforeWrite,  // then the text is written; neither happens while the channel is closed
    AfterWrite,   // by ReportShake, after the write, and also while the channel is closed
};

// One message the module sends: its console line (none: null) and its text, as printf formats
// that the sender's values fill in (%d a signed integer, %ls a wide text). A form without values
// is used as it stands.
struct Outgoing {
    const char* line;
    const wchar_t* text;
    Echo echo = Echo::BeforeWrite;
};

// Every message the module sends to the game.
namespace sent {
// clang-format off
//                                          console line             FIFO text
inline constexpr Outgoing kLift            {"Act:Lift",              L"Act:Lift"};
inline constexpr Outgoing kCancelLaydown   {"Cancel:Laydown",        L"Cancel:Laydown"};
inline constexpr Outgoing kFetchArrow      {"Act:FetchArrow",        L"Act:FetchArrow"};
inline constexpr Outgoing kShoot           {"Act:Shoot",             L"Act:Shoot"};
inline constexpr Outgoing kCancelDropArrow {"Cancel:DropArrow",      L"Cancel:DropArrow"};
inline constexpr Outgoing kUserReady       {"Act:UserReady",         L"Act:UserReady"};
inline constexpr Outgoing kDefense         {"Act:Defense",           L"Act:Defense"};
inline constexpr Outgoing kEsc             {"Esc",                   L"Esc"};
inline constexpr Outgoing kRequestScene    {"RequestScene",          L"RequestScene"};
inline constexpr Outgoing kAngle           {"Angle:%d:%d",           L"Angle:%d:%d"};
inline constexpr Outgoing kShake           {"Shake:%d",              L"Shake:%d",       Echo::AfterWrite};
// The line shows the value given; the text says only whether it is 0.
inline constexpr Outgoing kDevStat1        {"Send DevStat:%d",       L"DevStat:1"};
inline constexpr Outgoing kDevStat0        {"Send DevStat:%d",       L"DevStat:0"};
inline constexpr Outgoing kDeviceType      {"Send DeviceType:Phone", L"DeviceType:Phone"};
// It holds the password: never printed.
inline constexpr Outgoing kUserInfo        {nullptr,                 L"UserInfo:%ls\t%ls\t%ls\t%ls"};
// clang-format on

// Those with a console line, for a reader of the lines.
inline constexpr const Outgoing* kEchoed[] = {
    &kLift, &kCancelLaydown, &kFetchArrow, &kShoot, &kCancelDropArrow, &kUserReady, &kDefense,
    &kEsc,  &kRequestScene,  &kAngle,      &kShake, &kDevStat1,        &kDeviceType};
}  // namespace sent

// The console line of every message read from the game: this, then the message as it came
// ("ReadFromClient:Scene:Target").
inline constexpr char kReadLinePrefix[] = "ReadFromClient:";

// The game's message that sets the scene: this keyword, ':', then one of kSceneNames.
inline constexpr wchar_t kSceneKeyword[] = L"Scene";

}  // namespace bowpad
