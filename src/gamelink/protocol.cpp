// The texts the module sends to the game, and the reading of what the game sends.
#include <stdio.h>
#include <wchar.h>

#include "gamelink/game_channel.h"
#include "module/module_state.h"
#include "platform/console.h"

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

namespace {

// Every message the module sends to the game.
// clang-format off
//                                   console line             FIFO text
constexpr Outgoing kLift            {"Act:Lift",              L"Act:Lift"};
constexpr Outgoing kCancelLaydown   {"Cancel:Laydown",        L"Cancel:Laydown"};
constexpr Outgoing kFetchArrow      {"Act:FetchArrow",        L"Act:FetchArrow"};
constexpr Outgoing kShoot           {"Act:Shoot",             L"Act:Shoot"};
constexpr Outgoing kCancelDropArrow {"Cancel:DropArrow",      L"Cancel:DropArrow"};
constexpr Outgoing kUserReady       {"Act:UserReady",         L"Act:UserReady"};
constexpr Outgoing kDefense         {"Act:Defense",           L"Act:Defense"};
constexpr Outgoing kEsc             {"Esc",                   L"Esc"};
constexpr Outgoing kRequestScene    {"RequestScene",          L"RequestScene"};
constexpr Outgoing kAngle           {"Angle:%d:%d",           L"Angle:%d:%d"};
constexpr Outgoing kShake           {"Shake:%d",              L"Shake:%d",       Echo::AfterWrite};
// The line shows the value given; the text says only whether it is 0.
constexpr Outgoing kDevStat1        {"Send DevStat:%d",       L"DevStat:1"};
constexpr Outgoing kDevStat0        {"Send DevStat:%d",       L"DevStat:0"};
constexpr Outgoing kDeviceType      {"Send DeviceType:Phone", L"DeviceType:Phone"};
// It holds the password: never printed.
constexpr Outgoing kUserInfo        {nullptr,                 L"UserInfo:%ls\t%ls\t%ls\t%ls"};
// clang-format on

// Room for the longest line, "Angle:-2147483648:2147483647".
constexpr size_t kLineChars = 64;
// Room for the longest text: the user-information reply with every detail at its full buffer
// length, the keyword and three tabs, so the reply is never cut.
constexpr size_t kTextChars =
    9 + 3 + kUserNameChars + kUserPasswordChars + kGameIdChars + kMacAddressChars;

template <typename... Values>
void PrintLine(const Outgoing& message, Values... values) {
    if constexpr (sizeof...(Values) == 0) {
        platform::ConsoleLine(message.line);
    } else {
        char line[kLineChars];
        snprintf(line, sizeof line, message.line, values...);
        platform::ConsoleLine(line);
    }
}

}  // namespace

template <typename... Values>
void GameChannel::Send(const Outgoing& message, Values... values) {
    if (fifo_ == nullptr)
        return;
    if (message.line != nullptr && message.echo == Echo::BeforeWrite)
        PrintLine(message, values...);
    if constexpr (sizeof...(Values) == 0) {
        write_(fifo_, message.text);
    } else {
        wchar_t text[kTextChars];
        swprintf(text, kTextChars, message.text, values...);
        write_(fifo_, text);
    }
}

void GameChannel::SendLift() {
    Send(kLift);
}
void GameChannel::SendCancelLaydown() {
    Send(kCancelLaydown);
}
void GameChannel::SendFetchArrow() {
    Send(kFetchArrow);
}
void GameChannel::SendShoot() {
    Send(kShoot);
}
void GameChannel::SendCancelDropArrow() {
    Send(kCancelDropArrow);
}
void GameChannel::SendUserReady() {
    Send(kUserReady);
}
void GameChannel::SendDefense() {
    Send(kDefense);
}
void GameChannel::SendEsc() {
    Send(kEsc);
}
void GameChannel::SendRequestScene() {
    Send(kRequestScene);
}
void GameChannel::SendAngle(int32_t x, int32_t y) {
    Send(kAngle, x, y);
}
void GameChannel::SendShake(int32_t level) {
    Send(kShake, level);
}
void GameChannel::ReportShake(int32_t level) {
    SendShake(level);
    PrintLine(kShake, level);
}
void GameChannel::SendDeviceStatus(int connected) {
    Send(connected != 0 ? kDevStat1 : kDevStat0, connected);
}
void GameChannel::SendDeviceType() {
    Send(kDeviceType);
}
void GameChannel::SendUserInfo() {
    Send(kUserInfo, gModule.userName, gModule.userPassword, gModule.gameId, gModule.macAddress);
}

int GameChannel::ReadMessage(GameMessage& message) {
    message.kind = GameMessageKind::None;
    if (fifo_ == nullptr)
        return -1;
    wchar_t buffer[fifo::kReceiveBufferChars];
    buffer[0] = L'\0';
    if (read_(fifo_, buffer) != 1)
        return -1;
    // A library that ignores the bound must not leave the text unterminated.
    buffer[fifo::kReceiveBufferChars - 1] = L'\0';
    platform::ConsoleLineWide("ReadFromClient:", buffer);
    ParseGameMessage(buffer, message);
    return 0;
}

}  // namespace bowpad
